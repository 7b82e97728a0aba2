// Capture-file handles: libpcap's reader, kept in the handle with the source
// through which the live half's loops and pcap_close reach it.
#include "backend/handle_memory.h"
#include "core/libpcap/core_libpcap.h"
#include "core/libpcap/file_reader.h"

namespace drivercap {

pcap_t* pcap_open_offline(const char* path, char* error_text) {
    ::pcap_t* file = ::pcap_open_offline(path, error_text);
    if (!file) return nullptr;
    pcap_t* handle = new_handle(error_text);
    if (!handle) {
        ::pcap_close(file);
        return nullptr;
    }
    handle->offline_file = file;
    handle->file_source = &libpcap_file_source;
    handle->link_type = ::pcap_datalink(file);
    handle->snapshot = ::pcap_snapshot(file);
    keep_capture_file_state(handle, file);
    return handle;
}

}  // namespace drivercap
