// The Linux driver on the real loopback interface, its operations called
// directly. Each test filters on a UDP port of its own, so tests running at
// the same time do not see each other's datagrams.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "packet_driver/packet_driver.h"
#include "tests/linux_driver/live_fixture.h"
#include "tests/support/traffic.h"

namespace drivercap {
namespace {

using testing::live_adapter;
using testing::numbered_payload;
using testing::record;
using testing::udp_headers;
using testing::udp_pair;

class LiveLoopback : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::is_root()) GTEST_SKIP() << "needs root (CAP_NET_RAW) to capture";
        ASSERT_NE(ports.port(), 0);
    }

    std::string own_port() const { return "udp dst port " + std::to_string(ports.port()); }

    // Sends `count` numbered datagrams of the given sizes, in turn, after a
    // first receive that finds the ring empty.
    void send(std::uint32_t first, std::uint32_t count, const std::vector<std::size_t>& sizes) {
        ASSERT_TRUE(live.start());
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_TRUE(ports.send(numbered_payload(first + i, sizes[i % sizes.size()])));
        }
        ports.drain();
    }

    // Checks that `records` are the datagrams `first`..`first + count - 1`, whole.
    static void expect_datagrams(const std::vector<record>& records, std::uint32_t first,
                                 std::uint32_t count, const std::vector<std::size_t>& sizes) {
        ASSERT_EQ(records.size(), count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto payload = numbered_payload(first + i, sizes[i % sizes.size()]);
            const record& r = records[i];
            ASSERT_EQ(r.wirelen, udp_headers + payload.size()) << "datagram " << i;
            ASSERT_EQ(r.caplen, r.wirelen) << "datagram " << i;
            ASSERT_TRUE(std::equal(payload.begin(), payload.end(), r.data.begin() + udp_headers))
                << "payload of datagram " << i;
        }
    }

    // The number numbered_payload put at the start of the datagram.
    static std::uint32_t sequence_of(const record& r) {
        const std::uint8_t* p = r.data.data() + udp_headers;
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               p[3];
    }

    udp_pair ports;
    live_adapter live;
};

TEST_F(LiveLoopback, OpenRefusesWhatIsNoInterfaceAndLeavesNothingOpen) {
    const int before = testing::open_descriptor_count();
    for (const char* name : {"dc-no-such-if", "", "a-name-longer-than-ifnamsiz", "lo "}) {
        EXPECT_EQ(PacketOpenAdapter(name), nullptr) << '"' << name << '"';
    }
    EXPECT_EQ(PacketOpenAdapter(nullptr), nullptr);
    EXPECT_EQ(testing::open_descriptor_count(), before);

    ADAPTER* adapter = PacketOpenAdapter("lo");
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(PacketSetHwFilter(adapter, 0x20), 1);
    EXPECT_EQ(PacketSetBuff(adapter, testing::new_ring_buffer_size), 1);
    PacketCloseAdapter(adapter);
    EXPECT_EQ(testing::open_descriptor_count(), before) << "close releases the socket";
}

TEST_F(LiveLoopback, OpenWithoutTheRightToCaptureGivesNull) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // nobody/nogroup: no CAP_NET_RAW once the user ids leave root.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int before = testing::open_descriptor_count();
        ADAPTER* adapter = PacketOpenAdapter("lo");
        ::_exit(adapter == nullptr && testing::open_descriptor_count() == before ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the open did not give null, or left something open";
}

TEST_F(LiveLoopback, EachDatagramArrivesOnceWholeInEitherMode) {
    const std::vector<std::size_t> sizes = {1, 18, 64, 333, 1400, 8000};
    for (const std::uint32_t mode : {0x20u, 0x1u}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        ASSERT_TRUE(live.open("lo", mode));
        ASSERT_TRUE(live.install(own_port()));
        timeval before{};
        ::gettimeofday(&before, nullptr);
        send(mode * 100, 24, sizes);
        timeval after{};
        ::gettimeofday(&after, nullptr);
        // More than were sent are asked for: a copy delivered twice would show.
        const auto records = live.receive(25, 3);
        expect_datagrams(records, mode * 100, 24, sizes);
        // Kernel timestamps, in microseconds, within the sending (10 ms of slack).
        const auto microseconds = [](std::int64_t s, std::int64_t us) { return s * 1000000 + us; };
        for (const record& r : records) {
            const std::int64_t at = microseconds(r.seconds, r.microseconds);
            EXPECT_GE(at, microseconds(before.tv_sec, before.tv_usec) - 10000);
            EXPECT_LE(at, microseconds(after.tv_sec, after.tv_usec) + 10000);
        }
        live.close();
    }
}

