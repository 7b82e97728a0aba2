// The Linux driver's "any" adapter on a veth pair in a network namespace of
// the test's own, beside the installed libpcap's "any" device on the same
// frames: every interface at once, in both cooked headers, each direction,
// the filter judged on the cooked record, and the counters.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "packet_driver/packet_driver.h"
#include "tests/linux_driver/libpcap_control.h"
#include "tests/linux_driver/live_fixture.h"
#include "tests/support/traffic.h"

namespace drivercap {
namespace {

using testing::ethernet_frame;
using testing::veth_namespace;
using bytes = std::vector<std::uint8_t>;

// The test's EtherType, as the cooked headers' protocol field holds it.
constexpr char expression[] = "ether proto 0x88b5";

class LiveAny : public testing::veth_test {
  protected:
    void SetUp() override {
        veth_test::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // No neighbour discovery or router solicitations: the frames the
        // test sends are all there is, so the counters can be exact.
        ASSERT_EQ(testing::run_command("ip netns exec " + ns.name() +
                                       " sysctl -qw net.ipv6.conf.all.disable_ipv6=1"),
                  0);
    }

    // A program compiled by libpcap for `link_type`, installed on the adapter.
    bool install(int link_type, const char* text) {
        ::pcap_t* compiler = ::pcap_open_dead(link_type, 65535);
        ::bpf_program program{};
        const bool compiled = ::pcap_compile(compiler, &program, text, 1, 0) == 0;
        ::pcap_close(compiler);
        if (!compiled) return false;
        const bool installed = PacketSetBpf(live.adapter(), &program) != 0;
        ::pcap_freecode(&program);
        return installed;
    }
};

struct any_row {
    const char* name;
    std::uint32_t mode;
    int link_type;
    capture_direction direction;
    std::size_t per_frame;  // copies of each frame taken: out of one end, into the other
    // The filter; one that reads the packet's length has no kernel form and
    // is judged in user space alone.
    const char* filter = expression;
};

// Frames cross the pair both ways; each is seen leaving one end and entering
// the other. The driver's records are libpcap's byte for byte (the cooked
// header names the interface, the packet type and the sender's address), in
// the same order; promiscuous mode is no different from the directed one;
// the direction takes the copies libpcap's does; what the filter refused
// (every other frame there may be) is never counted.
TEST_F(LiveAny, TakesEveryInterfaceAsLibpcapsAnyDevice) {
    using enum capture_direction;
    const any_row rows[] = {
        {"directed, LINUX_SLL, both", 0x1, DLT_LINUX_SLL, both, 2},
        {"promiscuous, LINUX_SLL, both", 0x20, DLT_LINUX_SLL, both, 2},
        {"directed, LINUX_SLL2, both", 0x1, DLT_LINUX_SLL2, both, 2},
        {"directed, LINUX_SLL2, in", 0x1, DLT_LINUX_SLL2, in, 1},
        {"promiscuous, LINUX_SLL, out", 0x20, DLT_LINUX_SLL, out, 1},
        {"nothing", 0x0, DLT_LINUX_SLL2, both, 0},
        {"a filter judged in user space alone", 0x1, DLT_LINUX_SLL2, both, 2,
         "ether proto 0x88b5 and greater 20"},
    };
    for (const any_row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(live.open("any", row.mode));
        net_type type{};
        ASSERT_EQ(PacketGetNetType(live.adapter(), &type), 1);
        EXPECT_EQ(type.medium, medium_cooked_links);
        if (row.link_type != DLT_LINUX_SLL) {
            ASSERT_EQ(set_link_type(live.adapter(), row.link_type), 1);
        }
        ASSERT_TRUE(install(row.link_type, row.filter));
        ASSERT_EQ(set_capture_direction(live.adapter(), row.direction), 1);
        ASSERT_TRUE(live.start());

        testing::libpcap_capture control;
        ASSERT_TRUE(control.open("any", ""));
        ASSERT_EQ(::pcap_set_datalink(control.handle(), row.link_type), 0);
        ::bpf_program program{};
        ASSERT_EQ(::pcap_compile(control.handle(), &program, row.filter, 1, 0), 0);
        ASSERT_EQ(::pcap_setfilter(control.handle(), &program), 0);
        ::pcap_freecode(&program);
        ASSERT_EQ(
            ::pcap_setdirection(control.handle(), static_cast<pcap_direction_t>(row.direction)), 0);

        std::vector<bytes> from_a, from_b;
        for (std::uint8_t i = 0; i < 3; ++i) {
            from_a.push_back(ethernet_frame(veth_namespace::mac_b, 100 + i, i));
            from_b.push_back(ethernet_frame(veth_namespace::mac_a, 200 + i, i));
        }
        ASSERT_TRUE(testing::send_frames("vA", from_a));
        ASSERT_TRUE(testing::send_frames("vB", from_b));

        const std::size_t expected = row.per_frame * (from_a.size() + from_b.size());
        std::vector<bytes> ours;
        for (const auto& r : live.receive(expected + 1, 2)) ours.push_back(r.data);
        EXPECT_EQ(ours.size(), expected);
        std::vector<bytes> theirs = control.read_for(std::chrono::milliseconds(300));
        if (row.mode == 0x0) theirs.clear();
        EXPECT_EQ(ours, theirs);
        // The cooked header stands for the frame's 14-byte Ethernet header.
        const std::size_t header = row.link_type == DLT_LINUX_SLL ? 16 : 20;
        for (const bytes& record : ours) {
            const std::size_t size = record.size() - header + 14;
            EXPECT_TRUE((size >= 100 && size < 103) || (size >= 200 && size < 203)) << size;
        }

        bpf_stat stats{};
        ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
        EXPECT_EQ(stats.bs_recv, static_cast<std::uint32_t>(expected));
        EXPECT_EQ(stats.bs_drop, 0u);
        live.close();
    }
}

// A tagged frame from vA: the kernel takes the tag off as vB receives it.
// libpcap puts it back into LINUX_SLL's header, before the protocol field,
// and nowhere in LINUX_SLL2; the driver's records are libpcap's.
TEST_F(LiveAny, VlanTagsAreWhereLibpcapPutsThem) {
    std::vector<bytes> frames;
    for (std::uint8_t i = 0; i < 3; ++i) {
        bytes frame = ethernet_frame(veth_namespace::mac_b, 100 + i, i);
        const std::uint8_t tag[4] = {0x81, 0x00, 0x00, 0x0a};
        frame.insert(frame.begin() + 12, std::begin(tag), std::end(tag));
        frames.push_back(frame);
    }
    for (const int link_type : {DLT_LINUX_SLL, DLT_LINUX_SLL2}) {
        SCOPED_TRACE(link_type);
        ASSERT_TRUE(live.open("any", 0x1));
        if (link_type != DLT_LINUX_SLL) {
            ASSERT_EQ(set_link_type(live.adapter(), link_type), 1);
        }
        ASSERT_TRUE(live.start());
        testing::libpcap_capture control;
        ASSERT_TRUE(control.open("any", ""));
        ASSERT_EQ(::pcap_set_datalink(control.handle(), link_type), 0);

        ASSERT_TRUE(testing::send_frames("vA", frames));
        std::vector<bytes> ours;
        for (const auto& r : live.receive(2 * frames.size() + 1, 2)) ours.push_back(r.data);
        EXPECT_EQ(ours.size(), 2 * frames.size());
        EXPECT_EQ(ours, control.read_for(std::chrono::milliseconds(300)));
        live.close();
    }
}

// Only the "any" adapter offers a choice of header, and only the two cooked
// ones; the time-stamp unit is every adapter's; "any" sends nothing.
TEST(LiveAnyRefusals, LinkTypesAndPrecisions) {
    EXPECT_EQ(set_link_type(nullptr, DLT_LINUX_SLL2), 0);
    EXPECT_EQ(set_timestamp_precision(nullptr, timestamp_precision::nano), 0);
    if (!testing::is_root()) GTEST_SKIP() << "needs the right to capture";
    testing::live_adapter lo;
    ASSERT_TRUE(lo.open("lo", 0x20));
    EXPECT_EQ(set_link_type(lo.adapter(), DLT_LINUX_SLL2), 0);
    EXPECT_EQ(set_timestamp_precision(lo.adapter(), timestamp_precision::nano), 1);
    EXPECT_EQ(set_timestamp_precision(lo.adapter(), timestamp_precision::micro), 1);
    EXPECT_EQ(set_timestamp_precision(lo.adapter(), static_cast<timestamp_precision>(2)), 0);
    testing::live_adapter any;
    ASSERT_TRUE(any.open("any", 0x1));
    EXPECT_EQ(set_link_type(any.adapter(), DLT_EN10MB), 0);
    EXPECT_EQ(set_link_type(any.adapter(), DLT_LINUX_SLL2), 1);
    EXPECT_EQ(set_link_type(any.adapter(), DLT_LINUX_SLL), 1);
    // No one link to send on.
    std::vector<std::uint8_t> frame = ethernet_frame(veth_namespace::mac_a, 100, 0);
    PACKET* sending = PacketAllocatePacket();
    ASSERT_NE(sending, nullptr);
    PacketInitPacket(sending, frame.data(), static_cast<std::uint32_t>(frame.size()));
    errno = 0;
    EXPECT_EQ(PacketSendPacket(any.adapter(), sending, 1), 0);
    EXPECT_EQ(errno, EOPNOTSUPP);
    PacketFreePacket(sending);
}

// The kernel's nanoseconds reach the record whole once asked for, and the
// unit of a capture may change between receives.
TEST(LiveNanoseconds, TheRecordsCarryTheKernelsNanoseconds) {
    if (!testing::is_root()) GTEST_SKIP() << "needs the right to capture";
    testing::live_adapter lo;
    ASSERT_TRUE(lo.open_filtered("lo", 0x20, expression));
    ASSERT_TRUE(lo.start());
    const auto stamps_of = [&](timestamp_precision precision) {
        EXPECT_EQ(set_timestamp_precision(lo.adapter(), precision), 1);
        std::vector<std::uint32_t> stamps;
        std::vector<bytes> frames;
        for (std::uint8_t i = 0; i < 8; ++i)
            frames.push_back(ethernet_frame(veth_namespace::mac_a, 100, i));
        EXPECT_TRUE(testing::send_frames("lo", frames));
        for (const auto& r : lo.receive(frames.size(), 2)) stamps.push_back(r.microseconds);
        EXPECT_EQ(stamps.size(), frames.size());
        return stamps;
    };
    bool finer = false;
    for (const std::uint32_t nanoseconds : stamps_of(timestamp_precision::nano)) {
        EXPECT_LT(nanoseconds, 1000000000u);
        finer = finer || nanoseconds % 1000 != 0;
    }
    EXPECT_TRUE(finer) << "eight stamps, every one a whole microsecond";
    for (const std::uint32_t microseconds : stamps_of(timestamp_precision::micro))
        EXPECT_LT(microseconds, 1000000u);
}

}  // namespace
}  // namespace drivercap
