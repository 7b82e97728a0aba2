// pcap_close on live and dead handles: the adapter released first and once,
// and the instructions of a filter that a dead handle owns freed with it.
// Leaks show in the sanitizer build's leak check at the end of the run.
#include <cstdlib>

#include "backend/slot_table.h"
#include "tests/core/live/live_core_fixture.h"

namespace drivercap::testing {
namespace {

using fake::op;
using Release = CoreTest;

// pcap_close releases a live handle's adapter first, once: after
// pcap_close_adapter it makes no further driver call.
TEST_F(Release, CloseReleasesTheAdapterOnce) {
    for (const bool released_first : {false, true}) {
        SCOPED_TRACE(released_first ? "after pcap_close_adapter" : "adapter still open");
        fake::reset();
        slot_table_reset_for_testing();
        char error_text[PCAP_ERRBUF_SIZE] = {};
        pcap_t* handle = pcap_open_live("eth0", 65535, 1, 100, error_text);
        ASSERT_NE(handle, nullptr) << error_text;
        if (released_first) pcap_close_adapter(handle);
        pcap_close(handle);
        EXPECT_EQ(fake::calls_of(op::close_adapter).size(), 1u);
        EXPECT_EQ(fake::calls_of(op::free_packet).size(), 1u);
        EXPECT_EQ(fake::open_adapters(), 0);
        EXPECT_EQ(fake::live_packets(), 0);
        EXPECT_EQ(fake::misuse_count(), 0);
    }
}

TEST_F(Release, CloseAcceptsNull) { pcap_close(nullptr); }

// A program made by hand (no compiler needed): a dead handle keeps its
// instructions, and pcap_close frees them; the one it replaced is the
// caller's again.
TEST_F(Release, DeadHandleOwnsItsLastFilterUntilClose) {
    auto accept_all = [] {
        auto* instructions = static_cast<::bpf_insn*>(std::malloc(sizeof(::bpf_insn)));
        *instructions = ::bpf_insn{BPF_RET | BPF_K, 0, 0, 65535};
        return ::bpf_program{1, instructions};
    };
    for (int round = 0; round < 20; ++round) {
        pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
        ASSERT_NE(dead, nullptr);
        ::bpf_program first = accept_all();
        ::bpf_program second = accept_all();
        ASSERT_EQ(pcap_setfilter(dead, &first), 0);
        ASSERT_EQ(pcap_setfilter(dead, &second), 0);
        EXPECT_EQ(dead->filter.bf_insns, second.bf_insns);
        std::free(first.bf_insns);
        pcap_close(dead);
    }
    EXPECT_TRUE(fake::calls().empty());
}

}  // namespace
}  // namespace drivercap::testing
