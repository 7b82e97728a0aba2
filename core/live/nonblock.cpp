// Non-blocking reads through the driver's read timeout. A live handle's
// `descriptor` is a slot index, not a system descriptor.
#include "backend/error_text.h"
#include "backend/held_records.h"
#include "backend/slot_table.h"
#include "core/live/capture_file_source.h"
#include "core/live/core_live.h"

namespace drivercap {

namespace {

// libpcap's own words for the handles that have no non-blocking mode.
constexpr char capture_file_message[] = "Savefiles cannot be put into non-blocking mode";
constexpr char dead_message[] = "A pcap_open_dead pcap_t does not have a non-blocking mode setting";

// The driver then returns from a receive at once with what it holds.
constexpr int nonblocking_timeout_ms = -1;

int refuse(pcap_t* handle, const char* message, char* error_text) {
    copy_message(handle->error_text, message);
    if (error_text) copy_message(error_text, message);
    return PCAP_ERROR;
}

}  // namespace

int pcap_setnonblock(pcap_t* handle, int nonblock, char* error_text) {
    if (is_capture_file(handle)) return refuse(handle, capture_file_message, error_text);
    if (handle->descriptor < 0) return refuse(handle, dead_message, error_text);
    if (!slot_is_open(handle->descriptor))
        return refuse(handle, "pcap_setnonblock(): no adapter", error_text);
    const int timeout_ms = nonblock ? nonblocking_timeout_ms : handle->read_timeout_ms;
    own_held_records(handle);
    if (!slot_set_read_timeout(handle->descriptor, timeout_ms))
        return refuse(handle, "pcap_setnonblock(): couldn't set read timeout", error_text);
    handle->nonblocking = nonblock ? 1 : 0;
    return 0;
}

int pcap_getnonblock(pcap_t* handle, char* error_text) {
    if (is_capture_file(handle)) return 0;
    if (handle->descriptor < 0) return refuse(handle, dead_message, error_text);
    return handle->nonblocking;
}

}  // namespace drivercap
