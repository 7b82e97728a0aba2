#include "tool/lookup_report.h"

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>

#include "discovery/discovery.h"

namespace drivercap {

void report_lookups() {
    // One area for both lookups: a failing second lookup replaces the first's text.
    char error_text[PCAP_ERRBUF_SIZE] = {};

    char* device = pcap_lookupdev(error_text);
    if (device != nullptr)
        std::printf("lookupdev() returned %s\n", device);
    else
        std::printf("lookupdev() failed, %s\n", error_text);

    // The device, found or not, is passed on: the network lookup does not use it.
    std::uint32_t network = 0;
    std::uint32_t netmask = 0;
    if (pcap_lookupnet(device, &network, &netmask, error_text) != 0)
        std::printf("lookupnet() failed, %s\n", error_text);
    else
        std::printf("lookupnet() returned addr=%08x, mask=%08x\n", static_cast<unsigned>(network),
                    static_cast<unsigned>(netmask));
}

}  // namespace drivercap
