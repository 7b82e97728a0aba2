// pcap_get_selectable_fd, pcap_fileno and pcap_getevent on Windows: an
// adapter's read event is an event object there, which no descriptor stands
// for, so every handle gives -1 for the first two (there are no capture
// files in this build), and pcap_getevent gives the event a program waits
// on: the adapter's read event, which the core's reads also set while
// records are held in the handle (host/wait_set.h).
#include "backend/slot_table.h"
#include "core/live/core_live.h"

namespace drivercap {

int pcap_get_selectable_fd(pcap_t*) { return PCAP_ERROR; }

int pcap_fileno(pcap_t*) { return PCAP_ERROR; }

void* pcap_getevent(pcap_t* handle) {
    if (handle->descriptor < 0 || !slot_is_open(handle->descriptor)) return nullptr;
    if (handle->wait_set.waited == -1) {
        const read_event event = slot_get_read_event(handle->descriptor);
        if (event == no_read_event || !host_wait_set_open(handle->wait_set, event)) return nullptr;
        host_wait_set_hold(handle->wait_set, handle->pending_bytes != 0);
    }
    return reinterpret_cast<void*>(handle->wait_set.waited);
}

}  // namespace drivercap
