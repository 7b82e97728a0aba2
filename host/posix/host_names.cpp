// The host name and address from the POSIX C library.
#include "host/host_names.h"

#include <netdb.h>
#include <unistd.h>

#include "host/host_entry.h"

namespace drivercap {

int host_name(char* area, std::size_t size) { return ::gethostname(area, size); }

bool host_first_ipv4(const char* name, unsigned char (&octets)[4]) {
    return first_ipv4_of(::gethostbyname(name), octets);
}

}  // namespace drivercap
