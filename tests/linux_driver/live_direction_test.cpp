// The Linux driver's capture direction on a veth pair in a network namespace
// of the test's own, beside the installed libpcap on the same interface with
// pcap_setdirection: each direction with each receive mode, chosen before the
// traffic or while it waits in the ring.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packet_driver/packet_driver.h"
#include "tests/linux_driver/libpcap_control.h"
#include "tests/linux_driver/live_fixture.h"
#include "tests/support/traffic.h"

namespace drivercap {
namespace {

using testing::ethernet_frame;
using testing::veth_namespace;

// What the capture on vB sees, told apart by the frames' sizes.
enum class kind {
    to_host,       // from vA to vB's own address: PACKET_HOST
    broadcast,     // from vA to everyone
    to_nobody,     // from vA to an address nobody has: PACKET_OTHERHOST
    sent_by_host,  // from vB, by a socket of neither capture: PACKET_OUTGOING
    own_send,      // from vB, by the capturing handle itself
    other_send,    // from vB, by the other capture's handle
};

const char* kind_name(kind k) {
    switch (k) {
        case kind::to_host:
            return "to the host";
        case kind::broadcast:
            return "broadcast";
        case kind::to_nobody:
            return "to nobody";
        case kind::sent_by_host:
            return "sent by the host";
        case kind::own_send:
            return "the capture's own send";
        case kind::other_send:
            return "the other capture's send";
    }
    return "?";
}

using kinds = std::map<kind, int>;

std::string describe(const kinds& counted) {
    std::string text = "{";
    for (const auto& [k, count] : counted) {
        text += std::string(" ") + kind_name(k) + ": " + std::to_string(count);
    }
    return text + " }";
}

constexpr std::size_t to_host_size = 444;
constexpr std::size_t broadcast_size = 222;
constexpr std::size_t to_nobody_size = 333;
constexpr std::size_t sent_by_host_size = 555;
constexpr std::size_t driver_send_size = 666;   // sent by the driver's adapter
constexpr std::size_t libpcap_send_size = 777;  // sent by libpcap's handle
constexpr int frames_of_each = 3;

// The kind of a captured frame for the capture that made it: the driver's own
// sends are its own, libpcap's the other's, and the other way round.
std::optional<kind> kind_of(std::size_t size, bool driver) {
    switch (size) {
        case to_host_size:
            return kind::to_host;
        case broadcast_size:
            return kind::broadcast;
        case to_nobody_size:
            return kind::to_nobody;
        case sent_by_host_size:
            return kind::sent_by_host;
        case driver_send_size:
            return driver ? kind::own_send : kind::other_send;
        case libpcap_send_size:
            return driver ? kind::other_send : kind::own_send;
        default:
            return std::nullopt;
    }
}

// libpcap on vB, the control, with the test's EtherType as its filter.
class libpcap_control {
  public:
    bool open(bool promiscuous) { return capture_.open("vB", "ether proto 0x88b5", promiscuous); }
    bool set_direction(capture_direction direction) {
        return ::pcap_setdirection(capture_.handle(), static_cast<pcap_direction_t>(direction)) ==
               0;
    }
    bool send(const std::vector<std::uint8_t>& frame) {
        return ::pcap_inject(capture_.handle(), frame.data(), frame.size()) ==
               static_cast<int>(frame.size());
    }
    kinds read_for(std::chrono::milliseconds span) {
        kinds counted;
        for (const auto& frame : capture_.read_for(span)) {
            if (const auto k = kind_of(frame.size(), false)) ++counted[*k];
        }
        return counted;
    }