TEST_F(LiveLoopback, TheFiltersReturnValueCutsPackets) {
    ASSERT_TRUE(live.open("lo", 0x20));
    ASSERT_TRUE(live.install(own_port(), 60));
    send(0, 3, {500, 10, 60});
    const auto records = live.receive(3);
    ASSERT_EQ(records.size(), 3u);
    const std::uint32_t wire[] = {542, 52, 102};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].wirelen, wire[i]);
        EXPECT_EQ(records[i].caplen, std::min<std::uint32_t>(60, wire[i]));
    }
}

TEST_F(LiveLoopback, ASmallBufferIsNeverOverrunAndNothingIsLost) {
    // 301 bytes with 64 guard bytes on either side: records are whole, and a
    // packet that does not fit waits for the next receive.
    constexpr std::size_t guard = 64;
    constexpr std::uint32_t length = 301;
    std::vector<std::uint8_t> area(length + 2 * guard, 0xA5);
    ASSERT_TRUE(live.open("lo", 0x20));
    PacketInitPacket(live.packet(), area.data() + guard, length);
    ASSERT_TRUE(live.install(own_port()));
    const std::vector<std::size_t> sizes = {100, 150, 200, 238, 7};
    send(0, 40, sizes);
    ASSERT_TRUE(ports.send(numbered_payload(40, 1000)));  // larger than the whole buffer

    std::vector<record> all;
    for (int idle = 0; all.size() < 41 && idle < 5;) {
        ASSERT_EQ(PacketReceivePacket(live.adapter(), live.packet(), 1), 1);
        const std::uint32_t received = live.packet()->received_bytes;
        ASSERT_LE(received, 300u);
        auto records = testing::parse_block(area.data() + guard, received);
        idle = records.empty() ? idle + 1 : 0;
        for (auto& r : records) all.push_back(std::move(r));
    }
    EXPECT_TRUE(std::all_of(area.begin(), area.begin() + guard, [](auto b) { return b == 0xA5; }));
    EXPECT_TRUE(std::all_of(area.end() - guard, area.end(), [](auto b) { return b == 0xA5; }));
    ASSERT_EQ(all.size(), 41u);
    all.pop_back();
    expect_datagrams(all, 0, 40, sizes);
}

TEST_F(LiveLoopback, APacketLargerThanTheBufferIsCutToIt) {
    ASSERT_TRUE(live.open("lo", 0x20, 200, 128));
    ASSERT_TRUE(live.install(own_port()));
    send(7, 1, {1000});
    const auto records = live.receive(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caplen, 108u);
    EXPECT_EQ(records[0].wirelen, udp_headers + 1000);
    const auto payload = numbered_payload(7, 1000);
    EXPECT_TRUE(
        std::equal(records[0].data.begin() + udp_headers, records[0].data.end(), payload.begin()));
}

TEST_F(LiveLoopback, ATimeoutGivesAnEmptyBlock) {
    ASSERT_TRUE(live.open("lo", 0x20, 200));
    ASSERT_TRUE(live.install(own_port()));  // nothing is sent to it
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(PacketReceivePacket(live.adapter(), live.packet(), 1), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(live.packet()->received_bytes, 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(190)) << "a receive waits for its timeout";

    // A receive that must not wait comes back empty as well.
    ASSERT_EQ(PacketReceivePacket(live.adapter(), live.packet(), 0), 1);
    EXPECT_EQ(live.packet()->received_bytes, 0u);
}

TEST_F(LiveLoopback, ATimeoutOfZeroWaitsUntilDataArrives) {
    ASSERT_TRUE(live.open("lo", 0x20, 0));
    ASSERT_TRUE(live.install(own_port()));
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ports.send(numbered_payload(1, 10));
    });
    const auto start = std::chrono::steady_clock::now();
    const auto records = live.receive_once();
    const auto waited = std::chrono::steady_clock::now() - start;
    late.join();
    ASSERT_EQ(records.size(), 1u) << "the receive came back without the datagram";
    EXPECT_GE(waited, std::chrono::milliseconds(250));
}

