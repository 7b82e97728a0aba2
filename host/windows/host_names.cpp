// The host name and address through Winsock, which must be started before
// its first call; it is started once and left running for the process.
#include "host/host_names.h"

#include <winsock2.h>

#include <climits>
#include <cstring>

namespace drivercap {
namespace {

// A Winsock that does not start makes the lookups fail as they would
// without a name or an entry.
bool winsock_started() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace

int host_name(char* area, std::size_t size) {
    if (!winsock_started()) return -1;
    const int length = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    return ::gethostname(area, length);
}

bool host_first_ipv4(const char* name, unsigned char (&octets)[4]) {
    if (!winsock_started()) return false;
    const ::hostent* entry = ::gethostbyname(name);
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr)
        return false;
    // The entry's address type and length are not consulted: the first four
    // bytes of the first address are the address.
    std::memcpy(octets, entry->h_addr_list[0], sizeof octets);
    return true;
}

}  // namespace drivercap
