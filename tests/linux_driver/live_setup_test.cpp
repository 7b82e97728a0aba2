// The Linux driver's set-up and its life on loopback: the counters are the
// kernel's and never go back over a change; a change while packets flow loses
// none uncounted; the ring
// holds its size at low rates; a negative timeout never waits; the socket
// never takes a standard stream's descriptor; the link may go down and up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "packet_driver/linux/adapter.h"
#include "packet_driver/packet_driver.h"
#include "tests/linux_driver/live_fixture.h"
#include "tests/support/traffic.h"

namespace drivercap {
namespace {

using namespace std::chrono_literals;
using testing::live_adapter;
using testing::numbered_payload;
using testing::udp_flood;
using testing::udp_pair;

class LiveSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::is_root()) GTEST_SKIP() << "needs root (CAP_NET_RAW) to capture";
        ASSERT_NE(ports.port(), 0);
    }
    void TearDown() override {
        live.close();
        testing::run_command("ip link set lo up mtu 65536");
    }

    std::string own_port() const { return "udp dst port " + std::to_string(ports.port()); }

    bpf_stat stats() {
        bpf_stat counted{};
        EXPECT_EQ(PacketGetStats(live.adapter(), &counted), 1);
        return counted;
    }

    // Receives for about `span`, whatever arrives; the records received.
    std::size_t receive_for(std::chrono::milliseconds span) {
        std::size_t records = 0;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) records += live.receive_once().size();
        return records;
    }

    udp_pair ports;
    live_adapter live;
};

// The flood fills the ring from the open on, and overflows it: every kind of
// change (a buffer, a filter that matches nothing, a mode, a direction, a
// read timeout) keeps the counters the kernel's, which never go back; once the
// filter that matches nothing is in force, no more is counted but the packets
// on their way at the swap.
TEST_F(LiveSetup, TheCountersNeverGoBackOverAnyChangeDuringAFlood) {
    udp_pair other;
    udp_flood noise(other);
    std::this_thread::sleep_for(50ms);
    ADAPTER* adapter = PacketOpenAdapter("lo");
    ASSERT_NE(adapter, nullptr);
    bpf_stat counted{99, 99};
    ASSERT_EQ(PacketGetStats(adapter, &counted), 1);
    EXPECT_EQ(counted.bs_recv, 0u) << "a capture in mode 0 counts nothing";
    EXPECT_EQ(counted.bs_drop, 0u);
    PacketCloseAdapter(adapter);

    ASSERT_TRUE(live.open("lo", 0x20, 100));
    bpf_stat before = stats();
    const auto never_smaller = [&](const char* change) {
        std::this_thread::sleep_for(50ms);
        const bpf_stat now = stats();
        EXPECT_GE(now.bs_recv, before.bs_recv) << change;
        EXPECT_GE(now.bs_drop, before.bs_drop) << change;
        EXPECT_LE(now.bs_drop, now.bs_recv) << change;
        before = now;
    };
    std::this_thread::sleep_for(300ms);  // nobody reads: the default ring of 4 MiB overflows
    never_smaller("the open");
    ASSERT_EQ(PacketSetBuff(live.adapter(), testing::new_ring_buffer_size), 1);
    never_smaller("a new buffer");
    ASSERT_EQ(set_capture_direction(live.adapter(), capture_direction::in), 1);
    never_smaller("a direction");
    ASSERT_EQ(PacketSetHwFilter(live.adapter(), 0x1), 1);
    never_smaller("a mode");
    ASSERT_EQ(PacketSetReadTimeout(live.adapter(), 50), 1);
    never_smaller("a read timeout");
    EXPECT_GT(before.bs_drop, 0u) << "the ring never overflowed";
    ASSERT_TRUE(live.install(own_port()));
    const bpf_stat at_filter = stats();
    EXPECT_EQ(receive_for(1000ms), 0u);
    EXPECT_GT(noise.stop(), 1000u) << "the flood did not flow";
    never_smaller("a filter that matches nothing");
    const auto cpus = static_cast<std::uint32_t>(std::max(::sysconf(_SC_NPROCESSORS_CONF), 1L));
    EXPECT_LE(before.bs_recv - at_filter.bs_recv, cpus) << "counted after the filter";
}

