// The Linux driver's pure choices: the ring's layout for a buffer size, the
// medium of a kernel hardware type, the speed in bits per second, and the
// frames a send takes on a link.
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <net/if_arp.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "packet_driver/linux/capture_socket.h"
#include "packet_driver/linux/net_type.h"
#include "packet_driver/linux/send.h"
#include "packet_driver/packet_driver.h"

namespace drivercap::linux_driver {
namespace {

TEST(RingGeometry, BlocksHoldAWholeFrameAndTheRingTheBuffer) {
    struct row {
        int size;
        int mtu;
        std::uint32_t block_size;
        std::uint32_t block_count;
    };
    const row rows[] = {
        // The default, at any MTU: 4 MiB, eight blocks of 512 KiB, which hold
        // a frame of 65535 bytes whole, so that an MTU raised to there during
        // the capture cuts nothing.
        {default_driver_buffer_size, 1500, 512 * 1024, 8},
        {default_driver_buffer_size, 65536, 512 * 1024, 8},
        {default_driver_buffer_size, 0, 512 * 1024, 8},
        {1, 1500, 512 * 1024, 8},  // never fewer than eight blocks
        {2 << 20, 1500, 512 * 1024, 8},
        {512 * 1024 * 8 + 1, 1500, 512 * 1024, 9},
        {8 << 20, 1500, 1024 * 1024, 8},        // blocks grow while 8 of them fit
        {(8 << 20) - 1, 1500, 512 * 1024, 16},  // one byte short of 8 blocks of 1 MiB
        {8 << 20, 9000, 1024 * 1024, 8},
        {64 << 20, 1500, 1024 * 1024, 64},    // up to 1 MiB blocks
        {INT_MAX, 65536, 1024 * 1024, 2048},  // no overflow on the way
        {default_driver_buffer_size, 200000, 512 * 1024, 8},
        // Frames beyond the largest snapshot length (262144) are cut by the
        // kernel: the blocks hold that much, whatever the MTU.
        {default_driver_buffer_size, 2000000, 512 * 1024, 8},
        {default_driver_buffer_size, INT_MAX - 255, 512 * 1024, 8},
        {default_driver_buffer_size, INT_MAX, 512 * 1024, 8},
        {16 << 20, INT_MAX, 1024 * 1024, 16},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.size << " bytes, MTU " << r.mtu);
        const ring_geometry g = ring_geometry_for(r.size, r.mtu, 4096);
        EXPECT_EQ(g.block_size, r.block_size);
        EXPECT_EQ(g.block_count, r.block_count);
    }
}

TEST(RingGeometry, BlocksRetireAfterTheReadTimeout) {
    const std::pair<int, std::uint32_t> rows[] = {
        {1000, 1000},
        {200, 200},
        {1, 1},
        {0, 1000},   // waits until data arrives: tcpdump's timeout
        {-1, 1000},  // never waits
        {INT_MIN, 1000},
        // The kernel keeps the timeout in 16 bits: 65536 would become 0 and
        // 70000 4464.
        {65535, 65535},
        {65536, 65535},
        {70000, 65535},
        {INT_MAX, 65535},
    };
    for (const auto& [timeout, retire] : rows) {
        EXPECT_EQ(retire_timeout_for(timeout), retire) << "read timeout " << timeout;
    }
}

TEST(NetType, MediumOfHardwareType) {
    const std::pair<unsigned, std::uint32_t> rows[] = {
        {ARPHRD_ETHER, ndis_medium_802_3}, {ARPHRD_LOOPBACK, ndis_medium_loopback},
        {ARPHRD_PPP, ndis_medium_wan},     {ARPHRD_NONE, ndis_medium_wan},
        {ARPHRD_RAWIP, ndis_medium_wan},   {ARPHRD_IEEE80211, ndis_medium_native_802_11},
        {ARPHRD_FDDI, ndis_medium_fddi},   {ARPHRD_INFINIBAND, ndis_medium_infiniband},
        {ARPHRD_SIT, ndis_medium_tunnel},  {0xFFF0, ndis_medium_802_3},
    };
    for (const auto& [type, medium] : rows) {
        EXPECT_EQ(medium_of_hardware_type(type), medium) << "hardware type " << type;
    }
}

TEST(NetType, SpeedInBitsPerSecond) {
    EXPECT_EQ(bits_per_second(10), 10000000u);
    EXPECT_EQ(bits_per_second(100), 100000000u);
    EXPECT_EQ(bits_per_second(1000), 1000000000u);
    EXPECT_EQ(bits_per_second(4294), 4294000000u);
    EXPECT_EQ(bits_per_second(10000), UINT32_MAX) << "beyond 32 bits is held at the top";
    EXPECT_EQ(bits_per_second(0), 0u);
    EXPECT_EQ(bits_per_second(static_cast<std::uint32_t>(SPEED_UNKNOWN)), 0u);
}

TEST(SendLink, TheHeaderOfEachHardwareType) {
    struct row {
        unsigned type;
        send_link link;
    };
    const row rows[] = {
        {ARPHRD_ETHER, {true, 14, true}},
        {ARPHRD_LOOPBACK, {true, 14, false}},
        {ARPHRD_NONE, {true, 0, false}},
        {ARPHRD_RAWIP, {true, 0, false}},
        {ARPHRD_IEEE80211_RADIOTAP, {}},  // a header the driver does not know
        {ARPHRD_PPP, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.type);
        const send_link link = send_link_of(r.type);
        EXPECT_EQ(link.known, r.link.known);
        EXPECT_EQ(link.header, r.link.header);
        EXPECT_EQ(link.vlan_allowance, r.link.vlan_allowance);
    }
}

TEST(SendLink, FramesAreJudgedByTheMtuAndTheHeader) {
    const send_link ethernet = send_link_of(ARPHRD_ETHER);
    const send_link loopback = send_link_of(ARPHRD_LOOPBACK);
    const send_link no_header = send_link_of(ARPHRD_NONE);
    const send_link unknown = send_link_of(ARPHRD_PPP);
    struct row {
        const char* what;
        const send_link& link;
        int mtu;
        std::size_t length;
        bool tagged;
        int refusal;
    };
    const row rows[] = {
        {"empty", ethernet, 1500, 0, false, EINVAL},
        {"empty, no header", no_header, 1500, 0, false, EINVAL},
        {"empty, unknown link", unknown, 1500, 0, false, EINVAL},
        {"one byte short of the header", ethernet, 1500, 13, false, EINVAL},
        {"the header alone", ethernet, 1500, 14, false, 0},
        {"the MTU and the header", ethernet, 1500, 1514, false, 0},
        {"one byte past them", ethernet, 1500, 1515, false, EMSGSIZE},
        {"tagged, with the tag's allowance", ethernet, 1500, 1518, true, 0},
        {"tagged, one byte past the allowance", ethernet, 1500, 1519, true, EMSGSIZE},
        {"loopback's largest", loopback, 65536, 65550, false, 0},
        {"loopback, one past", loopback, 65536, 65551, false, EMSGSIZE},
        {"loopback has no tag allowance", loopback, 65536, 65554, true, EMSGSIZE},
        {"no header: one byte", no_header, 1500, 1, false, 0},
        {"no header: the MTU", no_header, 1500, 1500, false, 0},
        {"no header: one past", no_header, 1500, 1501, false, EMSGSIZE},
        {"an unknown link leaves the lengths to the kernel", unknown, 1500, 70000, false, 0},
        {"a jumbo MTU", ethernet, 9000, 9014, false, 0},
        {"a jumbo MTU, one past", ethernet, 9000, 9015, false, EMSGSIZE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<unsigned char> frame(r.length, 0x5A);
        if (r.tagged) {
            frame[12] = 0x81;
            frame[13] = 0x00;
        }
        EXPECT_EQ(frame_refusal(frame.data(), frame.size(), r.link, r.mtu), r.refusal);
    }
}

}  // namespace
}  // namespace drivercap::linux_driver