TEST_F(LiveLoopback, ModeZeroDeliversNothingAndOtherModesAreRefused) {
    ASSERT_TRUE(live.open_filtered("lo", 0x20, own_port()));
    send(0, 2, {20});
    expect_datagrams(live.receive(2), 0, 2, {20});
    send(2, 1, {20});  // still in the ring when the mode changes
    ASSERT_EQ(PacketSetHwFilter(live.adapter(), 0), 1);
    send(3, 5, {20});
    EXPECT_TRUE(live.receive(1, 2).empty()) << "mode 0 delivered a packet";
    bpf_stat stats{};
    ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
    EXPECT_EQ(stats.bs_recv, 3u) << "packets the mode excludes are not counted; the one held "
                                    "at the change, which mode 0 judged away, was counted as "
                                    "it came";
    EXPECT_EQ(stats.bs_drop, 0u);

    for (const std::uint32_t mode : {0x2u, 0x8u, 0x21u, 0xFFFFFFFFu}) {
        EXPECT_EQ(PacketSetHwFilter(live.adapter(), mode), 0) << mode;
    }
    ASSERT_EQ(PacketSetHwFilter(live.adapter(), 0x1), 1);
    send(8, 2, {20});
    expect_datagrams(live.receive(3, 2), 8, 2, {20});
}

// The packets that wait when a program comes are judged by it, and cut to
// its return value as the kernel cuts those that come after.
TEST_F(LiveLoopback, AProgramSetWhilePacketsWaitCutsThemToItsReturnValue) {
    ASSERT_TRUE(live.open_filtered("lo", 0x20, own_port()));
    send(0, 3, {200});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(live.install(own_port(), 60));
    send(3, 2, {200});
    const auto records = live.receive(5);
    ASSERT_EQ(records.size(), 5u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].caplen, 60u) << "packet " << i;
        EXPECT_EQ(records[i].wirelen, udp_headers + 200) << "packet " << i;
        EXPECT_EQ(sequence_of(records[i]), i) << "in the order sent";
    }
    bpf_stat stats{};
    ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
    EXPECT_EQ(stats.bs_recv, 5u);
    EXPECT_EQ(stats.bs_drop, 0u);
}

// The filter goes in before the mode, so that other tests' traffic on
// loopback is never counted.
TEST_F(LiveLoopback, CountersAreCumulativeSinceOpen) {
    ASSERT_TRUE(live.open_filtered("lo", 0x20, own_port()));
    bpf_stat stats{};
    send(0, 5, {50});
    EXPECT_EQ(live.receive(5).size(), 5u);
    ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
    EXPECT_EQ(stats.bs_recv, 5u);
    EXPECT_EQ(stats.bs_drop, 0u);

    send(5, 3, {50});
    EXPECT_EQ(live.receive(3).size(), 3u);
    ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
    EXPECT_EQ(stats.bs_recv, 8u) << "the kernel's reset on read must not show";

    // A new buffer is a new socket; the counters carry over.
    ASSERT_EQ(PacketSetBuff(live.adapter(), testing::new_ring_buffer_size), 1);
    send(8, 2, {50});
    EXPECT_EQ(live.receive(2).size(), 2u);
    ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
    EXPECT_EQ(stats.bs_recv, 10u);
    ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
    EXPECT_EQ(stats.bs_recv, 10u);
}

