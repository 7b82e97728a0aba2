// The Linux driver on a veth pair in a network namespace of the test's own:
// receive modes by destination address and direction, the promiscuous
// membership, and the medium of an Ethernet interface.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "packet_driver/packet_driver.h"
#include "tests/linux_driver/live_fixture.h"
#include "tests/support/traffic.h"

namespace drivercap {
namespace {

using testing::ethernet_frame;
using testing::veth_namespace;

class LiveVeth : public testing::veth_test {
  protected:
    // The kernel's count of promiscuous users of the interface; SIOCGIFFLAGS
    // shows only what was set by hand, not these.
    int promiscuity(const char* name) const {
        const std::string command = "ip -n " + ns.name() + " -d link show " + name;
        FILE* output = ::popen(command.c_str(), "r");
        if (output == nullptr) return -1;
        std::string text;
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, output) != nullptr) text += chunk;
        ::pclose(output);
        const auto at = text.find("promiscuity ");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 12);
    }

    // The records of receives until the driver refuses one, at most `receives`.
    std::vector<testing::record> receive_until_refused(int receives) {
        std::vector<testing::record> delivered;
        for (int i = 0; i < receives; ++i) {
            if (!PacketReceivePacket(live.adapter(), live.packet(), 1)) break;
            for (auto& r : testing::parse_block(static_cast<std::uint8_t*>(live.packet()->buffer),
                                                live.packet()->received_bytes)) {
                delivered.push_back(std::move(r));
            }
        }
        return delivered;
    }

    // Frames told apart by their size: what each receive mode must show.
    static constexpr std::size_t foreign_size = 333;    // to a MAC address nobody has
    static constexpr std::size_t directed_size = 444;   // to vB's own address
    static constexpr std::size_t broadcast_size = 222;  // to everyone
    static constexpr std::size_t outgoing_size = 555;   // sent by vB itself

    // Sends three of each kind and gives how many of each size were captured.
    std::map<std::size_t, int> captured_by_size() {
        static constexpr std::uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        std::vector<std::vector<std::uint8_t>> from_a, from_b;
        for (std::uint8_t i = 0; i < 3; ++i) {
            from_a.push_back(ethernet_frame(veth_namespace::mac_foreign, foreign_size, i));
            from_a.push_back(ethernet_frame(veth_namespace::mac_b, directed_size, i));
            from_a.push_back(ethernet_frame(broadcast, broadcast_size, i));
            from_b.push_back(ethernet_frame(veth_namespace::mac_a, outgoing_size, i));
        }
        EXPECT_TRUE(live.start());
        EXPECT_TRUE(testing::send_frames("vA", from_a));
        EXPECT_TRUE(testing::send_frames("vB", from_b));
        std::map<std::size_t, int> sizes;
        for (const auto& r : live.receive(100, 2)) ++sizes[r.wirelen];
        return sizes;
    }
};

TEST_F(LiveVeth, ReceiveModesChooseByAddressAndDirection) {
    struct row {
        std::uint32_t mode;
        std::map<std::size_t, int> expected;
    };
    const row rows[] = {
        {0x20, {{foreign_size, 3}, {directed_size, 3}, {broadcast_size, 3}, {outgoing_size, 3}}},
        // As libpcap's non-promiscuous capture: all that vB hands up.
        {0x1, {{foreign_size, 3}, {directed_size, 3}, {broadcast_size, 3}, {outgoing_size, 3}}},
        {0x0, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << r.mode);
        ASSERT_TRUE(live.open("vB", r.mode));
        ASSERT_TRUE(live.install("ether proto 0x88b5"));
        EXPECT_EQ(captured_by_size(), r.expected);
        live.close();
    }
}

TEST_F(LiveVeth, ThePromiscuousMembershipIsTakenBackOnAnotherModeAndOnClose) {
    ASSERT_EQ(promiscuity("vB"), 0);
    ASSERT_TRUE(live.open("vB", 0x20));
    EXPECT_EQ(promiscuity("vB"), 1);
    ASSERT_EQ(PacketSetHwFilter(live.adapter(), 0x1), 1);
    EXPECT_EQ(promiscuity("vB"), 0);
    ASSERT_EQ(PacketSetHwFilter(live.adapter(), 0x20), 1);
    live.receive_once();
    // A new buffer is a new socket; the old one gives its membership up as
    // it hands the traffic over, whatever it still holds.
    ASSERT_EQ(PacketSetBuff(live.adapter(), testing::new_ring_buffer_size), 1);
    EXPECT_EQ(promiscuity("vB"), 1) << "a new buffer keeps the mode, once";
    ASSERT_EQ(PacketSetHwFilter(live.adapter(), 0), 1);
    EXPECT_EQ(promiscuity("vB"), 0);
    ASSERT_EQ(PacketSetHwFilter(live.adapter(), 0x20), 1);
    EXPECT_EQ(promiscuity("vB"), 1);
    live.close();
    EXPECT_EQ(promiscuity("vB"), 0);
}

