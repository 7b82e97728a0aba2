// libpcap's cooked link headers (DLT_LINUX_SLL and DLT_LINUX_SLL2), built
// from what the kernel tells a cooked packet socket of each packet (its
// sockaddr_ll): the headers of the records of the "any" adapter, which
// captures on every interface at once and so has no one link header. A pure
// function over bytes, as the record copy is.
#pragma once

#include <linux/if_packet.h>

#include <cstdint>

namespace drivercap::linux_driver {

/// Bytes of the two headers.
inline constexpr std::uint32_t sll_header_length = 16;
inline constexpr std::uint32_t sll2_header_length = 20;
/// Where LINUX_SLL's protocol field starts: libpcap puts a VLAN tag the
/// kernel took off before it.
inline constexpr std::uint32_t sll_protocol_offset = 14;
/// Bytes of link-layer address each header holds.
inline constexpr std::uint32_t cooked_address_length = 8;

/// The header's length for `link_type` (DLT_LINUX_SLL or DLT_LINUX_SLL2),
/// 0 for any other type.
std::uint32_t cooked_header_length(int link_type);

/// Writes the header of `link_type` (cooked_header_length bytes; nothing for
/// another type) at `out` for the packet the kernel described with `from`,
/// as libpcap writes it, fields in network order:
///
/// - DLT_LINUX_SLL: packet type (16 bits), hardware type (16), address
///   length (16), 8 bytes of address, protocol (16).
/// - DLT_LINUX_SLL2: protocol (16), 16 zero bits, interface index (32),
///   hardware type (16), packet type (8), address length (8), 8 bytes of
///   address.
///
/// The address bytes are sll_addr's eight, whatever the length says.
void write_cooked_header(unsigned char* out, int link_type, const sockaddr_ll& from);

}  // namespace drivercap::linux_driver
