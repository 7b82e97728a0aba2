// What a Windows program has of the core: the live half, whose own tests run
// beside this file, and none of the libpcap bridge's calls; pcap_lib_version
// names us alone.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/core.h"

namespace drivercap::testing {
namespace {

// True when core/core.h declares the call for our handle. The call is found
// through the handle's namespace only: libpcap's own function of that name,
// which pcap.h declares everywhere, takes libpcap's handle and does not fit.
template <typename Handle>
concept declares_compile = requires(Handle* handle, ::bpf_program* program) {
    pcap_compile(handle, program, "udp", 1, std::uint32_t{0});
};
template <typename Handle>
concept declares_dump_open = requires(Handle* handle) {
    pcap_dump_open(handle, "x.pcap");
};

static_assert(!declares_compile<drivercap::pcap_t>, "the Windows build has no filter compiler");
static_assert(!declares_dump_open<drivercap::pcap_t>, "the Windows build has no capture files");

TEST(WindowsCore, LibVersionNamesUsAlone) {
    EXPECT_STREQ(drivercap::pcap_lib_version(), "drivercap version 0.1.0");
}

}  // namespace
}  // namespace drivercap::testing