TEST_F(LiveLoopback, AFullRingDropsAndCountsTheDrops) {
    ASSERT_TRUE(live.open_filtered("lo", 0x20, own_port()));
    // The smallest ring: eight blocks of 512 KiB, some 3700 of these frames.
    ASSERT_EQ(PacketSetBuff(live.adapter(), 1), 1);
    constexpr std::uint32_t sent = 8000;
    send(0, sent, {1000});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bpf_stat stats{};
    ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
    EXPECT_LE(stats.bs_recv, sent);
    EXPECT_GT(stats.bs_drop, 0u);
    const auto records = live.receive(sent);
    EXPECT_EQ(records.size() + stats.bs_drop, stats.bs_recv)
        << "received counts every packet the filter passed, delivered or dropped";
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_LT(sequence_of(records[i - 1]), sequence_of(records[i])) << "in the order sent";
    }
}

TEST_F(LiveLoopback, SetBuffRefusesNonPositiveSizesAndChangesNothing) {
    ASSERT_TRUE(live.open("lo", 0x20));
    ASSERT_TRUE(live.install(own_port()));
    for (const int size : {0, -1, INT_MIN}) EXPECT_EQ(PacketSetBuff(live.adapter(), size), 0);
    send(0, 3, {100});
    expect_datagrams(live.receive(3), 0, 3, {100});
    ASSERT_EQ(PacketSetBuff(live.adapter(), testing::new_ring_buffer_size), 1);
    send(3, 3, {100});
    expect_datagrams(live.receive(3), 3, 3, {100});
}

// The kernel grants the ring, then refuses to map it in a process held to
// little address space. The buffer is refused, and the adapter keeps its old
// socket with its filter; a pcap_open_live whose ring is refused fails, as the
// driver buffer is refused. In a child, so that the limit binds nobody else.
TEST_F(LiveLoopback, SetBuffRefusedByTheKernelChangesNothing) {
    ASSERT_TRUE(live.open("lo", 0x20));
    ASSERT_TRUE(live.install(own_port()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);  // a child that hangs ends, so the suite does not
        const auto limit_address_space = [](rlim_t headroom) {
            long kilobytes = 0;
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("VmSize:", 0) == 0) kilobytes = std::stol(line.substr(7));
            }
            const rlim_t limit = static_cast<rlim_t>(kilobytes) * 1024 + headroom;
            const rlimit address_space{limit, limit};
            return kilobytes != 0 && ::setrlimit(RLIMIT_AS, &address_space) == 0;
        };
        if (!limit_address_space(64 << 20)) ::_exit(3);
        if (PacketSetBuff(live.adapter(), 256 << 20) != 0) ::_exit(4);
        ports.send(numbered_payload(9, 77));
        if (!PacketReceivePacket(live.adapter(), live.packet(), 1)) ::_exit(5);
        const auto* block = static_cast<const std::uint8_t*>(live.packet()->buffer);
        std::uint32_t caplen = 0;
        std::memcpy(&caplen, block + 8, 4);
        if (live.packet()->received_bytes < 20 || caplen != udp_headers + 77) ::_exit(6);

        // Room for the default ring but not for a larger one.
        ADAPTER* fresh = PacketOpenAdapter("lo");
        if (fresh == nullptr || PacketSetBuff(fresh, 256 << 20) != 0) ::_exit(7);
        // Room for a handle's buffer but not for the default ring: the open
        // fails, and says why.
        char error[PCAP_ERRBUF_SIZE] = "";
        if (!limit_address_space(320 << 10)) ::_exit(3);
        if (drivercap::pcap_open_live("lo", 65535, 1, 100, error) != nullptr) ::_exit(8);
        if (std::string(error) != "pcap_open_live(): couldn't alloc packet buffer") ::_exit(9);
        ADAPTER* ringless = PacketOpenAdapter("lo");
        if (ringless == nullptr || PacketSetBuff(ringless, default_driver_buffer_size) != 0 ||
            PacketReceivePacket(ringless, live.packet(), 0) != 0) {
            ::_exit(10);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "3: no limit set, 4: the buffer was granted, 5-6: the old socket was lost, "
           "7: the default ring was refused or a larger one granted, 8-9: pcap_open_live "
           "without a ring succeeded or said something else, 10: an adapter without a ring "
           "took a buffer or received";
}

