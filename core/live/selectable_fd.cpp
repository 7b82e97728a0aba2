// pcap_get_selectable_fd and pcap_fileno. A live handle's descriptor is its
// adapter's read event, which the driver gives as a file descriptor: poll
// reports it readable when the driver has packets ready, and after a
// pcap_breakloop. Capture files and dead handles answer as libpcap does.
#include "backend/slot_table.h"
#include "core/live/capture_file_source.h"
#include "core/live/core_live.h"

namespace drivercap {

int pcap_get_selectable_fd(pcap_t* handle) {
    if (is_capture_file(handle)) return handle->file_source->selectable_fd(handle);
    if (handle->descriptor < 0) return PCAP_ERROR;  // a dead handle
    const read_event event = slot_get_read_event(handle->descriptor);
    return event == no_read_event ? PCAP_ERROR : static_cast<int>(event);
}

// libpcap gives a capture file no descriptor here (its stream is pcap_file's).
int pcap_fileno(pcap_t* handle) {
    if (is_capture_file(handle)) return PCAP_ERROR;
    return pcap_get_selectable_fd(handle);
}

}  // namespace drivercap