// A second sender floods another port throughout: the counters are those of
// the matching flood alone, across every change.
TEST_F(LiveSetup, AFilterChangeDuringAFloodLosesNothingUncounted) {
    udp_pair other;
    udp_flood noise(other);
    ASSERT_TRUE(live.open_filtered("lo", 0x20, own_port()));
    ASSERT_TRUE(live.start());
    std::size_t captured = 0;
    std::uint64_t sent = 0;
    {
        udp_flood matching(ports);
        captured += receive_for(300ms);
        // The reader stops, so that the ring holds packets at the change and
        // overflows (4 MiB hold some 12000 of these datagrams).
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(live.install("udp and " + own_port()));
        captured += receive_for(300ms);
        ASSERT_EQ(PacketSetHwFilter(live.adapter(), 0x1), 1);
        captured += receive_for(300ms);
        sent = matching.stop();
    }
    captured += live.receive(SIZE_MAX, 3).size();
    const bpf_stat counted = stats();
    EXPECT_GT(sent, 1000u);
    EXPECT_EQ(counted.bs_recv, sent) << "every datagram sent was counted";
    EXPECT_EQ(captured + counted.bs_drop, sent) << captured << " captured";
    EXPECT_GT(counted.bs_drop, 0u) << "the ring overflowed while the reader stopped";
}

// A new buffer takes a new socket, which takes the traffic from the old one at
// one instant: no datagram is counted twice and none is lost. The new socket
// judges by the filter from the start: the flood of a second sender to
// another port is never counted.
TEST_F(LiveSetup, ABufferChangeDuringAFloodLosesNothingUncounted) {
    udp_pair other;
    udp_flood noise(other);
    ASSERT_TRUE(live.open_filtered("lo", 0x20, own_port()));
    ASSERT_TRUE(live.start());
    std::size_t captured = 0;
    std::uint64_t sent = 0;
    {
        udp_flood matching(ports);
        captured += receive_for(300ms);
        std::this_thread::sleep_for(200ms);  // the reader stops: the ring overflows
        ASSERT_EQ(PacketSetBuff(live.adapter(), testing::new_ring_buffer_size), 1);
        captured += receive_for(300ms);
        sent = matching.stop();
    }
    captured += live.receive(SIZE_MAX, 3).size();
    const bpf_stat counted = stats();
    EXPECT_GT(sent, 1000u);
    EXPECT_EQ(counted.bs_recv, sent) << "every datagram sent was counted once";
    EXPECT_EQ(captured + counted.bs_drop, counted.bs_recv) << captured << " captured";
    EXPECT_GT(counted.bs_drop, 0u) << "the ring overflowed while the reader stopped";
}

// 100-byte datagrams at about 100 per second for 2 s while nobody reads: the
// default buffer on loopback (8 blocks of 512 KiB), each block retired after
// the read timeout of 1000 ms at the earliest, holds all of them.
TEST_F(LiveSetup, AStoppedReaderLosesNothingAtALowRate) {
    ASSERT_TRUE(live.open("lo", 0x20, 1000));
    ASSERT_TRUE(live.install(own_port()));
    ASSERT_TRUE(live.start());
    for (std::uint32_t i = 0; i < 200; ++i) {
        ASSERT_TRUE(ports.send(numbered_payload(i, 100)));
        std::this_thread::sleep_for(10ms);
    }
    ports.drain();
    const auto records = live.receive(200, 3);
    EXPECT_EQ(records.size(), 200u);
    const bpf_stat counted = stats();
    EXPECT_EQ(counted.bs_recv, 200u);
    EXPECT_EQ(counted.bs_drop, 0u);
}

