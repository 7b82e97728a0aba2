// The test controls of the fake PACKET.DLL: exports beside the thirteen
// operations, which a test program takes with GetProcAddress from the very
// library that its driver seam loaded. A real PACKET.DLL has none of them.
#pragma once

#include <cstdint>

#if defined(DRIVERCAP_PACKET_DLL_EXPORTS)
#define DRIVERCAP_FAKE_DLL_API __declspec(dllexport)
#else
#define DRIVERCAP_FAKE_DLL_API
#endif

extern "C" {

/// Forgets every script, refusal, adapter and logged call, as
/// drivercap::fake::reset() does; the version stays the system's own.
DRIVERCAP_FAKE_DLL_API void DrivercapFakeReset();

/// Applies a script text (the DRIVERCAP_FAKE_SCRIPT format; a version line
/// is ignored, the version being the system's). 1 when applied; 0 when
/// malformed, with the reason in `error` (cut to `size` characters).
DRIVERCAP_FAKE_DLL_API int DrivercapFakeScript(const char* text, char* error, std::uint32_t size);

/// The call log since the last reset, one line per call: the operation's
/// name, a space and its integer argument (PacketOpenAdapter: the device
/// name). Writes at most `size` characters with the terminator and returns
/// the length of the whole log.
DRIVERCAP_FAKE_DLL_API std::uint32_t DrivercapFakeLog(char* text, std::uint32_t size);

/// The fake's counters: adapters open, descriptors live, misuses, blocks
/// still queued.
struct drivercap_fake_counts {
    int open_adapters;
    int live_packets;
    int misuse;
    int queued_blocks;
};
DRIVERCAP_FAKE_DLL_API void DrivercapFakeCounts(drivercap_fake_counts* counts);

}  // extern "C"
