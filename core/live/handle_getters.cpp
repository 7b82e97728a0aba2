// The getters of a handle's capture file (taken into the handle when the file
// was opened) and pcap_perror.
#include <cstdio>

#include "core/live/core_live.h"

namespace drivercap {

std::FILE* pcap_file(pcap_t* handle) { return handle->file_stream; }

int pcap_is_swapped(pcap_t* handle) { return handle->file_swapped; }

int pcap_major_version(pcap_t* handle) { return handle->file_major; }

int pcap_minor_version(pcap_t* handle) { return handle->file_minor; }

void pcap_perror(pcap_t* handle, const char* prefix) {
    // The caller asked for this line: the one place the library writes.
    if (prefix)
        std::fprintf(stderr, "%s: %s\n", prefix, handle->error_text);
    else
        std::fprintf(stderr, "%s\n", handle->error_text);
}

}  // namespace drivercap
