// The cooked headers, written byte by byte so that neither the host's byte
// order nor the alignment of `out` matters. The kernel gives sll_protocol in
// network order already and the other fields in the host's.
#include "packet_driver/linux/cooked_header.h"

#include <pcap/dlt.h>

#include <cstring>

namespace drivercap::linux_driver {
namespace {

unsigned char* put16(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
    return out + 2;
}

unsigned char* put32(unsigned char* out, std::uint32_t value) {
    return put16(put16(out, value >> 16), value & 0xFFFF);
}

// sll_protocol's two bytes as they lie in memory: network order.
unsigned char* put_protocol(unsigned char* out, const sockaddr_ll& from) {
    std::memcpy(out, &from.sll_protocol, 2);
    return out + 2;
}

unsigned char* put_address(unsigned char* out, const sockaddr_ll& from) {
    static_assert(sizeof from.sll_addr == cooked_address_length);
    std::memcpy(out, from.sll_addr, cooked_address_length);
    return out + cooked_address_length;
}

}  // namespace

std::uint32_t cooked_header_length(int link_type) {
    switch (link_type) {
        case DLT_LINUX_SLL:
            return sll_header_length;
        case DLT_LINUX_SLL2:
            return sll2_header_length;
        default:
            return 0;
    }
}

void write_cooked_header(unsigned char* out, int link_type, const sockaddr_ll& from) {
    if (link_type == DLT_LINUX_SLL) {
        out = put16(out, from.sll_pkttype);
        out = put16(out, from.sll_hatype);
        out = put16(out, from.sll_halen);
        out = put_address(out, from);
        put_protocol(out, from);
    } else if (link_type == DLT_LINUX_SLL2) {
        out = put_protocol(out, from);
        out = put16(out, 0);
        out = put32(out, static_cast<std::uint32_t>(from.sll_ifindex));
        out = put16(out, from.sll_hatype);
        *out++ = from.sll_pkttype;
        *out++ = from.sll_halen;
        put_address(out, from);
    }
}

}  // namespace drivercap::linux_driver
