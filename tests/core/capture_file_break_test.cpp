// pcap_breakloop on a capture file: pcap_loop and pcap_dispatch stop between
// the file's packets, and the next loop runs on to the end of the file.
#include "tests/core/core_fixture.h"
#include "tests/core/live/breaking_collector.h"

namespace drivercap::testing {
namespace {

TEST_F(CoreFileTest, BreakLoopOnACaptureFileStopsBetweenPackets) {
    fake::queue_block(capture_block(first_block));
    fake::queue_block(capture_block(second_block));
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    const std::string file = path("break.pcap");
    {
        pcap_dumper_t* dumper = pcap_dump_open(handle, file.c_str());
        ASSERT_NE(dumper, nullptr) << pcap_geterr(handle);
        pcap_loop(handle, 6, pcap_dump, reinterpret_cast<unsigned char*>(dumper));
        pcap_dump_close(dumper);
    }
    pcap_t* offline = open_file(file);
    ASSERT_NE(offline, nullptr);
    breaking_collector reader{offline, 2, {}};
    EXPECT_EQ(pcap_loop(offline, -1, collect_then_break, as_user(reader)), PCAP_ERROR_BREAK);
    EXPECT_EQ(reader.seen.size(), 2u);
    reader.break_after = 3;
    EXPECT_EQ(pcap_dispatch(offline, -1, collect_then_break, as_user(reader)), 1);
    EXPECT_EQ(pcap_dispatch(offline, -1, collect_then_break, as_user(reader)), PCAP_ERROR_BREAK);
    // The loop then runs to the end of the file.
    EXPECT_EQ(pcap_loop(offline, -1, collect_then_break, as_user(reader)), 0);
    std::vector<test_packet> all = first_block;
    all.insert(all.end(), second_block.begin(), second_block.end());
    expect_packets(reader.seen, all);
}

}  // namespace
}  // namespace drivercap::testing
