// The first address of a resolver's host entry, shared by the POSIX and the
// Winsock host layers (both give the same `hostent` record).
#pragma once

#include <cstring>

namespace drivercap {

template <typename HostEntry>
bool first_ipv4_of(const HostEntry* entry, unsigned char (&octets)[4]) {
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr)
        return false;
    // The entry's address type and length are not consulted: the first four
    // bytes of the first address are the address.
    std::memcpy(octets, entry->h_addr_list[0], sizeof octets);
    return true;
}

}  // namespace drivercap
