// pcap_lib_version: our name and version, then libpcap's own text.
#include <string>

#include "core/libpcap/core_libpcap.h"

namespace drivercap {

const char* pcap_lib_version() {
    // Made once (thread-safe), and kept for the life of the process.
    static const std::string text =
        std::string("drivercap version " DRIVERCAP_VERSION " (") + ::pcap_lib_version() + ")";
    return text.c_str();
}

}  // namespace drivercap
