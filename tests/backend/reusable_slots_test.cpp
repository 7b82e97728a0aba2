// The reusable slots that programs built for libpcap get: a closed slot comes
// back under a new descriptor, which a kept old one never reaches, and a
// process opens and closes for ever while the fixed table stays untouched.
#include <set>
#include <vector>

#include "tests/backend/backend_fixture.h"

namespace drivercap::testing {
namespace {

class ReusableSlots : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        slot_table_reuse_slots();
    }
};

TEST_F(ReusableSlots, AClosedSlotComesBackAndItsOldDescriptorReachesNothing) {
    std::vector<unsigned char> buffer(64);
    const int first = slot_open("eth0");
    ASSERT_GE(first, adapter_slot_capacity);
    ASSERT_EQ(slot_init_packet(first, buffer.data(), 64, 10), slot_init_code::done);
    slot_close(first);
    const int second = slot_open("eth1");
    ASSERT_GE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(slot_is_open(first), 0);
    EXPECT_EQ(slot_is_open(second), 1);

    // The old descriptor names the entry the new open holds, of an earlier
    // generation: no operation on it reaches the driver.
    const auto before = mark();
    std::uint32_t received = 0;
    bpf_stat stats{};
    EXPECT_EQ(slot_set_hw_filter(first, 1), 0);
    EXPECT_EQ(slot_receive(first, &received), 0);
    EXPECT_EQ(slot_get_stats(first, &stats), 0);
    EXPECT_EQ(slot_wake(first), 0);
    EXPECT_EQ(slot_get_read_event(first), no_read_event);
    slot_close(first);
    EXPECT_TRUE(ops_since(before).empty());
    EXPECT_EQ(slot_is_open(second), 1);
    EXPECT_EQ(slot_count, 0);  // the fixed table is not used
    slot_close(second);
}

TEST_F(ReusableSlots, AProcessHoldsManyAtOnceAndOpensForEver) {
    std::vector<int> held;
    for (int i = 0; i < 300; ++i) {
        held.push_back(slot_open("eth0"));
        ASSERT_GE(held.back(), 0);
    }
    EXPECT_EQ(std::set<int>(held.begin(), held.end()).size(), held.size());
    EXPECT_EQ(fake::open_adapters(), 300);
    for (const int slot : held) slot_close(slot);
    std::set<int> seen;
    for (int i = 0; i < 5000; ++i) {
        const int slot = slot_open("eth0");
        ASSERT_GE(slot, 0) << "open " << i;
        // No descriptor is handed out twice.
        EXPECT_TRUE(seen.insert(slot).second);
        slot_close(slot);
    }
    EXPECT_EQ(fake::open_adapters(), 0);
    EXPECT_EQ(slot_table_used_up(), 0);
}

// A refused open takes no entry and no generation: nothing is held.
TEST_F(ReusableSlots, ARefusedOpenHoldsNothing) {
    fake::refuse_name("missing");
    for (int i = 0; i < 100; ++i) EXPECT_EQ(slot_open("missing"), -1);
    EXPECT_EQ(fake::open_adapters(), 0);
    const int slot = slot_open("eth0");
    EXPECT_GE(slot, 0);
    slot_close(slot);
}

}  // namespace
}  // namespace drivercap::testing
