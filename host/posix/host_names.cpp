// The host name and address from the POSIX C library.
#include "host/host_names.h"

#include <netdb.h>
#include <unistd.h>

#include <cstring>

namespace drivercap {

int host_name(char* area, std::size_t size) { return ::gethostname(area, size); }

bool host_first_ipv4(const char* name, unsigned char (&octets)[4]) {
    const ::hostent* entry = ::gethostbyname(name);
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr)
        return false;
    // The entry's address type and length are not consulted: the first four
    // bytes of the first address are the address.
    std::memcpy(octets, entry->h_addr_list[0], sizeof octets);
    return true;
}

}  // namespace drivercap
