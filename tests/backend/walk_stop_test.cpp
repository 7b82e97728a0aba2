// The walk's stop flag (pcap_breakloop's): checked before each record, so the
// record being handed over is finished and the rest of the block is kept,
// wherever in the block the flag is set.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "backend/block_walk.h"
#include "tests/backend/backend_fixture.h"

namespace drivercap::testing {
namespace {

struct stopping_collector {
    std::vector<seen_record> seen;
    std::atomic<int>* stop;
    std::size_t stop_after;
};

void collect_then_stop(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data) {
    auto* state = reinterpret_cast<stopping_collector*>(user);
    collect(as_user(state->seen), header, data);
    if (state->seen.size() == state->stop_after) state->stop->store(1);
}

TEST(WalkStop, StopsBeforeTheNextRecordAndKeepsTheRest) {
    std::vector<std::uint8_t> block;
    std::vector<std::size_t> offsets;
    for (std::uint32_t i = 0; i < 3; ++i) offsets.push_back(append_record(block, 5 + i, 20, i));
    const int length = static_cast<int>(block.size());
    // Stop after 0 records (set before the walk), 1, 2 and 3 (the block's end).
    for (std::size_t stop_after = 0; stop_after <= 3; ++stop_after) {
        SCOPED_TRACE(::testing::Message() << "stop after " << stop_after);
        std::atomic<int> stop{stop_after == 0 ? 1 : 0};
        stopping_collector state{{}, &stop, stop_after};
        const walk_result walk = walk_block(block.data(), length, 0, UINT32_MAX, collect_then_stop,
                                            reinterpret_cast<unsigned char*>(&state), &stop);
        EXPECT_EQ(walk.delivered, static_cast<int>(stop_after));
        ASSERT_EQ(state.seen.size(), stop_after);
        if (stop_after < 3) {
            EXPECT_TRUE(walk.count_reached);
            EXPECT_EQ(walk.next_offset, static_cast<std::int64_t>(offsets[stop_after]));
            EXPECT_EQ(walk.pending_bytes, length - static_cast<int>(offsets[stop_after]));
        } else {
            EXPECT_FALSE(walk.count_reached);  // nothing left to keep
        }
    }
    // Without a flag, or with a clear one, the whole block goes.
    std::atomic<int> clear{0};
    std::vector<seen_record> seen;
    EXPECT_EQ(
        walk_block(block.data(), length, 0, UINT32_MAX, collect, as_user(seen), &clear).delivered,
        3);
    EXPECT_EQ(walk_block(block.data(), length, 0, UINT32_MAX, collect, as_user(seen)).delivered, 3);
}

}  // namespace
}  // namespace drivercap::testing
