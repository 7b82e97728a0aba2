// pcap_breakloop over the fake driver: the loops stop after the packet being
// handed over, keep the rest of the driver's block for the next read, give -2
// as libpcap's manual says, and clear the flag.
#include "tests/core/live/breaking_collector.h"

namespace drivercap::testing {
namespace {

class BreakLoop : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        fake::queue_block(capture_block(first_block));
        fake::queue_block(capture_block(second_block));
        handle = open_live();
        ASSERT_NE(handle, nullptr);
        state.handle = handle;
    }

    std::size_t receives() const { return fake::calls_of(fake::op::receive_packet).size(); }

    pcap_t* handle = nullptr;
    breaking_collector state;
};

TEST_F(BreakLoop, DispatchAskedBeforeGivesMinusTwoWithoutReadingAndClears) {
    pcap_breakloop(handle);
    EXPECT_EQ(pcap_dispatch(handle, -1, collect_then_break, as_user(state)), PCAP_ERROR_BREAK);
    EXPECT_EQ(receives(), 0u);
    EXPECT_EQ(handle->break_requested.load(), 0);
    // The flag is cleared: the next call reads normally.
    EXPECT_EQ(pcap_dispatch(handle, -1, collect_then_break, as_user(state)), 4);
    expect_packets(state.seen, first_block);
}

TEST_F(BreakLoop, DispatchReturnsWhatItDeliveredThenMinusTwoThenTheRestOfTheBlock) {
    state.break_after = 2;
    EXPECT_EQ(pcap_dispatch(handle, -1, collect_then_break, as_user(state)), 2);
    // Delivered packets are counted; the flag waits for the next call.
    EXPECT_EQ(handle->break_requested.load(), 1);
    EXPECT_EQ(pcap_dispatch(handle, -1, collect_then_break, as_user(state)), PCAP_ERROR_BREAK);
    EXPECT_EQ(handle->break_requested.load(), 0);
    EXPECT_EQ(receives(), 1u);
    // The two records not handed over were kept in the handle.
    EXPECT_EQ(pcap_dispatch(handle, -1, collect_then_break, as_user(state)), 2);
    EXPECT_EQ(receives(), 1u);
    expect_packets(state.seen, first_block);
}

TEST_F(BreakLoop, LoopStopsAfterThePacketBeingHandedOverAndGivesMinusTwo) {
    // The break on a block's last record, on an inner one, and on the first;
    // a handle of its own for each.
    for (const std::size_t break_after : {4u, 3u, 1u}) {
        SCOPED_TRACE(::testing::Message() << "break after " << break_after);
        if (break_after != 4u) {
            fake::queue_block(capture_block(first_block));
            fake::queue_block(capture_block(second_block));
            state = breaking_collector{open_live(), 0, {}};
            ASSERT_NE(state.handle, nullptr);
        }
        state.break_after = break_after;
        EXPECT_EQ(pcap_loop(state.handle, -1, collect_then_break, as_user(state)),
                  PCAP_ERROR_BREAK);
        expect_packets(state.seen, slice(first_block, 0, break_after));
        EXPECT_EQ(state.handle->break_requested.load(), 0);
        // The next loop runs normally, from the first packet not handed over.
        state.seen.clear();
        const int rest_count = 6 - static_cast<int>(break_after);
        EXPECT_EQ(pcap_loop(state.handle, rest_count, collect, as_user(state.seen)), 0);
        std::vector<test_packet> rest = slice(first_block, break_after, first_block.size());
        rest.insert(rest.end(), second_block.begin(), second_block.end());
        expect_packets(state.seen, rest);
        EXPECT_EQ(fake::queued_blocks(), 0u);
    }
}

TEST_F(BreakLoop, LoopWhoseCountRunsOutWithTheBreakGivesZeroAndTheNextCallMinusTwo) {
    state.break_after = 2;
    EXPECT_EQ(pcap_loop(handle, 2, collect_then_break, as_user(state)), 0);
    EXPECT_EQ(pcap_loop(handle, 2, collect_then_break, as_user(state)), PCAP_ERROR_BREAK);
    EXPECT_EQ(state.seen.size(), 2u);
}

}  // namespace
}  // namespace drivercap::testing
