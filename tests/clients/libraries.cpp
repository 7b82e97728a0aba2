#include "tests/clients/libraries.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace drivercap::testing {

namespace {

template <typename Function>
void take(void* opened, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(opened, name));
    EXPECT_NE(function, nullptr) << name;
}

}  // namespace

pcap_library load_pcap_library(const std::string& name, const std::string& path) {
    pcap_library library;
    library.name = name;
    library.opened = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library.opened, nullptr) << ::dlerror();
    if (!library.opened) return library;
    void* at = library.opened;
    take(at, "pcap_create", library.create);
    take(at, "pcap_set_timeout", library.set_timeout);
    take(at, "pcap_set_immediate_mode", library.set_immediate_mode);
    take(at, "pcap_set_snaplen", library.set_snaplen);
    take(at, "pcap_activate", library.activate);
    take(at, "pcap_setnonblock", library.setnonblock);
    take(at, "pcap_compile", library.compile);
    take(at, "pcap_setfilter", library.setfilter);
    take(at, "pcap_freecode", library.freecode);
    take(at, "pcap_get_selectable_fd", library.get_selectable_fd);
    take(at, "pcap_get_required_select_timeout", library.get_required_select_timeout);
    take(at, "pcap_dispatch", library.dispatch);
    take(at, "pcap_next_ex", library.next_ex);
    take(at, "pcap_geterr", library.geterr);
    take(at, "pcap_close", library.close);
    return library;
}

const pcap_library& libpcap_library() {
    static const pcap_library library = load_pcap_library("libpcap", REAL_LIBPCAP);
    return library;
}

const pcap_library& drivercap_library() {
    static const pcap_library library = load_pcap_library("drivercap", ABI_LIBRARY);
    return library;
}

}  // namespace drivercap::testing
