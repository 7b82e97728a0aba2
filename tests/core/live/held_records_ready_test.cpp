// What a program waits on is ready while records that a read left in the
// handle wait there: one read per readiness takes a whole block, record by
// record, without the driver. On Linux the selectable descriptor (poll), on
// Windows, under wine, pcap_getevent's event object (WaitForSingleObject).
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include "tests/core/live/live_core_fixture.h"

namespace drivercap::testing {
namespace {

// Ready at once, without waiting.
bool ready(pcap_t* handle) {
#ifdef _WIN32
    void* event = pcap_getevent(handle);
    return event && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
#else
    pollfd entry{pcap_get_selectable_fd(handle), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
#endif
}

TEST_F(CoreTest, HeldRecordsKeepWhatAProgramWaitsOnReady) {
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    const std::vector<test_packet> block = {
        {1, 10, 5000, 1001, 10}, {1, 20, 5000, 1002, 20}, {1, 30, 5000, 1003, 30}};
    fake::queue_block(capture_block(block));
    EXPECT_FALSE(ready(handle)) << "nothing held, and the fake's event is not set by a block";
    std::vector<seen_packet> seen;
    for (std::size_t read = 1; read < block.size(); ++read) {
        ASSERT_EQ(pcap_dispatch(handle, 1, collect, as_user(seen)), 1);
        EXPECT_NE(handle->pending_bytes, 0);
        EXPECT_TRUE(ready(handle)) << "after read " << read;
    }
    ASSERT_EQ(pcap_dispatch(handle, 1, collect, as_user(seen)), 1);
    EXPECT_EQ(handle->pending_bytes, 0);
    expect_packets(seen, block);
#ifdef _WIN32
    // The event the held records set stays until a receive takes it back:
    // one read then gives 0 at once.
    EXPECT_TRUE(ready(handle));
    EXPECT_EQ(pcap_dispatch(handle, 1, collect, as_user(seen)), 0);
#endif
    EXPECT_FALSE(ready(handle)) << "all delivered";
    // A handle asked after a read that left records finds them too.
    fake::queue_block(capture_block(block));
    pcap_t* second = open_live();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(pcap_dispatch(second, 1, collect, as_user(seen)), 1);
    EXPECT_TRUE(ready(second));
    pcap_close_adapter(handle);
    EXPECT_FALSE(ready(handle)) << "no adapter, nothing to wait on";
}

}  // namespace
}  // namespace drivercap::testing
