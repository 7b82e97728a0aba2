// -D's lines: tcpdump's words for each set of flags.
#include "apps/capture/devices.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

namespace drivercap::capture_app {
namespace {

TEST(CaptureDevices, EachLineHasTcpdumpsWordsForItsFlags) {
    struct row {
        std::uint32_t flags;
        const char* line;
    };
    const row rows[] = {
        {0, "3.eth0"},  // nothing known: no brackets
        {PCAP_IF_UP | PCAP_IF_RUNNING | PCAP_IF_LOOPBACK | PCAP_IF_CONNECTION_STATUS_NOT_APPLICABLE,
         "3.eth0 [Up, Running, Loopback]"},
        {PCAP_IF_LOOPBACK | PCAP_IF_CONNECTION_STATUS_NOT_APPLICABLE, "3.eth0 [Loopback]"},
        {PCAP_IF_UP | PCAP_IF_RUNNING | PCAP_IF_CONNECTION_STATUS_CONNECTED,
         "3.eth0 [Up, Running, Connected]"},
        {PCAP_IF_UP | PCAP_IF_CONNECTION_STATUS_DISCONNECTED, "3.eth0 [Up, Disconnected]"},
        {PCAP_IF_CONNECTION_STATUS_DISCONNECTED, "3.eth0 [none, Disconnected]"},
        {PCAP_IF_UP | PCAP_IF_CONNECTION_STATUS_UNKNOWN, "3.eth0 [Up, Connection status unknown]"},
        {PCAP_IF_CONNECTION_STATUS_NOT_APPLICABLE, "3.eth0 [none]"},
        {PCAP_IF_UP | PCAP_IF_RUNNING | PCAP_IF_WIRELESS | PCAP_IF_CONNECTION_STATUS_CONNECTED,
         "3.eth0 [Up, Running, Wireless, Associated]"},
        {PCAP_IF_WIRELESS | PCAP_IF_CONNECTION_STATUS_DISCONNECTED,
         "3.eth0 [Wireless, Not associated]"},
        {PCAP_IF_WIRELESS, "3.eth0 [Wireless, Association status unknown]"},
        {PCAP_IF_WIRELESS | PCAP_IF_CONNECTION_STATUS_NOT_APPLICABLE, "3.eth0 [Wireless]"},
    };
    for (const row& r : rows) EXPECT_EQ(device_line(3, "eth0", r.flags), r.line) << r.flags;
    // A description goes in parentheses after the name, as tcpdump puts it.
    EXPECT_EQ(device_line(3, "any",
                          PCAP_IF_UP | PCAP_IF_RUNNING | PCAP_IF_CONNECTION_STATUS_NOT_APPLICABLE,
                          "Pseudo-device that captures on all interfaces"),
              "3.any (Pseudo-device that captures on all interfaces) [Up, Running]");
    EXPECT_EQ(device_line(1, "x", 0, "d"), "1.x (d)");
}

}  // namespace
}  // namespace drivercap::capture_app
