// Handles with no source, the release of every handle, and the getters. A
// capture file's reader is released through the functions the libpcap bridge
// gave its handle, so that this file calls no libpcap function.
#include "backend/handle_memory.h"
#include "core/live/capture_file_source.h"
#include "core/live/core_live.h"

namespace drivercap {

pcap_t* pcap_open_dead(int link_type, int snapshot) {
    pcap_t* handle = new_handle(nullptr);
    if (!handle) return nullptr;
    handle->link_type = link_type;
    handle->snapshot = snapshot;
    return handle;
}

void pcap_close(pcap_t* handle) {
    if (!handle) return;
    // The adapter is the slot's: released first, and only once.
    if (handle->descriptor >= 0) pcap_close_adapter(handle);
    if (is_capture_file(handle)) handle->file_source->close(handle);
    host_wait_set_close(handle->wait_set);
    delete_handle(handle);
}

char* pcap_geterr(pcap_t* handle) { return handle->error_text; }

int pcap_snapshot(pcap_t* handle) { return handle->snapshot; }

}  // namespace drivercap
