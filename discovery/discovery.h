// Device and network discovery: the adapter-name table, the default capture
// device and the network number and netmask of this host.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>

namespace drivercap {

inline constexpr int adapter_name_capacity = 4;

/// Name blocks of the latest enumeration. Blocks are never freed, so every
/// name handed out stays valid for the life of the process.
extern char* adapter_names[adapter_name_capacity];
extern int adapter_name_count;

/// Rebuilds adapter_names from the packet driver; returns the new count.
int enumerate_adapters();

/// The default capture device, or null with a message in `error_text`.
char* pcap_lookupdev(char* error_text);

/// The IPv4 network number and netmask of this host, by address class, in
/// host order; 0, or -1 with a message in `error_text`. `device` is unused.
int pcap_lookupnet(const char* device, std::uint32_t* network, std::uint32_t* netmask,
                   char* error_text);

// ---- The list of every adapter.

/// One adapter of pcap_findalldevs' list, with the fields of libpcap's record.
/// The driver's list holds names only, so `description` and `addresses` are
/// null and `flags` is 0.
struct pcap_if {
    pcap_if* next;           ///< the next adapter, null after the last
    char* name;              ///< the name to give pcap_open_live
    char* description;       ///< always null
    ::pcap_addr* addresses;  ///< always null
    std::uint32_t flags;     ///< always 0 (no PCAP_IF_* flag is known)
};
using pcap_if_t = pcap_if;

/// Lists every adapter of the packet driver's list, in the driver's order (no
/// adapter is opened, and the 4-entry table of pcap_lookupdev is no limit;
/// the list may hold 65536 characters). 0 with `*devices` at the first entry,
/// or null when the list is empty; -1 with `*devices` null and a message in
/// `error_text` (PCAP_ERRBUF_SIZE characters):
/// "pcap_findalldevs(): PacketGetAdapterNames failed" when the driver refuses,
/// "malloc: ..." when memory runs out. Free the list with pcap_freealldevs.
int pcap_findalldevs(pcap_if_t** devices, char* error_text);
/// Frees a list from pcap_findalldevs, names included; null is accepted.
void pcap_freealldevs(pcap_if_t* devices);

}  // namespace drivercap
