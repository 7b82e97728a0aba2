// pcap_open_live: a live capture handle over one slot of the adapter table.
#include <cstdlib>

#include "backend/error_text.h"
#include "backend/handle_memory.h"
#include "backend/live_capture.h"
#include "backend/slot_table.h"
#include "backend/system_error.h"

namespace drivercap {

namespace {

const char* init_packet_message(slot_init_code code) {
    switch (code) {
        case slot_init_code::no_buffer:
            return "pcap_open_live(): couldn't alloc packet buffer";
        case slot_init_code::no_timeout:
            return "pcap_open_live(): couldn't set read timeout";
        default:
            return "pcap_open_live(): couldn't init struct PACKET";
    }
}

// Undoes an open that failed after the adapter was opened. The slot stays
// used up; slot_close frees a packet descriptor if one was made. The handle
// is left without adapter and buffer, and the driver's reason for the failed
// step stays the last system error for the caller.
int fail_after_open(pcap_t* handle, const char* message, char* error_text) {
    const int reason = last_system_error();
    copy_message(error_text, message);
    slot_close(handle->descriptor);
    handle->descriptor = -1;
    std::free(handle->buffer);
    handle->buffer = nullptr;
    handle->buffer_size = 0;
    restore_system_error(reason);
    return 0;
}

}  // namespace

pcap_t* pcap_open_live(const char* device, int snapshot, int promiscuous, int timeout_ms,
                       char* error_text) {
    pcap_t* handle = new_handle(error_text);
    if (!handle) return nullptr;
    if (!open_live_into(handle, device, snapshot, promiscuous, timeout_ms, error_text)) {
        const int reason = last_system_error();
        delete_handle(handle);
        restore_system_error(reason);
        return nullptr;
    }
    return handle;
}

int open_live_into(pcap_t* handle, const char* device, int snapshot, int promiscuous,
                   int timeout_ms, char* error_text, int driver_buffer_bytes) {
    // A refusal leaves the driver's reason as the last system error; one
    // without a driver call (no slot left) leaves none.
    clear_system_error();
    const int slot = slot_open(device);
    if (slot < 0) {
        copy_message(error_text, "pcap_open_live(): couldn't open adapter");
        return 0;
    }
    handle->descriptor = slot;

    slot_set_hw_filter(slot, promiscuous);
    if (!slot_get_link_type(slot, &handle->link_type))
        return fail_after_open(handle, "pcap_open_live(): couldn't determine network type",
                               error_text);

    handle->buffer_size = user_buffer_size;
    handle->buffer = static_cast<unsigned char*>(std::malloc(user_buffer_size));
    if (!handle->buffer)
        return fail_after_open(handle, "pcap_open_live(): couldn't alloc pcap buffer", error_text);

    handle->snapshot = snapshot;
    handle->read_timeout_ms = timeout_ms;

    const slot_init_code code = slot_init_packet(slot, handle->buffer, handle->buffer_size,
                                                 timeout_ms, driver_buffer_bytes);
    if (code != slot_init_code::done)
        return fail_after_open(handle, init_packet_message(code), error_text);
    return 1;
}

}  // namespace drivercap
