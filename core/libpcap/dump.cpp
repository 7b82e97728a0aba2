// Capture-file writing by libpcap's writer. The writer needs libpcap's own
// handle only to write the file header: a handle with no source, with our
// handle's link type, snapshot length and time-stamp precision, serves and is
// closed at once. A nanosecond handle's headers carry nanoseconds, which the
// writer of a nanosecond file takes as they are.
#include "backend/error_text.h"
#include "core/libpcap/core_libpcap.h"
#include "core/libpcap/libpcap_bridge.h"

namespace drivercap {

namespace {

// Opens a writer with `open` over the stand-in; `out_of_memory` is the
// message when the stand-in cannot be had.
template <typename Open>
pcap_dumper_t* open_writer(pcap_t* handle, const char* out_of_memory, Open open) {
    ::pcap_t* writer = ::pcap_open_dead_with_tstamp_precision(
        pcap_datalink(handle), handle->snapshot,
        static_cast<unsigned>(handle->settings.tstamp_precision));
    if (!writer) {
        copy_message(handle->error_text, out_of_memory);
        return nullptr;
    }
    pcap_dumper_t* dumper = open(writer);
    if (!dumper) copy_libpcap_message(handle->error_text, ::pcap_geterr(writer));
    ::pcap_close(writer);
    return dumper;
}

}  // namespace

pcap_dumper_t* pcap_dump_open(pcap_t* handle, const char* path) {
    return open_writer(handle, "pcap_dump_open(): not enough memory",
                       [path](::pcap_t* writer) { return ::pcap_dump_open(writer, path); });
}

pcap_dumper_t* pcap_dump_fopen(pcap_t* handle, std::FILE* stream) {
    return open_writer(handle, "pcap_dump_fopen(): not enough memory",
                       [stream](::pcap_t* writer) { return ::pcap_dump_fopen(writer, stream); });
}

void pcap_dump(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data) {
    const ::pcap_pkthdr converted = to_libpcap_header(*header);
    ::pcap_dump(user, &converted, data);
}

}  // namespace drivercap