// A receive that waits learns of the deletion from the kernel's report, one
// that does not wait looks for it; both refuse from then on.
TEST_F(LiveVeth, AnInterfaceDeletedDuringACaptureIsRefusedFromThenOn) {
    for (const int timeout_ms : {200, -1}) {
        SCOPED_TRACE(::testing::Message() << "read timeout " << timeout_ms);
        if (timeout_ms < 0) {
            ASSERT_TRUE(remake_pair());
        }
        ASSERT_TRUE(live.open("vB", 0x20, timeout_ms));
        ASSERT_TRUE(live.install("ether proto 0x88b5"));
        ASSERT_TRUE(live.start());
        ASSERT_TRUE(testing::send_frames("vA", {ethernet_frame(veth_namespace::mac_b, 100, 1)}));
        std::size_t received = 0;
        for (int tries = 0; received == 0 && tries < 300; ++tries) {
            received = live.receive_once().size();
            if (timeout_ms < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(received, 1u);
        ASSERT_EQ(testing::run_command("ip -n " + ns.name() + " link del vA"), 0);
        EXPECT_EQ(PacketReceivePacket(live.adapter(), live.packet(), 1), 0);
        EXPECT_EQ(PacketReceivePacket(live.adapter(), live.packet(), 1), 0) << "and from then on";
        bpf_stat stats{};
        ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1) << "the counters stay readable";
        EXPECT_EQ(stats.bs_recv, 1u);
        live.close();
    }
}

// A ring built at an MTU of 1500 keeps frames whole after both ends are
// raised: to 9000, and to 65535, the largest a veth takes.
TEST_F(LiveVeth, FramesStayWholeAfterTheMtuIsRaised) {
    ASSERT_TRUE(live.open("vB", 0x20, 200));
    ASSERT_TRUE(live.install("ether proto 0x88b5", 262144));  // cuts nothing
    ASSERT_TRUE(live.start());
    for (const int mtu : {9000, 65535}) {
        SCOPED_TRACE(::testing::Message() << "MTU " << mtu);
        ASSERT_EQ(testing::run_command("ip -n " + ns.name() + " link set vA mtu " +
                                       std::to_string(mtu) + " && ip -n " + ns.name() +
                                       " link set vB mtu " + std::to_string(mtu)),
                  0);
        const std::size_t size = 14 + static_cast<std::size_t>(mtu);
        ASSERT_TRUE(testing::send_frames("vA", {ethernet_frame(veth_namespace::mac_b, size, 1),
                                                ethernet_frame(veth_namespace::mac_b, 1000, 2)}));
        const auto records = live.receive(2);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].wirelen, size);
        EXPECT_EQ(records[0].caplen, size) << "the frame was cut";
        EXPECT_EQ(records[1].caplen, 1000u);
    }
}

// Frames the kernel wrote into the block it was filling when the interface
// went: the receives hand them over before they refuse, and the counters
// add up.
TEST_F(LiveVeth, AnInterfaceDeletedHandsOverWhatTheRingHolds) {
    for (const int timeout_ms : {1000, -1}) {
        SCOPED_TRACE(::testing::Message() << "read timeout " << timeout_ms);
        if (timeout_ms < 0) {
            ASSERT_TRUE(remake_pair());
        }
        ASSERT_TRUE(live.open("vB", 0x20, 1000));
        ASSERT_TRUE(live.install("ether proto 0x88b5"));
        ASSERT_TRUE(live.start());
        ASSERT_EQ(PacketSetReadTimeout(live.adapter(), timeout_ms), 1);
        std::vector<std::vector<std::uint8_t>> frames;
        for (std::uint8_t i = 0; i < 5; ++i) {
            frames.push_back(ethernet_frame(veth_namespace::mac_b, 100, i));
        }
        ASSERT_TRUE(testing::send_frames("vA", frames));
        ASSERT_EQ(testing::run_command("ip -n " + ns.name() + " link del vA"), 0);
        const std::vector<testing::record> delivered = receive_until_refused(20);
        EXPECT_EQ(PacketReceivePacket(live.adapter(), live.packet(), 1), 0) << "refused after";
        ASSERT_EQ(delivered.size(), 5u);
        for (std::uint8_t i = 0; i < 5; ++i) EXPECT_EQ(delivered[i].data[14], i) << "in order";
        bpf_stat stats{};
        ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
        EXPECT_EQ(stats.bs_recv, 5u);
        EXPECT_EQ(stats.bs_drop, 0u);
        live.close();
    }
}

