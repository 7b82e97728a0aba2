// What the host knows of its network interfaces: libpcap's flags and address
// records for each. The packet driver lists adapter names only; discovery
// takes the rest from here. A seam, as host_names.h: each platform supplies
// its own implementation at link time.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdlib>

namespace drivercap {

/// One interface as the host knows it. Every block (the record, its name, each
/// address record and each socket address) comes from malloc.
struct host_interface {
    host_interface* next;    ///< the next interface, null after the last
    char* name;              ///< the interface's name, as the driver lists it
    std::uint32_t flags;     ///< libpcap's PCAP_IF_* flags
    ::pcap_addr* addresses;  ///< libpcap's address records, in the host's order; may be null
    char* description;       ///< libpcap's description of the interface, or null
};

/// Every interface of the host (of the calling thread's network namespace),
/// with its flags and addresses as libpcap's pcap_findalldevs gives them; on
/// Linux also the pseudo-interface "any" (every interface at once, which the
/// Linux packet driver captures on), with libpcap's description and flags.
/// 0 with `*interfaces` at the first record (null when the host knows none),
/// or -1 with `*interfaces` null and a message in `error_text`
/// (PCAP_ERRBUF_SIZE characters). Free the list with host_free_interfaces.
int host_list_interfaces(host_interface** interfaces, char* error_text);

/// Frees a list of address records and their socket addresses; null is accepted.
inline void host_free_addresses(::pcap_addr* addresses) {
    while (addresses) {
        ::pcap_addr* next = addresses->next;
        std::free(addresses->addr);
        std::free(addresses->netmask);
        std::free(addresses->broadaddr);
        std::free(addresses->dstaddr);
        std::free(addresses);
        addresses = next;
    }
}

/// Frees a list from host_list_interfaces, with whatever addresses it still
/// holds; null is accepted.
inline void host_free_interfaces(host_interface* interfaces) {
    while (interfaces) {
        host_interface* next = interfaces->next;
        host_free_addresses(interfaces->addresses);
        std::free(interfaces->description);
        std::free(interfaces->name);
        std::free(interfaces);
        interfaces = next;
    }
}

}  // namespace drivercap
