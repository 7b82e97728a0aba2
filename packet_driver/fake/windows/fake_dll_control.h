// The test controls of the fake PACKET.DLL: one export beside the driver
// operations, giving the fake's control functions (fake_driver.h) as a table
// of C-style entries. A test program takes it with GetProcAddress from the
// very library that its driver seam loaded. A real PACKET.DLL has none of it.
#pragma once

#include <cstdint>

#include "packet_driver/packet_driver.h"

#if defined(DRIVERCAP_PACKET_DLL_EXPORTS)
#define DRIVERCAP_FAKE_DLL_API __declspec(dllexport)
#else
#define DRIVERCAP_FAKE_DLL_API
#endif

/// One logged call, as drivercap::fake::call, with the device name cut to
/// 255 characters.
struct drivercap_fake_call {
    int operation;  ///< a drivercap::fake::op value
    const drivercap::ADAPTER* adapter;
    const drivercap::PACKET* packet;
    const void* pointer;
    std::int64_t value;
    char name[256];
};

/// The fake's controls. Each entry does what its namesake in fake_driver.h
/// does; reset keeps the version the system's own, and there is no way to
/// set another.
struct drivercap_fake_controls {
    const char* (*op_name)(int operation);
    void (*reset)();
    void (*set_adapter_names_bytes)(const std::uint8_t* bytes, std::uint32_t count);
    void (*set_adapter_names_wide)(const char16_t* characters, std::uint32_t count);
    void (*refuse)(int operation, int times);
    void (*refuse_name)(const char* name);
    void (*set_net_type)(std::uint32_t medium, std::uint32_t speed);
    void (*set_stats)(std::uint32_t received, std::uint32_t dropped);
    void (*queue_block)(const std::uint8_t* bytes, std::uint32_t count, std::int64_t reported);
    std::uint32_t (*queued_blocks)();
    /// Copies up to `capacity` logged calls from index `first` on; returns
    /// the number of calls logged in all.
    std::uint32_t (*calls)(std::uint32_t first, drivercap_fake_call* out, std::uint32_t capacity);
    int (*open_adapters)();
    int (*live_packets)();
    std::uint32_t (*hw_filter)(const drivercap::ADAPTER* adapter);
    int (*misuse_count)();

    /// The frames sent: their number, and a copy of up to `capacity` bytes
    /// of frame `index` into `out`, giving that frame's size.
    std::uint32_t (*sent_frame_count)();
    std::uint32_t (*sent_frame)(std::uint32_t index, std::uint8_t* out, std::uint32_t capacity);
    void (*set_send_error)(int error);
    void (*set_receive_wait)(int timeout_ms);
    int (*read_event_is_set)(const drivercap::ADAPTER* adapter);
    int (*woken_receives)();
};

extern "C" {

/// The control table; it lives as long as the library.
DRIVERCAP_FAKE_DLL_API const drivercap_fake_controls* DrivercapFakeControls();

}  // extern "C"
