// The host name and address through Winsock, which must be started before
// its first call; it is started once and left running for the process.
#include "host/host_names.h"

#include <winsock2.h>

#include <climits>

#include "host/host_entry.h"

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
    return first_ipv4_of(::gethostbyname(name), octets);
}

}  // namespace drivercap
