// Device and network discovery: the adapter-name table, the default capture
// device and the network number and netmask of this host.
#pragma once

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

}  // namespace drivercap