// A program that is no valid program is refused, whether the kernel or
// libpcap's interpreter would find the fault; one the kernel refuses only for
// its length is valid, and taken (see the veth tests).
TEST_F(LiveLoopback, AnInvalidProgramIsRefusedAndTheOldOneStays) {
    ASSERT_TRUE(live.open("lo", 0x20));
    ASSERT_TRUE(live.install(own_port()));
    struct row {
        const char* fault;
        std::vector<::bpf_insn> instructions;
    };
    const row rows[] = {
        {"no return at the end", {BPF_STMT(BPF_LD | BPF_IMM, 1)}},
        {"a jump past the end",
         {BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 5, 0), BPF_STMT(BPF_RET | BPF_K, 0)}},
        {"division by a constant zero",
         {BPF_STMT(BPF_ALU | BPF_DIV | BPF_K, 0), BPF_STMT(BPF_RET | BPF_K, 0)}},
        {"an unknown instruction", {{0xFFFF, 0, 0, 0}, BPF_STMT(BPF_RET | BPF_K, 0)}},
        {"scratch memory read before written",
         {BPF_STMT(BPF_LD | BPF_MEM, 3), BPF_STMT(BPF_RET | BPF_A, 0)}},
        {"a load of a scratch word on one path only",
         {BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1), BPF_STMT(BPF_ST, 2),
          BPF_STMT(BPF_LD | BPF_MEM, 2), BPF_STMT(BPF_RET | BPF_A, 0)}},
        {"an unknown jump", {{BPF_JMP | 0x70, 0, 0, 0}, BPF_STMT(BPF_RET | BPF_K, 0)}},
    };
    for (const row& r : rows) {
        std::vector<::bpf_insn> copy = r.instructions;
        ::bpf_program program{static_cast<unsigned>(copy.size()), copy.data()};
        EXPECT_EQ(PacketSetBpf(live.adapter(), &program), 0) << r.fault;
    }
    ::bpf_program empty{0, nullptr};
    EXPECT_EQ(PacketSetBpf(live.adapter(), &empty), 0);
    EXPECT_EQ(PacketSetBpf(live.adapter(), nullptr), 0);

    udp_pair other;
    ASSERT_TRUE(live.start());
    other.send(numbered_payload(99, 30));
    send(0, 2, {30});
    expect_datagrams(live.receive(3, 2), 0, 2, {30});
}

TEST_F(LiveLoopback, NetTypeOfLoopback) {
    ASSERT_TRUE(live.open("lo", 0x20));
    net_type type{99, 99};
    ASSERT_EQ(PacketGetNetType(live.adapter(), &type), 1);
    EXPECT_EQ(type.medium, ndis_medium_loopback);
    EXPECT_EQ(type.speed, 0u) << "the kernel knows no speed for loopback";
}

TEST_F(LiveLoopback, NullArgumentsAreRefused) {
    ASSERT_TRUE(live.open("lo", 0x20));
    bpf_stat stats{};
    net_type type{};
    EXPECT_EQ(PacketSetHwFilter(nullptr, 0x20), 0);
    EXPECT_EQ(PacketGetNetType(nullptr, &type), 0);
    EXPECT_EQ(PacketSetBuff(nullptr, 1000), 0);
    EXPECT_EQ(PacketSetReadTimeout(nullptr, 10), 0);
    EXPECT_EQ(PacketGetStats(nullptr, &stats), 0);
    EXPECT_EQ(PacketReceivePacket(nullptr, live.packet(), 1), 0);
    EXPECT_EQ(PacketReceivePacket(live.adapter(), nullptr, 1), 0);
    PACKET* bare = PacketAllocatePacket();
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(PacketReceivePacket(live.adapter(), bare, 1), 0) << "no buffer tied";
    std::uint8_t tiny[19];
    PacketInitPacket(bare, tiny, sizeof tiny);
    EXPECT_EQ(PacketReceivePacket(live.adapter(), bare, 1), 0) << "no room for a record header";
    PacketFreePacket(bare);
    PacketFreePacket(nullptr);
    PacketCloseAdapter(nullptr);
}

}  // namespace
}  // namespace drivercap
