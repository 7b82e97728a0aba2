// The host's own name and address, through the C library's resolver. A seam
// so that each platform supplies its own implementation at link time.
#pragma once

#include <cstddef>

namespace drivercap {

/// Writes the host's name into `area` (at most `size` characters); 0 on
/// success. A name that fills the area may be left without a terminator.
int host_name(char* area, std::size_t size);

/// The first address of the resolver's host entry for `name`: its first four
/// bytes as they stand in the entry (network order). False when the name has
/// no entry or the entry lists no address.
bool host_first_ipv4(const char* name, unsigned char (&octets)[4]);

}  // namespace drivercap
