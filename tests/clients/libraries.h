// The two libraries a program built for libpcap may load, side by side in
// one test process: the installed libpcap and drivercap's ABI library, each
// opened by its path with its own table of the calls the tests make, so that
// one case runs the same calls over both.
#pragma once

#include <pcap/pcap.h>

#include <string>

namespace drivercap::testing {

struct pcap_library {
    std::string name;
    void* opened = nullptr;
    decltype(&::pcap_create) create = nullptr;
    decltype(&::pcap_set_timeout) set_timeout = nullptr;
    decltype(&::pcap_set_immediate_mode) set_immediate_mode = nullptr;
    decltype(&::pcap_set_snaplen) set_snaplen = nullptr;
    decltype(&::pcap_activate) activate = nullptr;
    decltype(&::pcap_setnonblock) setnonblock = nullptr;
    decltype(&::pcap_compile) compile = nullptr;
    decltype(&::pcap_setfilter) setfilter = nullptr;
    decltype(&::pcap_freecode) freecode = nullptr;
    decltype(&::pcap_get_selectable_fd) get_selectable_fd = nullptr;
    decltype(&::pcap_get_required_select_timeout) get_required_select_timeout = nullptr;
    decltype(&::pcap_dispatch) dispatch = nullptr;
    decltype(&::pcap_next_ex) next_ex = nullptr;
    decltype(&::pcap_geterr) geterr = nullptr;
    decltype(&::pcap_close) close = nullptr;
};

/// The library at `path`, loaded with RTLD_LOCAL; `opened` is null (and a
/// test failure reported) when it cannot be loaded.
pcap_library load_pcap_library(const std::string& name, const std::string& path);

/// The installed libpcap and the ABI library, loaded once for the process.
const pcap_library& libpcap_library();
const pcap_library& drivercap_library();

}  // namespace drivercap::testing
