// pcap_next_ex on live and dead handles: a packet, a read that timed out, a
// read error, and -2 after pcap_breakloop.
#include "tests/core/live/next_ex_outcome.h"

namespace drivercap::testing {
namespace {

const std::vector<test_packet> packets = {{1700000000, 10, 5000, 53, 30},
                                          {1700000001, 20, 5001, 9, 40, 50}};

using NextEx = CoreTest;

TEST_F(NextEx, LiveHandleGivesPacketsThenZeroOnTimeoutThenMinusOneOnError) {
    fake::queue_block(capture_block(packets));
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    for (const test_packet& expected : packets) {
        const next_ex_outcome got = next_ex(handle);
        EXPECT_EQ(got.result, 1);
        expect_packets(got.seen, {expected});
    }
    // Both packets came from one receive.
    EXPECT_EQ(fake::calls_of(fake::op::receive_packet).size(), 1u);
    // Nothing queued: the receive comes back empty, as at the read timeout.
    EXPECT_EQ(next_ex(handle).result, 0);
    fake::refuse(fake::op::receive_packet, 1);
    EXPECT_EQ(next_ex(handle).result, -1);
    EXPECT_STREQ(pcap_geterr(handle), "pcap_read(): PacketReceivePacket failed");
    // A dead handle has no packets at all.
    pcap_t* dead = keep(pcap_open_dead(DLT_EN10MB, 65535));
    ASSERT_NE(dead, nullptr);
    EXPECT_EQ(next_ex(dead).result, -1);
    EXPECT_STREQ(pcap_geterr(dead), "pcap_read(): no adapter");
}

TEST_F(NextEx, BreakGivesMinusTwoOnceAndKeepsThePacket) {
    fake::queue_block(capture_block(packets));
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    pcap_breakloop(handle);
    EXPECT_EQ(next_ex(handle).result, PCAP_ERROR_BREAK);
    const next_ex_outcome got = next_ex(handle);
    EXPECT_EQ(got.result, 1);
    expect_packets(got.seen, {packets[0]});
}

}  // namespace
}  // namespace drivercap::testing
