// A scripted host layer for discovery's tests: it stands in for the C library
// where the real one cannot be made to fail (a name that fills the area, a
// failing gethostname, a host entry without an address, a failing interface
// list) and gives the interfaces a test wants. A test links
// drivercap::host_fake in place of the real host layer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drivercap::fake_host {

using ipv4 = std::array<unsigned char, 4>;

/// One address record of an interface, as IPv4 socket addresses.
struct address {
    ipv4 addr;
    std::optional<ipv4> netmask;
    std::optional<ipv4> broadcast;
    std::optional<ipv4> destination;
};

/// One interface of host_list_interfaces.
struct interface {
    std::string name;
    std::uint32_t flags = 0;  ///< PCAP_IF_* flags
    std::vector<address> addresses;
};

struct script {
    int name_result = 0;            ///< what host_name returns
    std::string name = "testhost";  ///< what host_name writes
    bool fill_area = false;         ///< write `name`'s first character over the whole area, no zero
    std::optional<ipv4> address = ipv4{10, 0, 0, 5};
    std::vector<interface> interfaces;  ///< what host_list_interfaces lists, in order
    bool list_fails = false;            ///< host_list_interfaces fails as getifaddrs would
};

/// Sets what the next lookups see; also forgets the last resolved name.
void set(const script& s);

/// The name that the last host_first_ipv4 call was given.
const std::string& resolved_name();

}  // namespace drivercap::fake_host