// Once the ring has gone round, or filled, every block the kernel is not
// filling still holds the count of packets it held when it was handed over,
// long read: after the deletion the receives hand over the block the kernel
// was filling, and no block the kernel never opened again.
TEST_F(LiveVeth, AnInterfaceDeletedAfterTheRingWentRoundHandsOverEachPacketOnce) {
    struct ring_case {
        const char* name;
        int rounds_read;  ///< rounds of 200 frames of 1000 bytes, each read before the next
        int last;         ///< frames of 100 bytes sent unread before the deletion
    };
    // Twenty rounds fill more than the eight blocks of 512 KiB; 32000 frames
    // overflow the ring, which the kernel then stops filling.
    for (const ring_case& c : {ring_case{"went round", 20, 5}, ring_case{"filled", 0, 32000}}) {
        SCOPED_TRACE(c.name);
        if (c.rounds_read == 0) {
            ASSERT_TRUE(remake_pair());
        }
        ASSERT_TRUE(live.open("vB", 0x20, 1000));
        ASSERT_TRUE(live.install("ether proto 0x88b5"));
        ASSERT_TRUE(live.start());
        for (int round = 0; round < c.rounds_read; ++round) {
            const std::vector<std::vector<std::uint8_t>> frames(
                200, ethernet_frame(veth_namespace::mac_b, 1000, 1));
            ASSERT_TRUE(testing::send_frames("vA", frames));
            ASSERT_EQ(live.receive(200).size(), 200u) << "round " << round;
        }
        std::vector<std::vector<std::uint8_t>> last;
        for (int i = 0; i < c.last; ++i) {
            last.push_back(
                ethernet_frame(veth_namespace::mac_b, 100, static_cast<std::uint8_t>(2 + i % 200)));
        }
        ASSERT_TRUE(testing::send_frames("vA", last));
        ASSERT_EQ(testing::run_command("ip -n " + ns.name() + " link del vA"), 0);
        const std::vector<testing::record> delivered = receive_until_refused(200);
        bpf_stat stats{};
        ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
        const auto sent = static_cast<std::uint32_t>(200 * c.rounds_read + c.last);
        EXPECT_EQ(stats.bs_recv, sent);
        EXPECT_EQ(delivered.size() + stats.bs_drop, static_cast<std::size_t>(c.last))
            << "a block read before came again";
        if (c.rounds_read > 0) {
            EXPECT_EQ(stats.bs_drop, 0u);
            for (std::size_t i = 0; i < delivered.size(); ++i) {
                EXPECT_EQ(delivered[i].data[14], 2 + i) << "in order";
            }
        }
        live.close();
    }
}