TEST_F(LiveSetup, ANegativeTimeoutNeverWaits) {
    ASSERT_TRUE(live.open("lo", 0x20, 200));
    ASSERT_TRUE(live.install(own_port()));
    ASSERT_EQ(PacketSetReadTimeout(live.adapter(), -1), 1);
    // An idle receive that may wait, and the first one, give 0 bytes at once.
    ASSERT_EQ(PacketReceivePacket(live.adapter(), live.packet(), 1), 1);
    EXPECT_EQ(live.packet()->received_bytes, 0u);
    ASSERT_EQ(PacketReceivePacket(live.adapter(), live.packet(), 1), 1);
    EXPECT_EQ(live.packet()->received_bytes, 0u);

    for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(ports.send(numbered_payload(i, 50)));
    ports.drain();
    std::size_t records = 0;
    int empty = 0;
    for (int tries = 0; records < 3 && tries < 400; ++tries) {
        const auto got = live.receive_once().size();
        if (got == 0) ++empty;
        records += got;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(records, 3u) << "the data is still delivered";
    EXPECT_GT(empty, 0) << "receives came back empty while the block was not retired";
}

// In a child, whose standard streams may close: every socket the driver makes
// lands on the lowest free descriptor, and must not stay there.
TEST_F(LiveSetup, NoSocketOnAStandardStreamsDescriptor) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);  // a child that hangs ends, so the suite does not
        ::close(0);
        ::close(1);
        ::close(2);
        char names[1000];
        std::uint32_t length = 500;
        if (!PacketGetAdapterNames(names, &length)) ::_exit(3);
        ADAPTER* adapter = PacketOpenAdapter("lo");
        if (adapter == nullptr) ::_exit(4);
        const int fd = linux_driver::socket_fd(*adapter);
        if (fd <= 2) ::_exit(5);
        if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ::_exit(6);
        PACKET* packet = PacketAllocatePacket();
        unsigned char buffer[4096];
        PacketInitPacket(packet, buffer, sizeof buffer);
        if (!PacketSetHwFilter(adapter, 0x20) || !PacketReceivePacket(adapter, packet, 0)) {
            ::_exit(7);
        }
        for (int low = 0; low <= 2; ++low) {
            if (::fcntl(low, F_GETFD) != -1) ::_exit(8);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3-4: refused, 5: a socket on 0-2, 6: no close-on-exec, "
                                         "7: refused, 8: a descriptor 0-2 was taken";
}

TEST_F(LiveSetup, ALinkDownIsIdleAndTheCaptureGoesOnWhenItIsUp) {
    ASSERT_TRUE(live.open("lo", 0x20, 200));
    ASSERT_TRUE(live.install(own_port()));
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(ports.send(numbered_payload(1, 30)));
    EXPECT_EQ(live.receive(1).size(), 1u);

    ASSERT_EQ(testing::run_command("ip link set lo down"), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(PacketReceivePacket(live.adapter(), live.packet(), 1), 1)
            << "a receive on a link that is down";
        EXPECT_EQ(live.packet()->received_bytes, 0u);
    }
    ASSERT_EQ(testing::run_command("ip link set lo up"), 0);
    ASSERT_TRUE(ports.send(numbered_payload(2, 30)));
    ASSERT_TRUE(ports.send(numbered_payload(3, 30)));
    EXPECT_EQ(live.receive(2).size(), 2u) << "the capture goes on once the link is up";
    const bpf_stat counted = stats();
    EXPECT_EQ(counted.bs_recv, 3u);
    EXPECT_EQ(counted.bs_drop, 0u);
}

// The kernel doubles nothing past its limits: at the largest MTU the blocks
// hold the largest snapshot length, and the capture works.
TEST_F(LiveSetup, TheLargestMtuGivesAWorkingCapture) {
    ASSERT_EQ(testing::run_command("ip link set lo mtu 2147483647"), 0);
    ASSERT_TRUE(live.open("lo", 0x20, 100));
    ASSERT_TRUE(live.install(own_port()));
    ASSERT_TRUE(live.start());
    for (std::uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(ports.send(numbered_payload(i, 1400)));
    ports.drain();
    const auto records = live.receive(20);
    ASSERT_EQ(records.size(), 20u);
    EXPECT_EQ(records[19].caplen, testing::udp_headers + 1400);
    ASSERT_EQ(PacketSetBuff(live.adapter(), 8 << 20), 1);
    ASSERT_TRUE(ports.send(numbered_payload(20, 1400)));
    EXPECT_EQ(live.receive(1).size(), 1u);
}

// The kernel keeps the retire timeout in 16 bits: 65536 ms would become 0,
// a block per packet, handed over at once. Held at 65535, the block waits;
// full, it comes.
TEST_F(LiveSetup, AReadTimeoutPastSixteenBitsKeepsTheBlocksWaiting) {
    ASSERT_TRUE(live.open("lo", 0x20, 65536));
    ASSERT_TRUE(live.install(own_port()));
    ASSERT_EQ(PacketSetReadTimeout(live.adapter(), -1), 1);
    ASSERT_TRUE(live.start());
    for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(ports.send(numbered_payload(i, 100)));
    ports.drain();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(live.receive_once().empty()) << "a block was retired early";
    // Loopback's blocks hold 512 KiB: about 340 datagrams of 1400 bytes.
    for (std::uint32_t i = 3; i < 400; ++i) ASSERT_TRUE(ports.send(numbered_payload(i, 1400)));
    ports.drain();
    std::size_t records = 0;
    for (int tries = 0; tries < 100 && records < 80; ++tries) {
        records += live.receive_once().size();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(records, 80u) << "full blocks come at once";
}

}  // namespace
}  // namespace drivercap
