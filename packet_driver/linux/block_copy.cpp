// Frames of a retired TPACKET_V3 block become capture records. The kernel
// lays a block out as a tpacket_block_desc followed by num_pkts frames, the
// first at offset_to_first_pkt and each next one tp_next_offset bytes after
// the one before; a frame's packet lies tp_mac bytes after the frame's start
// and holds tp_snaplen bytes (what the socket filter's return value left of
// it), while tp_len is its length on the wire.
#include "packet_driver/linux/block_copy.h"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "packet_driver/linux/cooked_header.h"

namespace drivercap::linux_driver {
namespace {

// Fields are read with memcpy: a block given by a test or a fuzzer need not
// be aligned, and the kernel's is.
template <typename T>
T field_at(const unsigned char* base, std::size_t offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

constexpr std::size_t block_header_offset = offsetof(tpacket_block_desc, hdr);
// Where the kernel puts a frame's sockaddr_ll (tpacket_rcv).
constexpr std::size_t sll_offset = TPACKET_ALIGN(sizeof(tpacket3_hdr));

// Moves the cursor on from the frame at `frame`; false when the block ends
// there: no packet left, no next frame, or a next frame past the block's end.
// Frames only move forward, so a corrupt offset cannot lead the walk round.
bool advance(block_cursor& cursor, std::uint32_t next_offset, std::size_t frame,
             std::size_t block_size) {
    --cursor.packets_left;
    if (cursor.packets_left == 0 || next_offset == 0 || next_offset > block_size - frame)
        return false;
    cursor.offset += next_offset;
    return true;
}

}  // namespace

block_cursor first_packet(const unsigned char* block, std::size_t block_size) {
    if (block_size < sizeof(tpacket_block_desc)) return {};
    return {
        field_at<std::uint32_t>(block, block_header_offset + offsetof(tpacket_hdr_v1, num_pkts)),
        field_at<std::uint32_t>(
            block, block_header_offset + offsetof(tpacket_hdr_v1, offset_to_first_pkt))};
}

bool copy_records(const unsigned char* block, std::size_t block_size, block_cursor& cursor,
                  record_sink& sink, record_judge* judge) {
    while (cursor.packets_left > 0) {
        const std::size_t frame = cursor.offset;
        if (frame > block_size || block_size - frame < sizeof(tpacket3_hdr)) break;
        const auto header = field_at<tpacket3_hdr>(block, frame);
        const std::uint32_t snaplen = header.tp_snaplen;
        const std::uint16_t mac = header.tp_mac;
        if (mac > block_size - frame || snaplen > block_size - frame - mac) break;
        // The kernel's sockaddr_ll lies between the frame header and the packet.
        sockaddr_ll link{};
        link.sll_pkttype = PACKET_HOST;
        if (sll_offset + sizeof(sockaddr_ll) <= mac) {
            link = field_at<sockaddr_ll>(block, frame + sll_offset);
        }
        const unsigned char packet_type = link.sll_pkttype;
        const std::uint32_t cooked = cooked_header_length(sink.format.cooked_link_type);
        // As libpcap, the tag goes back after the Ethernet addresses, or into
        // LINUX_SLL's header before its protocol; LINUX_SLL2 has no place for it.
        const bool tagged =
            ((header.tp_status & TP_STATUS_VLAN_VALID) != 0 || header.hv1.tp_vlan_tci != 0) &&
            (cooked == 0 ? snaplen >= vlan_tag_offset : cooked == sll_header_length);
        const std::uint32_t added = cooked + (tagged ? vlan_tag_length : 0);

        // The packet had at least the bytes the kernel kept of it, so a
        // record never claims more captured bytes than were on the wire.
        std::uint32_t wire_length = std::max(header.tp_len, snaplen);
        wire_length = wire_length > UINT32_MAX - added ? UINT32_MAX : wire_length + added;
        std::size_t captured = std::size_t{snaplen} + added;
        std::size_t padded = record_span(aligned_record_header_length, captured);
        if (padded > sink.capacity - sink.used) {
            if (sink.used != 0) return false;  // waits for the next receive
            captured = sink.capacity - aligned_record_header_length;
            padded = record_span(aligned_record_header_length, captured);
        }

        unsigned char* record = sink.data + sink.used;
        unsigned char* packet = record + aligned_record_header_length;
        const unsigned char* source = block + frame + mac;
        const std::uint16_t protocol =
            header.hv1.tp_vlan_tpid != 0 || (header.tp_status & TP_STATUS_VLAN_TPID_VALID) != 0
                ? header.hv1.tp_vlan_tpid
                : ETH_P_8021Q;
        const auto control = static_cast<std::uint16_t>(header.hv1.tp_vlan_tci);
        const unsigned char tag[vlan_tag_length] = {
            static_cast<unsigned char>(protocol >> 8), static_cast<unsigned char>(protocol),
            static_cast<unsigned char>(control >> 8), static_cast<unsigned char>(control)};
        // The parts of the record in order, each as far as the record holds it.
        std::size_t left = captured;
        const auto put = [&](const unsigned char* from, std::size_t length) {
            const std::size_t part = std::min(length, left);
            std::memcpy(packet + (captured - left), from, part);
            left -= part;
        };
        if (cooked != 0) {
            unsigned char link_header[sll2_header_length];
            write_cooked_header(link_header, sink.format.cooked_link_type, link);
            if (tagged) {
                put(link_header, sll_protocol_offset);
                put(tag, vlan_tag_length);
                put(link_header + sll_protocol_offset, cooked - sll_protocol_offset);
            } else {
                put(link_header, cooked);
            }
            put(source, snaplen);
        } else if (tagged) {
            put(source, vlan_tag_offset);
            put(tag, vlan_tag_length);
            put(source + vlan_tag_offset, snaplen - vlan_tag_offset);
        } else {
            put(source, snaplen);
        }
        if (judge != nullptr) {
            const std::uint32_t kept =
                judge->keep({packet, static_cast<std::uint32_t>(captured), wire_length, packet_type,
                             tagged, std::uint64_t{header.tp_sec} * 1000000000u + header.tp_nsec});
            if (kept == 0) {
                ++sink.discarded;
                if (!advance(cursor, header.tp_next_offset, frame, block_size)) break;
                continue;
            }
            if (kept < captured) {
                captured = kept;
                padded = record_span(aligned_record_header_length, captured);
            }
        }
        write_record_header(
            record,
            {header.tp_sec, sink.format.nanoseconds ? header.tp_nsec : header.tp_nsec / 1000,
             static_cast<std::uint32_t>(captured), wire_length,
             static_cast<std::uint16_t>(aligned_record_header_length)});
        std::memset(record + capture_record_header_size, 0,
                    aligned_record_header_length - capture_record_header_size);
        // The direction, in the header's padding: out is what the host sent.
        if (sink.format.directions)
            record[record_direction_at] =
                packet_type == PACKET_OUTGOING ? record_direction_out : record_direction_in;
        const std::size_t end = aligned_record_header_length + captured;
        std::memset(record + end, 0, padded - end);
        sink.used += padded;
        ++sink.records;
        if (!advance(cursor, header.tp_next_offset, frame, block_size)) break;
    }
    cursor.packets_left = 0;
    return true;
}

}  // namespace drivercap::linux_driver
