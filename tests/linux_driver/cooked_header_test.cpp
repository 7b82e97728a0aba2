// libpcap's cooked headers as the "any" adapter builds them from a frame's
// sockaddr_ll, byte for byte against the layouts of libpcap's <pcap/sll.h>.
#include "packet_driver/linux/cooked_header.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <pcap/pcap.h>
#include <pcap/sll.h>

#include <cstring>
#include <vector>

namespace drivercap::linux_driver {
namespace {

// An outgoing IPv4 packet of Ethernet interface 0x01020304, whose six
// address bytes are followed by two more in sll_addr: the header copies all
// eight, as libpcap does.
sockaddr_ll outgoing_ipv4() {
    sockaddr_ll from{};
    from.sll_family = AF_PACKET;
    from.sll_protocol = htons(0x0800);
    from.sll_ifindex = 0x01020304;
    from.sll_hatype = ARPHRD_ETHER;
    from.sll_pkttype = PACKET_OUTGOING;
    from.sll_halen = 6;
    const unsigned char address[8] = {0x02, 0xdc, 0x00, 0x00, 0x00, 0x0b, 0xAA, 0xBB};
    std::memcpy(from.sll_addr, address, sizeof address);
    return from;
}

std::vector<unsigned char> header_of(int link_type, const sockaddr_ll& from) {
    std::vector<unsigned char> out(cooked_header_length(link_type) + 4, 0xEE);
    write_cooked_header(out.data(), link_type, from);
    return out;
}

TEST(CookedHeader, LinuxSllIsTypesLengthAddressThenProtocol) {
    static_assert(sll_header_length == SLL_HDR_LEN && cooked_address_length == SLL_ADDRLEN);
    const std::vector<unsigned char> expected = {
        0x00, 0x04,                                      // packet type: outgoing
        0x00, 0x01,                                      // ARPHRD_ETHER
        0x00, 0x06,                                      // address length
        0x02, 0xdc, 0x00, 0x00, 0x00, 0x0b, 0xAA, 0xBB,  // eight address bytes
        0x08, 0x00,                                      // IPv4
        0xEE, 0xEE, 0xEE, 0xEE};                         // nothing written past it
    EXPECT_EQ(header_of(DLT_LINUX_SLL, outgoing_ipv4()), expected);
}

TEST(CookedHeader, LinuxSll2IsProtocolInterfaceTypesLengthThenAddress) {
    static_assert(sll2_header_length == SLL2_HDR_LEN);
    const std::vector<unsigned char> expected = {0x08, 0x00,              // IPv4
                                                 0x00, 0x00,              // reserved, zero
                                                 0x01, 0x02, 0x03, 0x04,  // interface index
                                                 0x00, 0x01,              // ARPHRD_ETHER
                                                 0x04,                    // packet type: outgoing
                                                 0x06,                    // address length
                                                 0x02, 0xdc, 0x00, 0x00,
                                                 0x00, 0x0b, 0xAA, 0xBB,  // eight address bytes
                                                 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(header_of(DLT_LINUX_SLL2, outgoing_ipv4()), expected);
}

// Loopback has no address; a header of another protocol, a host packet.
TEST(CookedHeader, FieldsComeFromTheAddressWhateverTheyHold) {
    sockaddr_ll from{};
    from.sll_protocol = htons(0x86DD);
    from.sll_ifindex = 1;
    from.sll_hatype = ARPHRD_LOOPBACK;
    from.sll_pkttype = PACKET_HOST;
    const std::vector<unsigned char> sll = {0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0,
                                            0,    0,    0,    0,    0,    0,    0,
                                            0x86, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(header_of(DLT_LINUX_SLL, from), sll);
    const std::vector<unsigned char> sll2 = {0x86, 0xDD, 0, 0, 0, 0, 0, 1, 0x03, 0x04, 0x00, 0x00,
                                             0,    0,    0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(header_of(DLT_LINUX_SLL2, from), sll2);
}

TEST(CookedHeader, OtherLinkTypesHaveNone) {
    EXPECT_EQ(cooked_header_length(DLT_LINUX_SLL), 16u);
    EXPECT_EQ(cooked_header_length(DLT_LINUX_SLL2), 20u);
    for (const int other : {DLT_EN10MB, 0, -1, 100, 101}) {
        EXPECT_EQ(cooked_header_length(other), 0u) << other;
        unsigned char untouched[4] = {1, 2, 3, 4};
        write_cooked_header(untouched, other, outgoing_ipv4());
        EXPECT_EQ(untouched[0], 1);
        EXPECT_EQ(untouched[3], 4);
    }
}

}  // namespace
}  // namespace drivercap::linux_driver
