// The network number and netmask of this host, from the host's own name and
// the class of its first address. The device argument is not used.
#include <cstring>

#include "discovery/discovery.h"
#include "discovery/netmask.h"
#include "host/host_names.h"

namespace drivercap {
namespace {

constexpr std::size_t host_name_area = 100;
constexpr char no_hostname[] = "pcap_lookupnet couldn't get hostname";
constexpr char no_host_address[] = "pcap_lookupnet couldn't get host address";
constexpr char no_netmask[] = "pcap_lookupnet couldn't get netmask";

template <std::size_t N>
int fail(char* error_text, const char (&message)[N]) {
    std::memcpy(error_text, message, N);
    return -1;
}

}  // namespace

int pcap_lookupnet(const char* /*device*/, std::uint32_t* network, std::uint32_t* netmask,
                   char* error_text) {
    char name[host_name_area];
    if (host_name(name, sizeof name) != 0) return fail(error_text, no_hostname);
    // The C library need not terminate a name that it had to cut.
    name[sizeof name - 1] = '\0';

    unsigned char octets[4];
    if (!host_first_ipv4(name, octets)) return fail(error_text, no_host_address);
    const std::uint32_t address = std::uint32_t{octets[0]} << 24 | std::uint32_t{octets[1]} << 16 |
                                  std::uint32_t{octets[2]} << 8 | std::uint32_t{octets[3]};

    const auto mask = classful_netmask(address);
    if (!mask) return fail(error_text, no_netmask);
    *netmask = *mask;
    *network = address & *mask;
    return 0;
}

}  // namespace drivercap
