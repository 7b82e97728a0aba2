// pcap_sendpacket and pcap_inject over the fake driver (under wine, across
// the fake PACKET.DLL too): results, the driver's bytes, and the refusals
// that never reach it. The capture-file messages are checked against the
// installed libpcap in send_libpcap_test.cpp.
#include <climits>
#include <string>

#include "tests/core/live/live_core_fixture.h"

namespace drivercap::testing {
namespace {

using fake::op;

class CoreSend : public CoreTest {};

// 42 bytes: a broadcast ARP request, as a program probing an address sends it.
const std::vector<std::uint8_t> arp_request = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0xdc, 0x00, 0x00, 0x00, 0x0a, 0x08, 0x06,
    0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0xdc, 0x00, 0x00, 0x00, 0x0a,
    0x0a, 0x09, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x09, 0x00, 0x02};

TEST_F(CoreSend, BothCallsSendTheFrameAsGivenAndSayWhatTheyDid) {
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pcap_sendpacket(handle, arp_request.data(), static_cast<int>(arp_request.size())), 0);
    EXPECT_EQ(pcap_inject(handle, arp_request.data(), arp_request.size()),
              static_cast<int>(arp_request.size()));
    EXPECT_EQ(fake::sent_frames(),
              (std::vector<std::vector<std::uint8_t>>{arp_request, arp_request}));
    EXPECT_STREQ(pcap_geterr(handle), "");
}

TEST_F(CoreSend, RefusalsGiveMinusOneAndTheirMessage) {
    pcap_t* live = open_live();
    pcap_t* released = open_live();
    pcap_t* dead = keep(pcap_open_dead(DLT_EN10MB, 65535));
    ASSERT_TRUE(live && released && dead);
    pcap_close_adapter(released);
    const unsigned char* bytes = arp_request.data();

    struct refusal {
        const char* what;
        pcap_t* handle;
        bool inject;
        std::size_t size;
        const char* message;
    };
    const refusal cases[] = {
        // The lengths are judged first, on every handle, as libpcap does.
        {"sendpacket of 0 bytes", live, false, 0,
         "The number of bytes to be sent must be positive"},
        {"sendpacket of 0 bytes, dead", dead, false, 0,
         "The number of bytes to be sent must be positive"},
        {"inject of 0 bytes", live, true, 0, "The number of bytes to be injected must not be zero"},
        {"inject past INT_MAX", live, true, std::size_t{INT_MAX} + 1,
         "More than 2147483647 bytes cannot be injected"},
        {"sendpacket, dead", dead, false, 42, "Packets can't be sent on a pcap_open_dead pcap_t"},
        {"inject, dead", dead, true, 42, "Packets can't be sent on a pcap_open_dead pcap_t"},
        {"sendpacket, adapter released", released, false, 42, "pcap_sendpacket(): no adapter"},
        {"inject, adapter released", released, true, 42, "pcap_inject(): no adapter"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = fake::calls().size();
        const int result = c.inject ? pcap_inject(c.handle, bytes, c.size)
                                    : pcap_sendpacket(c.handle, bytes, static_cast<int>(c.size));
        EXPECT_EQ(result, -1);
        EXPECT_STREQ(pcap_geterr(c.handle), c.message);
        EXPECT_EQ(fake::calls().size(), before) << "a driver call for a refused send";
    }
    // A negative size is no length either.
    EXPECT_EQ(pcap_sendpacket(live, bytes, -1), -1);
    EXPECT_STREQ(pcap_geterr(live), "The number of bytes to be sent must be positive");

    // The driver's refusal names the call.
    fake::refuse(op::send_packet, 2);
    EXPECT_EQ(pcap_sendpacket(live, bytes, 42), -1);
    EXPECT_STREQ(pcap_geterr(live), "pcap_sendpacket(): couldn't send the frame");
    EXPECT_EQ(pcap_inject(live, bytes, 42), -1);
    EXPECT_STREQ(pcap_geterr(live), "pcap_inject(): couldn't send the frame");
    EXPECT_TRUE(fake::sent_frames().empty());
}

}  // namespace
}  // namespace drivercap::testing
