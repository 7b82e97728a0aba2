// slot_set_read_timeout: the timeout reaches the driver unchanged (negative
// ones included) and its answer comes back; an index without an open adapter
// reaches no driver operation and gives 0.
#include "tests/backend/backend_fixture.h"

namespace drivercap::testing {
namespace {

TEST_F(BackendTest, SlotReadTimeoutPassesTheValueAndTheDriversAnswer) {
    ASSERT_EQ(slot_open("eth0"), 0);
    for (const int timeout_ms : {-1, 0, 250}) {
        const std::size_t from = mark();
        EXPECT_EQ(slot_set_read_timeout(0, timeout_ms), 1);
        ASSERT_EQ(ops_since(from), std::vector<fake::op>{fake::op::set_read_timeout});
        EXPECT_EQ(fake::calls().back().value, timeout_ms);
        EXPECT_EQ(fake::calls().back().adapter, adapter_slots[0].adapter);
    }
    fake::refuse(fake::op::set_read_timeout, 1);
    EXPECT_EQ(slot_set_read_timeout(0, -1), 0);

    ASSERT_EQ(slot_open("eth1"), 1);
    slot_close(1);
    const std::size_t from = mark();
    for (const int slot : {-1, 1, 2, adapter_slot_capacity})
        EXPECT_EQ(slot_set_read_timeout(slot, -1), 0) << slot;
    EXPECT_TRUE(ops_since(from).empty());
}

}  // namespace
}  // namespace drivercap::testing
