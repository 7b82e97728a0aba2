// Non-blocking reads through the driver's read timeout, the getters of live
// and dead handles, pcap_perror and pcap_lib_version.
#include <string>

#include "tests/core/live/live_core_fixture.h"

namespace drivercap::testing {
namespace {

const std::vector<test_packet> packets = {{1700000000, 10, 5000, 53, 30}};

std::vector<std::int64_t> timeouts_set() {
    std::vector<std::int64_t> values;
    for (const fake::call& c : fake::calls_of(fake::op::set_read_timeout))
        values.push_back(c.value);
    return values;
}

TEST_F(CoreTest, NonBlockingReadOfAnIdleHandleGivesZeroAtOnceAndDataStillArrives) {
    pcap_t* handle = open_live();  // read timeout 100 ms
    ASSERT_NE(handle, nullptr);
    char error_text[PCAP_ERRBUF_SIZE] = {};
    EXPECT_EQ(pcap_getnonblock(handle, error_text), 0);
    ASSERT_EQ(pcap_setnonblock(handle, 1, error_text), 0) << error_text;
    EXPECT_EQ(pcap_getnonblock(handle, error_text), 1);
    // The driver was told not to wait.
    EXPECT_EQ(timeouts_set(), (std::vector<std::int64_t>{100, -1}));

    std::vector<seen_packet> seen;
    EXPECT_EQ(pcap_dispatch(handle, -1, collect, as_user(seen)), 0);
    pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    EXPECT_EQ(pcap_next_ex(handle, &header, &data), 0);
    fake::queue_block(capture_block(packets));
    EXPECT_EQ(pcap_dispatch(handle, -1, collect, as_user(seen)), 1);
    expect_packets(seen, packets);

    // Blocking again restores the handle's own timeout.
    ASSERT_EQ(pcap_setnonblock(handle, 0, error_text), 0);
    EXPECT_EQ(pcap_getnonblock(handle, error_text), 0);
    EXPECT_EQ(timeouts_set(), (std::vector<std::int64_t>{100, -1, 100}));
    // The slot index in `descriptor` is no system descriptor: pcap_fileno is
    // the adapter's read event (pcap_get_selectable_fd), -1 on Windows.
    EXPECT_EQ(pcap_fileno(handle), pcap_get_selectable_fd(handle));
    EXPECT_NE(pcap_fileno(handle), handle->descriptor);
}

TEST_F(CoreTest, NonBlockingModeRefusedByTheDriverOrWithoutAdapterStaysAsItWas) {
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    char error_text[PCAP_ERRBUF_SIZE] = {};
    fake::refuse(fake::op::set_read_timeout, 1);
    EXPECT_EQ(pcap_setnonblock(handle, 1, error_text), -1);
    EXPECT_STREQ(error_text, "pcap_setnonblock(): couldn't set read timeout");
    EXPECT_STREQ(pcap_geterr(handle), error_text);
    EXPECT_EQ(pcap_getnonblock(handle, error_text), 0);

    pcap_close_adapter(handle);
    const std::size_t calls = fake::calls().size();
    EXPECT_EQ(pcap_setnonblock(handle, 1, nullptr), -1);
    EXPECT_STREQ(pcap_geterr(handle), "pcap_setnonblock(): no adapter");
    EXPECT_EQ(fake::calls().size(), calls);
}

TEST_F(CoreTest, LiveHandleGettersHaveNoFile) {
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pcap_file(handle), nullptr);
    EXPECT_EQ(pcap_fileno(handle), pcap_get_selectable_fd(handle));
    EXPECT_EQ(pcap_is_swapped(handle), 0);
    EXPECT_EQ(pcap_major_version(handle), 0);
    EXPECT_EQ(pcap_minor_version(handle), 0);
}

// A dead handle has no non-blocking mode and no file; libpcap's own words
// (the capture-file tests compare them with libpcap's handles).
TEST_F(CoreTest, DeadHandleHasNoNonBlockingModeAndNoFile) {
    pcap_t* dead = keep(pcap_open_dead(DLT_EN10MB, 65535));
    ASSERT_NE(dead, nullptr);
    const char* message = "A pcap_open_dead pcap_t does not have a non-blocking mode setting";
    char error_text[PCAP_ERRBUF_SIZE] = {};
    EXPECT_EQ(pcap_setnonblock(dead, 1, error_text), -1);
    EXPECT_STREQ(error_text, message);
    EXPECT_STREQ(pcap_geterr(dead), message);
    error_text[0] = '\0';
    EXPECT_EQ(pcap_getnonblock(dead, error_text), -1);
    EXPECT_STREQ(error_text, message);
    EXPECT_EQ(pcap_fileno(dead), -1);
    EXPECT_EQ(pcap_get_selectable_fd(dead), -1);
    EXPECT_EQ(pcap_file(dead), nullptr);
    EXPECT_EQ(pcap_is_swapped(dead), 0);
    EXPECT_EQ(pcap_major_version(dead), 0);
    EXPECT_EQ(pcap_minor_version(dead), 0);
    EXPECT_TRUE(fake::calls().empty());
}

TEST_F(CoreTest, PerrorWritesThePrefixAndTheMessageOnStandardError) {
    pcap_t* dead = keep(pcap_open_dead(DLT_EN10MB, 65535));
    ASSERT_NE(dead, nullptr);
    std::vector<seen_packet> seen;
    ASSERT_EQ(pcap_dispatch(dead, 1, collect, as_user(seen)), -1);
    ::testing::internal::CaptureStderr();
    pcap_perror(dead, "capture");
    pcap_perror(dead, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "capture: pcap_read(): no adapter\npcap_read(): no adapter\n");
}

// Our name and version first, on every platform (the bridge's tests check
// libpcap's text after it).
TEST(LibVersion, StartsWithOurNameAndVersion) {
    const std::string text = drivercap::pcap_lib_version();
    EXPECT_EQ(text.rfind("drivercap version 0.1.0", 0), 0u) << text;
    EXPECT_EQ(drivercap::pcap_lib_version(), drivercap::pcap_lib_version());
}

}  // namespace
}  // namespace drivercap::testing
