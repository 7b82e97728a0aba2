// The adapter's interface over its life, on a veth pair in a network namespace
// of the test's own, beside the installed libpcap: an interface that is down
// at the open is refused (and opens once it is up), each refused open leaves
// its cause in errno, and a renamed interface keeps sending and answering.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "backend/slot_table.h"
#include "backend/slot_table_testing.h"
#include "core/core.h"
#include "discovery/discovery.h"
#include "tests/linux_driver/live_fixture.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {
namespace {

class LiveInterface : public veth_test_base {
  protected:
    void SetUp() override {
        veth_test_base::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        slot_table_reset_for_testing();
    }

    bool ip(const std::string& arguments) const {
        return run_command("ip -n " + ns.name() + " " + arguments) == 0;
    }
};

// libpcap refuses the device with PCAP_ERROR_IFACE_NOT_UP; drivercap's open
// says "couldn't open adapter", leaves ENETDOWN, takes no slot, and
// pcap_open_refusal names the cause; the two-step open says libpcap's words
// and opens on a retry once the link is up.
TEST_F(LiveInterface, ADeviceDownAtTheOpenIsRefusedAndOpensOnceUp) {
    ASSERT_TRUE(ip("link set vB down"));
    char error[PCAP_ERRBUF_SIZE] = "";
    ::pcap_t* theirs = ::pcap_create("vB", error);
    ASSERT_NE(theirs, nullptr) << error;
    EXPECT_EQ(::pcap_activate(theirs), PCAP_ERROR_IFACE_NOT_UP) << "libpcap";
    ::pcap_close(theirs);

    const int slots_before = slot_count;
    errno = 0;
    pcap_t* refused = pcap_open_live("vB", 65535, 1, 100, error);
    const int reason = errno;
    EXPECT_EQ(refused, nullptr);
    EXPECT_STREQ(error, "pcap_open_live(): couldn't open adapter");
    EXPECT_EQ(reason, ENETDOWN);
    EXPECT_EQ(pcap_open_refusal("vB"), PCAP_ERROR_IFACE_NOT_UP);
    EXPECT_EQ(slot_count, slots_before) << "a refused open takes no slot";

    pcap_t* handle = pcap_create("vB", error);
    ASSERT_NE(handle, nullptr) << error;
    EXPECT_EQ(pcap_activate(handle), PCAP_ERROR_IFACE_NOT_UP);
    EXPECT_STREQ(pcap_geterr(handle), "That device is not up");
    EXPECT_EQ(slot_count, slots_before);
    ASSERT_TRUE(ip("link set vB up"));
    EXPECT_EQ(pcap_activate(handle), 0) << pcap_geterr(handle);
    EXPECT_EQ(slot_count, slots_before + 1);
    pcap_close(handle);
}

// Each refused open step leaves its own cause: no such interface, and the
// descriptor limit (which is no missing right).
TEST_F(LiveInterface, ARefusedOpenLeavesItsCauseInErrno) {
    char error[PCAP_ERRBUF_SIZE] = "";
    errno = 0;
    EXPECT_EQ(pcap_open_live("dc-nosuch", 65535, 1, 100, error), nullptr);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(pcap_open_refusal("dc-nosuch"), PCAP_ERROR_NO_SUCH_DEVICE);

    // No descriptor is left: the limit stops below the lowest free one.
    ::rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    ::rlimit none = before;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    errno = 0;
    pcap_t* refused = pcap_open_live("vB", 65535, 1, 100, error);
    const int reason = errno;
    const int status = pcap_open_refusal("vB");
    pcap_t* two_step = pcap_create("vB", error);
    const int activated = two_step ? pcap_activate(two_step) : 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_NE(two_step, nullptr) << error;
    EXPECT_EQ(activated, PCAP_ERROR);
    EXPECT_STREQ(pcap_geterr(two_step),
                 "pcap_open_live(): couldn't open adapter: Too many open files")
        << "the two-step open names the system's reason";
    pcap_close(two_step);
    EXPECT_EQ(refused, nullptr);
    EXPECT_STREQ(error, "pcap_open_live(): couldn't open adapter");
    EXPECT_EQ(reason, EMFILE);
    EXPECT_EQ(status, PCAP_ERROR) << "a descriptor limit is no missing right";
}

// After `ip link set vB down; ip link set vB name vC; up`, libpcap's first
// send may fail with a stale "Network is down", then it sends; so do ours,
// and the driver still answers what the interface is.
TEST_F(LiveInterface, ARenamedInterfaceKeepsSendingAndAnswering) {
    char error[PCAP_ERRBUF_SIZE] = "";
    ::pcap_t* theirs = ::pcap_open_live("vB", 65535, 1, 100, error);
    ASSERT_NE(theirs, nullptr) << error;
    pcap_t* ours = pcap_open_live("vB", 65535, 1, 100, error);
    ASSERT_NE(ours, nullptr) << error;
    ASSERT_TRUE(ip("link set vB down") && ip("link set vB name vC") && ip("link set vC up"));

    const std::vector<std::uint8_t> frame = ethernet_frame(veth_namespace::mac_a, 60, 7);
    const auto sends_within_two = [&](auto inject) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (inject() == static_cast<int>(frame.size())) return true;
        }
        return false;
    };
    EXPECT_TRUE(sends_within_two([&] { return ::pcap_inject(theirs, frame.data(), frame.size()); }))
        << "libpcap: " << ::pcap_geterr(theirs);
    EXPECT_TRUE(sends_within_two([&] { return pcap_inject(ours, frame.data(), frame.size()); }))
        << pcap_geterr(ours);

    net_type type{};
    EXPECT_EQ(PacketGetNetType(adapter_slots[ours->descriptor].adapter, &type), 1);
    EXPECT_EQ(type.medium, ndis_medium_802_3);
    EXPECT_EQ(pcap_setbuff(ours, testing::new_ring_buffer_size), 0) << pcap_geterr(ours);
    pcap_close(ours);
    ::pcap_close(theirs);
}

}  // namespace
}  // namespace drivercap::testing
