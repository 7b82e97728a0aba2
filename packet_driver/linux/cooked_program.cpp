// Rewriting a cooked program for the kernel. Classic BPF jumps are relative
// and the rewrite changes no instruction's place, so only loads and returns
// change.
#include "packet_driver/linux/cooked_program.h"

#include <pcap/dlt.h>

#include <cstdint>
#include <span>

#include "packet_driver/linux/cooked_header.h"

namespace drivercap::linux_driver {
namespace {

// A field of a cooked header that the kernel gives as an ancillary load.
struct known_field {
    std::uint16_t size;    // BPF_W, BPF_H or BPF_B
    std::uint32_t offset;  // in the header
    std::uint32_t ancillary;
};

// The fields of libpcap's two headers (<pcap/sll.h>): SLL's packet type,
// hardware type and protocol are 16-bit, SLL2's packet type 8-bit and its
// interface index 32-bit. The kernel's values are those the driver writes
// into the header (cooked_header.cpp): skb->protocol in the byte order a
// load gives, skb->pkt_type, dev->type and dev->ifindex.
constexpr known_field sll_fields[] = {
    {BPF_H, 0, SKF_AD_PKTTYPE},
    {BPF_H, 2, SKF_AD_HATYPE},
    {BPF_H, 14, SKF_AD_PROTOCOL},
};
constexpr known_field sll2_fields[] = {
    {BPF_H, 0, SKF_AD_PROTOCOL},
    {BPF_W, 4, SKF_AD_IFINDEX},
    {BPF_H, 8, SKF_AD_HATYPE},
    {BPF_B, 10, SKF_AD_PKTTYPE},
};
// SLL2's reserved field is always zero.
constexpr std::uint32_t sll2_reserved_at = 2;

// Offsets from here on are the kernel's ancillary loads (SKF_AD_OFF,
// SKF_NET_OFF, SKF_LL_OFF), which libpcap's own interpreter does not know.
constexpr std::uint32_t negative_offsets = 0x80000000u;

}  // namespace

std::optional<std::vector<sock_filter>> cooked_kernel_form(const std::vector<sock_filter>& program,
                                                           int link_type) {
    const std::uint32_t header = cooked_header_length(link_type);
    if (header == 0) return std::nullopt;
    std::vector<sock_filter> out = program;
    for (sock_filter& insn : out) {
        const std::uint16_t kind = BPF_CLASS(insn.code);
        const std::uint16_t mode = BPF_MODE(insn.code);
        const std::uint16_t size = BPF_SIZE(insn.code);
        if (kind == BPF_RET) {
            if (BPF_RVAL(insn.code) != BPF_K) return std::nullopt;
            if (insn.k != 0) insn.k = 0xFFFFFFFFu;
            continue;
        }
        const bool packet_load = (kind == BPF_LD && (mode == BPF_ABS || mode == BPF_IND)) ||
                                 (kind == BPF_LDX && mode == BPF_MSH);
        if ((kind == BPF_LD || kind == BPF_LDX) && mode == BPF_LEN) return std::nullopt;
        if (!packet_load) continue;
        if (insn.k >= negative_offsets) return std::nullopt;
        if (insn.k >= header) {
            insn.k -= header;
            continue;
        }
        // A load inside the header: only a whole known field, absolutely.
        if (kind != BPF_LD || mode != BPF_ABS) return std::nullopt;
        if (link_type == DLT_LINUX_SLL2 && size == BPF_H && insn.k == sll2_reserved_at) {
            insn = sock_filter{BPF_LD | BPF_IMM, 0, 0, 0};
            continue;
        }
        const std::span<const known_field> fields = link_type == DLT_LINUX_SLL2
                                                        ? std::span<const known_field>(sll2_fields)
                                                        : std::span<const known_field>(sll_fields);
        bool found = false;
        for (const known_field& field : fields) {
            if (field.size == size && field.offset == insn.k) {
                insn.k = static_cast<std::uint32_t>(SKF_AD_OFF) + field.ancillary;
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    return out;
}

}  // namespace drivercap::linux_driver