// Two new rings while the older ones still hold packets: what each held is
// delivered at once, in order, before the newest ring's. A filter change and
// a link flap after: the newest socket still takes the traffic, so frames the
// filter in force refuses are not delivered through an old socket with the
// filter of its day. The flap comes while a receive waits, as in a capture
// loop.
TEST_F(LiveVeth, ALinkFlapAfterTwoNewRingsKeepsTheTrafficOnTheNewest) {
    ASSERT_TRUE(live.open("vB", 0x20, 1000));
    ASSERT_TRUE(live.install("ether proto 0x88b5"));
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(testing::send_frames("vA", {ethernet_frame(veth_namespace::mac_b, 100, 1)}));
    // Neither ring hands its block over by its retire timeout (1 s, then
    // 3 s) before the next ring replaces it.
    ASSERT_EQ(PacketSetReadTimeout(live.adapter(), 3000), 1);
    ASSERT_TRUE(testing::send_frames("vA", {ethernet_frame(veth_namespace::mac_b, 100, 2)}));
    ASSERT_EQ(PacketSetBuff(live.adapter(), testing::new_ring_buffer_size), 1);
    // A receive that does not wait takes both at once.
    ASSERT_EQ(PacketSetReadTimeout(live.adapter(), -1), 1);
    std::vector<testing::record> records = live.receive_once();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].data[14], 1);
    EXPECT_EQ(records[1].data[14], 2);
    ASSERT_EQ(PacketSetReadTimeout(live.adapter(), 3000), 1);
    ASSERT_TRUE(live.install("ether proto 0x88b5 and ether[14] = 2"));

    std::thread reader([&] {
        for (auto& r : live.receive_once()) records.push_back(std::move(r));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string ip = "ip -n " + ns.name();
    EXPECT_EQ(testing::run_command(ip + " link set vB down && " + ip + " link set vB up"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // More refused frames than the packets judged again after the change.
    const long cpus = std::max(::sysconf(_SC_NPROCESSORS_CONF), 1L);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(ethernet_frame(veth_namespace::mac_b, 100, 2));
    for (long i = 0; i < cpus + 32; ++i) {
        frames.push_back(ethernet_frame(veth_namespace::mac_b, 100, 3));
    }
    EXPECT_TRUE(testing::send_frames("vA", frames));
    reader.join();
    // Five in all, or what the receives bring until two bring nothing.
    for (auto& r : live.receive(records.size() < 5 ? 5 - records.size() : 1, 2)) {
        records.push_back(std::move(r));
    }
    std::map<std::uint8_t, int> by_marker;
    for (const auto& r : records) ++by_marker[r.data[14]];
    EXPECT_EQ(by_marker[2], 4) << "the second ring's packet and the three the filter takes";
    EXPECT_EQ(by_marker[3], 0) << "frames the filter refuses went to an old socket";
    bpf_stat stats{};
    ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
    EXPECT_EQ(stats.bs_recv, 5u);
    EXPECT_EQ(stats.bs_drop, 0u);
}

// After a new ring took the traffic, the reads take what the old ring held
// first, copied out of it at once (the block the kernel was still filling
// included): the read event shows it at once, before any retire timeout, and
// is never readable while the receives give nothing.
TEST_F(LiveVeth, TheReadEventShowsWhatAReplacedRingHeldAtOnce) {
    ASSERT_TRUE(live.open("vB", 0x20, 1000));
    ASSERT_TRUE(live.install("ether proto 0x88b5"));
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(testing::send_frames("vA", {ethernet_frame(veth_namespace::mac_b, 100, 1)}));
    ASSERT_EQ(PacketSetBuff(live.adapter(), testing::new_ring_buffer_size), 1);
    const int event = static_cast<int>(PacketGetReadEvent(live.adapter()));
    ASSERT_GE(event, 0);
    epoll_event at_once{};
    EXPECT_EQ(::epoll_wait(event, &at_once, 1, 0), 1) << "the old ring's packet did not show";
    // Blocks of 128 KiB: the new ring hands two full ones over at once.
    std::vector<std::vector<std::uint8_t>> frames(300,
                                                  ethernet_frame(veth_namespace::mac_b, 1000, 2));
    ASSERT_TRUE(testing::send_frames("vA", frames));
    ASSERT_EQ(PacketSetReadTimeout(live.adapter(), -1), 1);
    int shown_empty = 0;
    std::vector<testing::record> records;
    for (int waits = 0; records.empty() && waits < 1000; ++waits) {
        epoll_event ready{};
        const int shown = ::epoll_wait(event, &ready, 1, 3000);
        ASSERT_GE(shown, 0);
        records = live.receive_once();
        if (shown > 0 && records.empty()) ++shown_empty;
    }
    EXPECT_EQ(shown_empty, 0) << "the read event was readable while the receives gave nothing";
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].data[14], 1) << "the old ring's packet first";
}

TEST_F(LiveVeth, AnEthernetInterfaceIsMedium802_3WithItsSpeed) {
    ASSERT_TRUE(live.open("vB", 0x20));
    ns.leave();  // the adapter's socket keeps its namespace
    net_type type{99, 99};
    ASSERT_EQ(PacketGetNetType(live.adapter(), &type), 1);
    EXPECT_EQ(type.medium, ndis_medium_802_3);
    EXPECT_EQ(type.speed, UINT32_MAX) << "veth reports 10 Gbit/s, beyond 32 bits";
}

}  // namespace
}  // namespace drivercap
