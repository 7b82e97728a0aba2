// pcap_get_selectable_fd and pcap_fileno. A live handle's descriptor is the
// core's own, made at the first call: an epoll descriptor (host/wait_set.h)
// watching the adapter's read event, readable while the driver has packets
// ready and after a pcap_breakloop, and an eventfd of the handle's, readable
// while a read left records in the handle. So it is readable exactly when a
// read would deliver without waiting, whatever the count a program reads
// with. Capture files and dead handles answer as libpcap does.
#include "backend/slot_table.h"
#include "core/live/capture_file_source.h"
#include "core/live/core_live.h"

namespace drivercap {

int pcap_get_selectable_fd(pcap_t* handle) {
    if (is_capture_file(handle)) return handle->file_source->selectable_fd(handle);
    if (handle->descriptor < 0 || !slot_is_open(handle->descriptor)) return PCAP_ERROR;
    if (handle->wait_set.waited < 0) {
        const read_event event = slot_get_read_event(handle->descriptor);
        if (event == no_read_event || !host_wait_set_open(handle->wait_set, event))
            return PCAP_ERROR;
        host_wait_set_hold(handle->wait_set, handle->pending_bytes != 0);
    }
    return static_cast<int>(handle->wait_set.waited);
}

// libpcap gives a capture file no descriptor here (its stream is pcap_file's).
int pcap_fileno(pcap_t* handle) {
    if (is_capture_file(handle)) return PCAP_ERROR;
    return pcap_get_selectable_fd(handle);
}

}  // namespace drivercap
