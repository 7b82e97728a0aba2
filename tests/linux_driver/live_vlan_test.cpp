// VLAN-tagged frames on a veth pair in a namespace of the test's own: the
// kernel takes the outer tag off before any packet socket sees the frame,
// and the driver puts it back. Each frame is captured by the driver and, as
// the control, by the installed libpcap on the same interface: the same
// frames, byte for byte as sent, under filters that read the tag.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "packet_driver/packet_driver.h"
#include "tests/linux_driver/libpcap_control.h"
#include "tests/linux_driver/live_fixture.h"
#include "tests/support/traffic.h"

namespace drivercap {
namespace {

using testing::libpcap_capture;
using testing::veth_namespace;
using bytes = std::vector<std::uint8_t>;

// A frame to vB from vA: the tags given (each tag protocol and control),
// then EtherType 0x88b5, a marker and padding to 64 bytes on the wire.
bytes tagged_frame(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& tags,
                   std::uint8_t marker) {
    bytes frame;
    for (const std::uint8_t byte : veth_namespace::mac_b) frame.push_back(byte);
    for (const std::uint8_t byte : veth_namespace::mac_a) frame.push_back(byte);
    const auto put16 = [&](std::uint16_t value) {
        frame.push_back(static_cast<std::uint8_t>(value >> 8));
        frame.push_back(static_cast<std::uint8_t>(value));
    };
    for (const auto& [protocol, control] : tags) {
        put16(protocol);
        put16(control);
    }
    put16(0x88b5);
    frame.push_back(marker);
    frame.resize(64, 0x5a);
    return frame;
}

using LiveVlan = testing::veth_test;

TEST_F(LiveVlan, TagsComeBackAndFiltersReadThemAsLibpcapDoes) {
    const bytes vlan_10 = tagged_frame({{0x8100, 10}}, 1);
    const bytes vlan_11_priority = tagged_frame({{0x8100, 0xA00B}}, 2);
    const bytes double_tagged = tagged_frame({{0x88a8, 20}, {0x8100, 10}}, 3);
    const bytes untagged = tagged_frame({}, 4);
    const std::vector<bytes> sent = {vlan_10, vlan_11_priority, double_tagged, untagged};
    struct row {
        const char* filter;
        std::vector<bytes> captured;
    };
    const row rows[] = {
        {"", sent},
        {"vlan", {vlan_10, vlan_11_priority, double_tagged}},
        {"vlan 10", {vlan_10}},
        {"vlan 11", {vlan_11_priority}},
        {"vlan 20 and vlan 10", {double_tagged}},
        {"not vlan", {untagged}},
        {"vlan and ether proto 0x88b5", {vlan_10, vlan_11_priority}},
        {"vlan 12", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("filter \"") + r.filter + "\"");
        ASSERT_TRUE(live.open("vB", 0x20, 100));
        if (*r.filter != '\0') {
            ASSERT_TRUE(live.install(r.filter));
        }
        ASSERT_TRUE(live.start());
        libpcap_capture control;
        ASSERT_TRUE(control.open("vB", r.filter));
        ASSERT_TRUE(testing::send_frames("vA", sent));

        std::vector<bytes> ours;
        for (const auto& record : live.receive(r.captured.size() + 1, 3)) {
            EXPECT_EQ(record.caplen, record.wirelen);
            ours.push_back(record.data);
        }
        // Other frames a veth may carry (IPv6 neighbour discovery) are not
        // the test's: only its EtherType, tagged or not, counts.
        const auto own = [](std::vector<bytes> frames) {
            std::erase_if(frames, [](const bytes& f) {
                return f.size() != 64 || f[f.size() - 64 + 6] != 0x02 || f.back() != 0x5a;
            });
            return frames;
        };
        EXPECT_EQ(own(control.read_for(std::chrono::milliseconds(400))), r.captured)
            << "libpcap, the control";
        EXPECT_EQ(own(ours), r.captured) << "the driver";
        if (std::string(r.filter).rfind("vlan", 0) == 0) {
            // The kernel let every tagged frame past the program, and counted
            // it: those the driver judged away after are counted too.
            bpf_stat stats{};
            ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
            EXPECT_EQ(stats.bs_recv, 3u) << "the three tagged frames";
            EXPECT_EQ(stats.bs_drop, 0u);
        }
        live.close();
    }
}

}  // namespace
}  // namespace drivercap
