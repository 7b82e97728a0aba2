#include "apps/capture/filter.h"

namespace drivercap::capture_app {
namespace {

// libpcap's compiler, parser and optimizer say so in their own words when
// memory runs out (the optimizer's is the bare word "malloc"); that is no
// fault of the expression.
bool is_out_of_memory(const std::string& message) {
    if (message == "malloc") return true;
    for (const char* words : {"out of memory", "memory exhausted", "out of dynamic memory"}) {
        if (message.find(words) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

bool install_filter(pcap_t* handle, const std::string& expression, std::uint32_t netmask,
                    std::string& error) {
    ::bpf_program program{};
    if (pcap_compile(handle, &program, expression.c_str(), 1, netmask) != 0) {
        error = pcap_geterr(handle);
        if (is_out_of_memory(error)) error = "out of memory";
        return false;
    }
    // A live handle hands the program to the driver and keeps nothing; a
    // capture-file handle keeps its instructions and frees them itself.
    const bool keeps_program = pcap_file(handle) != nullptr;
    const bool installed = pcap_setfilter(handle, &program) == 0;
    if (!keeps_program || !installed) pcap_freecode(&program);
    if (!installed) error = pcap_geterr(handle);
    return installed;
}

bool compiler_refuses(int link_type) {
    pcap_t* dead = pcap_open_dead(link_type, 65535);
    if (dead == nullptr) return false;  // no memory to ask: keep the adapter's own type
    ::bpf_program program{};
    const bool refused = pcap_compile(dead, &program, "", 1, 0) != 0;
    if (!refused) pcap_freecode(&program);
    pcap_close(dead);
    return refused;
}

}  // namespace drivercap::capture_app
