// pcap_get_selectable_fd over the fake driver, whose read event is an eventfd
// that a wake sets: poll shows the wake until a read takes it back, the
// descriptor is the same through a buffer change, and handles without an
// adapter give -1. (Packets arriving make it readable over the Linux driver:
// tests/core/live_break_test.cpp.)
#include <poll.h>

#include "tests/core/live/live_core_fixture.h"

namespace drivercap::testing {
namespace {

bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST_F(CoreTest, SelectableDescriptorShowsAWakeUntilAReadTakesItBack) {
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    const int fd = pcap_get_selectable_fd(handle);
    ASSERT_GT(fd, 2);
    EXPECT_EQ(pcap_fileno(handle), fd);
    EXPECT_FALSE(readable(fd));
    pcap_breakloop(handle);
    EXPECT_TRUE(readable(fd));
    std::vector<seen_packet> seen;
    // The loop takes the break without reading: the wake stays.
    EXPECT_EQ(pcap_dispatch(handle, -1, collect, as_user(seen)), PCAP_ERROR_BREAK);
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(pcap_dispatch(handle, -1, collect, as_user(seen)), 0);
    EXPECT_FALSE(readable(fd));
    ASSERT_EQ(pcap_setbuff(handle, 2 * 1024 * 1024), 0);
    EXPECT_EQ(pcap_get_selectable_fd(handle), fd);
    pcap_close_adapter(handle);
    EXPECT_EQ(pcap_get_selectable_fd(handle), -1);
    EXPECT_EQ(pcap_fileno(handle), -1);
}

}  // namespace
}  // namespace drivercap::testing
