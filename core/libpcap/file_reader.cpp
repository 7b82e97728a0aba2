// Capture files through libpcap's reader, with the handle's filter.
#include "core/libpcap/file_reader.h"

#include "core/libpcap/libpcap_bridge.h"

namespace drivercap {

namespace {

int read_offline(pcap_t* handle, int count, pcap_handler handler, unsigned char* user) {
    int delivered = 0;
    while (count <= 0 || delivered < count) {
        if (handle->break_requested.load() != 0) break;
        ::pcap_pkthdr* header = nullptr;
        const unsigned char* data = nullptr;
        const int result = ::pcap_next_ex(handle->offline_file, &header, &data);
        if (result == PCAP_ERROR_BREAK) break;  // the end of the file
        if (result != 1) {
            copy_libpcap_message(handle->error_text, ::pcap_geterr(handle->offline_file));
            return -1;
        }
        // pcap_offline_filter rejects everything when there are no instructions.
        if (handle->filter.bf_insns && !::pcap_offline_filter(&handle->filter, header, data))
            continue;
        const pcap_pkthdr ours = from_libpcap_header(*header);
        handler(user, &ours, data);
        ++delivered;
    }
    return delivered;
}

void close_offline(pcap_t* handle) {
    ::pcap_close(handle->offline_file);
    handle->offline_file = nullptr;
}

int selectable_offline(pcap_t* handle) { return ::pcap_get_selectable_fd(handle->offline_file); }

}  // namespace

const capture_file_source libpcap_file_source{read_offline, close_offline, selectable_offline};

void keep_capture_file_state(pcap_t* handle, ::pcap_t* file) {
    handle->file_stream = ::pcap_file(file);
    handle->file_swapped = ::pcap_is_swapped(file);
    handle->file_major = ::pcap_major_version(file);
    handle->file_minor = ::pcap_minor_version(file);
}

}  // namespace drivercap