  private:
    testing::libpcap_capture capture_;
};

class LiveDirection : public testing::veth_test {
  protected:
    // Sends `frames_of_each` frames of every kind: from vA, from a socket
    // of vB, from the driver's adapter and from libpcap's handle.
    void send_every_kind(libpcap_control& control) {
        static constexpr std::uint8_t everyone[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        std::vector<std::vector<std::uint8_t>> from_a, from_b;
        for (std::uint8_t i = 0; i < frames_of_each; ++i) {
            from_a.push_back(ethernet_frame(veth_namespace::mac_b, to_host_size, i));
            from_a.push_back(ethernet_frame(everyone, broadcast_size, i));
            from_a.push_back(ethernet_frame(veth_namespace::mac_foreign, to_nobody_size, i));
            from_b.push_back(ethernet_frame(veth_namespace::mac_a, sent_by_host_size, i));
        }
        ASSERT_TRUE(testing::send_frames("vA", from_a));
        ASSERT_TRUE(testing::send_frames("vB", from_b));
        PACKET* sending = PacketAllocatePacket();
        ASSERT_NE(sending, nullptr);
        for (std::uint8_t i = 0; i < frames_of_each; ++i) {
            std::vector<std::uint8_t> frame =
                ethernet_frame(veth_namespace::mac_a, driver_send_size, i);
            PacketInitPacket(sending, frame.data(), static_cast<std::uint32_t>(frame.size()));
            EXPECT_EQ(PacketSendPacket(live.adapter(), sending, 1), 1);
            EXPECT_TRUE(control.send(ethernet_frame(veth_namespace::mac_a, libpcap_send_size, i)));
        }
        PacketFreePacket(sending);
    }

    kinds driver_captured() {
        kinds counted;
        for (const auto& r : live.receive(100, 2)) {
            const auto k = kind_of(r.wirelen, true);
            if (!k) continue;
            ++counted[*k];
            // Each record carries its direction for the backend's judge.
            const bool out = *k == kind::sent_by_host || *k == kind::other_send;
            EXPECT_EQ(r.direction, out ? record_direction_out : record_direction_in)
                << kind_name(*k);
        }
        return counted;
    }
};

struct direction_row {
    const char* name;
    std::uint32_t mode;
    capture_direction before;  // chosen before the traffic
    // Chosen in this order after the frames were sent, while they wait.
    std::vector<capture_direction> while_waiting;
    kinds expected;
    bool new_buffer = false;  // a new buffer (a new socket) before the traffic
};

// What the direction chosen before the traffic takes of `all`.
kinds before_kinds(capture_direction direction, const kinds& all) {
    kinds taken = all;
    if (direction == capture_direction::in) {
        std::erase_if(taken, [](const auto& e) {
            return e.first == kind::sent_by_host || e.first == kind::other_send;
        });
    } else if (direction == capture_direction::out) {
        std::erase_if(taken, [](const auto& e) {
            return e.first != kind::sent_by_host && e.first != kind::other_send;
        });
    }
    return taken;
}

// A packet is taken when the mode and the direction both let it through: out
// is what the host sends (PACKET_OUTGOING), in everything else. Neither
// capture sees what its own handle sends. A change while packets wait judges
// them again, but brings back none that the direction before refused.
TEST_F(LiveDirection, EachDirectionWithEachModeTakesWhatLibpcapTakes) {
    using enum kind;
    using enum capture_direction;
    const int n = frames_of_each;
    const kinds incoming = {{to_host, n}, {broadcast, n}, {to_nobody, n}};
    const kinds outgoing = {{sent_by_host, n}, {other_send, n}};
    kinds all = incoming;
    all.insert(outgoing.begin(), outgoing.end());
    const direction_row rows[] = {
        {"promiscuous, both", 0x20, both, {}, all},
        {"promiscuous, in", 0x20, in, {}, incoming},
        {"promiscuous, out", 0x20, out, {}, outgoing},
        {"directed, both", 0x1, both, {}, all},
        {"directed, in", 0x1, in, {}, incoming},
        {"directed, out", 0x1, out, {}, outgoing},
        {"nothing, both", 0x0, both, {}, {}},
        {"nothing, in", 0x0, in, {}, {}},
        {"nothing, out", 0x0, out, {}, {}},
        {"promiscuous, in while packets wait", 0x20, both, {in}, incoming},
        {"promiscuous, out while packets wait", 0x20, both, {out}, outgoing},
        {"promiscuous, in and both again while packets wait", 0x20, both, {in, both}, all},
        {"promiscuous, in then out while packets wait", 0x20, both, {in, out}, outgoing},
        {"promiscuous, out, then both while packets wait", 0x20, out, {both}, outgoing},
        {"directed, out while packets wait", 0x1, both, {out}, outgoing},
        {"promiscuous, out, then a new buffer", 0x20, out, {}, outgoing, true},
    };
    for (const direction_row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(live.open_filtered("vB", row.mode, "ether proto 0x88b5"));
        ASSERT_EQ(set_capture_direction(live.adapter(), row.before), 1);
        if (row.new_buffer) {
            ASSERT_EQ(PacketSetBuff(live.adapter(), testing::new_ring_buffer_size), 1);
        }
        ASSERT_TRUE(live.start());
        libpcap_control control;
        ASSERT_TRUE(control.open(row.mode != 0x1));
        ASSERT_TRUE(control.set_direction(row.before));
        send_every_kind(control);
        for (const capture_direction direction : row.while_waiting) {
            ASSERT_EQ(set_capture_direction(live.adapter(), direction), 1);
            ASSERT_TRUE(control.set_direction(direction));
        }

        const kinds ours = driver_captured();
        EXPECT_EQ(ours, row.expected) << "the driver took " << describe(ours);
        kinds theirs = control.read_for(std::chrono::milliseconds(300));
        // The directed mode takes what libpcap's non-promiscuous capture
        // takes; nothing takes nothing.
        if (row.mode == 0x0) theirs.clear();
        if (row.before == out && !row.while_waiting.empty()) {
            // libpcap judges the direction as it reads, so a wider one brings
            // back what the driver's kernel filter refused.
            std::erase_if(theirs, [&](const auto& e) { return !outgoing.contains(e.first); });
        }
        EXPECT_EQ(theirs, row.expected) << "libpcap, the control, took " << describe(theirs);

        // The counters are the kernel's: what a change judged away was
        // received when it came.
        bpf_stat stats{};
        ASSERT_EQ(PacketGetStats(live.adapter(), &stats), 1);
        int taken_before = 0;
        for (const auto& [k, count] : row.mode == 0x0 ? kinds{} : before_kinds(row.before, all)) {
            taken_before += count;
        }
        EXPECT_EQ(stats.bs_recv, static_cast<std::uint32_t>(taken_before));
        EXPECT_EQ(stats.bs_drop, 0u);
        live.close();
    }
}

// Each packet on lo is both sent and received, and the driver takes it once:
// every direction takes every packet, and no record names a direction, so
// that a new direction keeps every record held.
TEST(LiveDirectionLoopback, EveryDirectionTakesEachPacketOnce) {
    if (!testing::is_root()) GTEST_SKIP() << "needs the right to capture";
    for (const capture_direction direction :
         {capture_direction::in, capture_direction::out, capture_direction::both}) {
        SCOPED_TRACE(static_cast<int>(direction));
        testing::live_adapter live;
        ASSERT_TRUE(live.open_filtered("lo", 0x20, "ether proto 0x88b5"));
        ASSERT_EQ(set_capture_direction(live.adapter(), direction), 1);
        ASSERT_TRUE(live.start());
        std::vector<std::vector<std::uint8_t>> frames;
        for (std::uint8_t i = 0; i < 4; ++i) {
            frames.push_back(ethernet_frame(veth_namespace::mac_a, 100, i));
        }
        ASSERT_TRUE(testing::send_frames("lo", frames));
        const std::vector<testing::record> records = live.receive(100, 2);
        EXPECT_EQ(records.size(), frames.size());
        for (const testing::record& r : records) EXPECT_EQ(r.direction, record_direction_unknown);
    }
}

TEST(LiveDirectionRefusals, NoAdapterAndNoDirectionChangeNothing) {
    EXPECT_EQ(set_capture_direction(nullptr, capture_direction::in), 0);
    if (!testing::is_root()) GTEST_SKIP() << "needs the right to capture";
    testing::live_adapter live;
    ASSERT_TRUE(live.open("lo", 0x20));
    EXPECT_EQ(set_capture_direction(live.adapter(), static_cast<capture_direction>(3)), 0);
    EXPECT_EQ(set_capture_direction(live.adapter(), capture_direction::out), 1);
}

}  // namespace
}  // namespace drivercap
