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
#include <cstddef>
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

// The kernel fills the ring from the sender's CPU, so every line of a packet
// a handler reads comes from another core's cache, one miss after the other
// as the handler copies or parses it. A visit asks for the next frame's lines
// while the handler works on this one: as long as this frame, up to the
// lines of a full Ethernet frame (a longer one is asked for in part), and
// non-temporal, as a handler reads a packet once. A handler that reads no
// packet bytes pays for lines it never uses: less than a program that reads
// them gains (bench/RESULTS.md).
constexpr std::size_t cache_line = 64;
constexpr std::size_t prefetched_frame_bytes = 2048;

void prefetch_frame(const unsigned char* block, std::size_t block_size, std::size_t frame,
                    std::size_t length) {
    if (frame >= block_size) return;
    const std::size_t span = std::min({length, prefetched_frame_bytes, block_size - frame});
    for (std::size_t at = 0; at < span; at += cache_line)
        __builtin_prefetch(block + frame + at, 0, 0);
}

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

// The record's header with its padding as one store: the fixed header, then
// zeros up to aligned_record_header_length.
struct stored_header {
    std::uint32_t seconds;
    std::uint32_t fraction;
    std::uint32_t captured;
    std::uint32_t wire;
    std::uint16_t header_length;
    std::uint16_t padding;
};
static_assert(sizeof(stored_header) == aligned_record_header_length);
static_assert(offsetof(stored_header, captured) == record_captured_at &&
              offsetof(stored_header, wire) == record_wire_at &&
              offsetof(stored_header, header_length) == record_header_length_at);

void store_header(unsigned char* record, std::uint32_t seconds, std::uint32_t fraction,
                  std::uint32_t captured, std::uint32_t wire,
                  std::uint16_t header_length = aligned_record_header_length) {
    const stored_header header{seconds, fraction, captured, wire, header_length, 0};
    std::memcpy(record, &header, sizeof header);
}

// What the copy reads of a frame's header, each field once.
struct frame_fields {
    std::uint32_t snaplen;
    std::uint16_t mac;
    std::uint32_t next_offset;
    std::uint32_t on_wire;
    bool tag_taken_off;  // the kernel took a VLAN tag off
};

// The fields of the frame at `frame`; false when the frame, or its packet,
// does not lie inside the block.
bool read_frame(const unsigned char* block, std::size_t block_size, std::size_t frame,
                frame_fields& f) {
    if (frame > block_size || block_size - frame < sizeof(tpacket3_hdr)) return false;
    const unsigned char* const at = block + frame;
    f.snaplen = field_at<std::uint32_t>(at, offsetof(tpacket3_hdr, tp_snaplen));
    f.mac = field_at<std::uint16_t>(at, offsetof(tpacket3_hdr, tp_mac));
    if (f.mac > block_size - frame || f.snaplen > block_size - frame - f.mac) return false;
    f.next_offset = field_at<std::uint32_t>(at, offsetof(tpacket3_hdr, tp_next_offset));
    const auto status = field_at<std::uint32_t>(at, offsetof(tpacket3_hdr, tp_status));
    const auto tci = field_at<std::uint32_t>(at, offsetof(tpacket3_hdr, hv1.tp_vlan_tci));
    f.on_wire = field_at<std::uint32_t>(at, offsetof(tpacket3_hdr, tp_len));
    f.tag_taken_off = (status & TP_STATUS_VLAN_VALID) != 0 || tci != 0;
    return true;
}

// The kernel's sockaddr_ll, between the frame header and the packet: whole
// where `whole` (a cooked header, the judge), else its packet type alone
// where `packet_type` (the direction); PACKET_HOST where not read.
sockaddr_ll link_of(const unsigned char* at, std::uint16_t mac, bool whole, bool packet_type) {
    sockaddr_ll link{};
    link.sll_pkttype = PACKET_HOST;
    if (sll_offset + sizeof(sockaddr_ll) <= mac) {
        if (whole) {
            link = field_at<sockaddr_ll>(at, sll_offset);
        } else if (packet_type) {
            link.sll_pkttype =
                field_at<unsigned char>(at, sll_offset + offsetof(sockaddr_ll, sll_pkttype));
        }
    }
    return link;
}

// The direction byte: out is what the host sent.
unsigned char direction_of(const sockaddr_ll& link) {
    return link.sll_pkttype == PACKET_OUTGOING ? record_direction_out : record_direction_in;
}

// What a record made in place (lent or visited) takes of its frame.
struct in_place_packet {
    std::uint32_t captured;
    std::uint32_t wire_length;
    sockaddr_ll link;
    std::uint32_t sec;
    std::uint32_t nsec;
};

in_place_packet read_in_place(const unsigned char* at, const frame_fields& f, bool judging,
                              bool directions) {
    return {f.snaplen, std::max(f.on_wire, f.snaplen), link_of(at, f.mac, judging, directions),
            field_at<std::uint32_t>(at, offsetof(tpacket3_hdr, tp_sec)),
            field_at<std::uint32_t>(at, offsetof(tpacket3_hdr, tp_nsec))};
}

// The judge's answer on a packet read in place: the bytes it keeps, 0 to discard.
std::uint32_t judged_in_place(record_judge& judge, const unsigned char* packet,
                              const in_place_packet& p) {
    const std::uint64_t stamp_ns = std::uint64_t{p.sec} * 1000000000u + p.nsec;
    return judge.keep({packet, p.captured, p.wire_length, p.link.sll_pkttype, false, stamp_ns});
}

// The record's data for a packet whose bytes change on the way: a cooked
// header before it, or its VLAN tag put back. The parts in order, each as far
// as the record's `captured` bytes hold it.
void copy_rebuilt(unsigned char* packet, std::size_t captured, const unsigned char* source,
                  std::uint32_t snaplen, const unsigned char* frame, bool tagged,
                  std::uint32_t cooked, int cooked_link_type, const sockaddr_ll& link) {
    const auto tpid = field_at<std::uint16_t>(frame, offsetof(tpacket3_hdr, hv1.tp_vlan_tpid));
    const auto status = field_at<std::uint32_t>(frame, offsetof(tpacket3_hdr, tp_status));
    const std::uint16_t protocol =
        tpid != 0 || (status & TP_STATUS_VLAN_TPID_VALID) != 0 ? tpid : ETH_P_8021Q;
    const auto control = static_cast<std::uint16_t>(
        field_at<std::uint32_t>(frame, offsetof(tpacket3_hdr, hv1.tp_vlan_tci)));
    const unsigned char tag[vlan_tag_length] = {
        static_cast<unsigned char>(protocol >> 8), static_cast<unsigned char>(protocol),
        static_cast<unsigned char>(control >> 8), static_cast<unsigned char>(control)};
    std::size_t left = captured;
    const auto put = [&](const unsigned char* from, std::size_t length) {
        const std::size_t part = std::min(length, left);
        std::memcpy(packet + (captured - left), from, part);
        left -= part;
    };
    if (cooked != 0) {
        unsigned char link_header[sll2_header_length];
        write_cooked_header(link_header, cooked_link_type, link);
        if (tagged) {
            put(link_header, sll_protocol_offset);
            put(tag, vlan_tag_length);
            put(link_header + sll_protocol_offset, cooked - sll_protocol_offset);
        } else {
            put(link_header, cooked);
        }
        put(source, snaplen);
    } else {
        put(source, vlan_tag_offset);
        put(tag, vlan_tag_length);
        put(source + vlan_tag_offset, snaplen - vlan_tag_offset);
    }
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
    const judged_packets asked = judge != nullptr ? judge->asks_about() : judged_packets::none;
    const std::uint32_t cooked = cooked_header_length(sink.format.cooked_link_type);
    const bool nanoseconds = sink.format.nanoseconds;
    const bool directions = sink.format.directions;
    // The copy's state in locals, stored back at its end: the records are
    // written through bytes, which the compiler must assume may alias the
    // sink and the cursor.
    unsigned char* const data = sink.data;
    const std::size_t capacity = sink.capacity;
    const std::uint32_t whole_length = sink.whole_length;
    std::size_t used = sink.used;
    std::uint64_t records = 0;
    std::uint64_t discarded = 0;
    bool long_cut = false;
    block_cursor walk = cursor;
    const auto store_back = [&] {
        cursor = walk;
        sink.used = used;
        sink.records += records;
        sink.discarded += discarded;
        sink.long_cut = sink.long_cut || long_cut;
    };
    while (walk.packets_left > 0) {
        const std::size_t frame = walk.offset;
        frame_fields f;
        if (!read_frame(block, block_size, frame, f)) break;
        const unsigned char* const at = block + frame;
        const std::uint32_t snaplen = f.snaplen;
        const std::uint32_t next_offset = f.next_offset;
        if (snaplen < f.on_wire && f.on_wire > whole_length) long_cut = true;
        // As libpcap, the tag goes back after the Ethernet addresses, or into
        // LINUX_SLL's header before its protocol; LINUX_SLL2 has no place for it.
        const bool tagged = f.tag_taken_off && (cooked == 0 ? snaplen >= vlan_tag_offset
                                                            : cooked == sll_header_length);
        const bool judging =
            asked == judged_packets::every || (tagged && asked == judged_packets::tagged);
        const std::uint32_t added = cooked + (tagged ? vlan_tag_length : 0);

        // The packet had at least the bytes the kernel kept of it, so a
        // record never claims more captured bytes than were on the wire.
        std::uint32_t wire_length = std::max(f.on_wire, snaplen);
        wire_length = wire_length > UINT32_MAX - added ? UINT32_MAX : wire_length + added;
        std::size_t captured = std::size_t{snaplen} + added;
        std::size_t padded = record_span(aligned_record_header_length, captured);
        if (padded > capacity - used) {
            if (used != 0) {  // waits for the next receive
                store_back();
                return false;
            }
            captured = capacity - aligned_record_header_length;
            padded = record_span(aligned_record_header_length, captured);
        }

        unsigned char* const record = data + used;
        unsigned char* const packet = record + aligned_record_header_length;
        const unsigned char* const source = at + f.mac;
        // The padding after the data, zeroed by one store before the data
        // overwrites the start of that word.
        const std::uint32_t zero = 0;
        if (padded > aligned_record_header_length)
            std::memcpy(record + padded - sizeof zero, &zero, sizeof zero);
        const sockaddr_ll link = link_of(at, f.mac, cooked != 0 || judging, directions);
        if (cooked == 0 && !tagged) {
            std::memcpy(packet, source, captured);
        } else {
            copy_rebuilt(packet, captured, source, snaplen, at, tagged, cooked,
                         sink.format.cooked_link_type, link);
        }
        const auto sec = field_at<std::uint32_t>(at, offsetof(tpacket3_hdr, tp_sec));
        const auto nsec = field_at<std::uint32_t>(at, offsetof(tpacket3_hdr, tp_nsec));
        if (judging) {
            const std::uint64_t stamp_ns = std::uint64_t{sec} * 1000000000u + nsec;
            const std::uint32_t kept =
                judge->keep({packet, static_cast<std::uint32_t>(captured), wire_length,
                             link.sll_pkttype, tagged, stamp_ns});
            if (kept == 0) {
                ++discarded;
                if (!advance(walk, next_offset, frame, block_size)) break;
                continue;
            }
            if (kept < captured) {
                captured = kept;
                padded = record_span(aligned_record_header_length, captured);
                const std::size_t end = aligned_record_header_length + captured;
                std::memset(record + end, 0, padded - end);
            }
        }
        store_header(record, sec, nanoseconds ? nsec : nsec / 1000,
                     static_cast<std::uint32_t>(captured), wire_length);
        // The direction, in the header's padding.
        if (directions) record[record_direction_at] = direction_of(link);
        used += padded;
        ++records;
        if (!advance(walk, next_offset, frame, block_size)) break;
    }
    walk.packets_left = 0;
    store_back();
    return true;
}

bool lend_records(unsigned char* block, std::size_t block_size, block_cursor& cursor,
                  record_sink& sink, lent_run& run, record_judge* judge) {
    const judged_packets asked = judge != nullptr ? judge->asks_about() : judged_packets::none;
    const bool judging = asked == judged_packets::every;
    const bool nanoseconds = sink.format.nanoseconds;
    const bool directions = sink.format.directions;
    const std::size_t capacity = sink.capacity;
    const std::uint32_t whole_length = sink.whole_length;
    // Offsets from the block's start: where the run starts, and where the
    // next record's header goes (the end of the last record); none yet.
    std::size_t start = 0;
    std::size_t end = 0;
    bool empty = true;
    std::uint64_t records = 0;
    std::uint64_t discarded = 0;
    bool long_cut = false;
    block_cursor walk = cursor;
    bool used_up = true;
    while (walk.packets_left > 0) {
        const std::size_t frame = walk.offset;
        frame_fields f;
        if (!read_frame(block, block_size, frame, f)) {
            used_up = empty;  // the copy ends the block there
            break;
        }
        // The block's last frame is copied, so that the block goes back to
        // the kernel as that frame is taken, and no lent record keeps a block
        // from the kernel once every packet in it was read. A tag to put back
        // needs the copy too; so does a frame that cannot lie 4-byte aligned
        // after the record before it.
        const bool last =
            walk.packets_left == 1 || f.next_offset == 0 || f.next_offset > block_size - frame;
        const bool tagged = f.tag_taken_off && f.snaplen >= vlan_tag_offset;
        const std::size_t header_at = empty ? frame : end;
        const std::size_t packet_at = frame + f.mac;
        if (last || tagged || frame % capture_record_alignment != 0 ||
            packet_at - header_at > UINT16_MAX ||
            packet_at - header_at < aligned_record_header_length) {
            used_up = false;
            break;
        }
        // The record's end, which the next frame may not precede: a header
        // written there must not overwrite a frame not yet read. The run's
        // length with this record may not pass the capacity.
        const std::size_t record_end = header_at + record_span(packet_at - header_at, f.snaplen);
        const std::size_t run_length = record_end - (empty ? header_at : start);
        if (f.next_offset < record_end - frame || run_length > capacity) {
            used_up = false;
            break;
        }
        in_place_packet p = read_in_place(block + frame, f, judging, directions);
        if (judging) {
            const std::uint32_t kept = judged_in_place(*judge, block + packet_at, p);
            if (kept == 0) {
                ++discarded;
                if (!advance(walk, f.next_offset, frame, block_size)) break;
                continue;
            }
            p.captured = std::min(p.captured, kept);
        }
        if (f.snaplen < f.on_wire && f.on_wire > whole_length) long_cut = true;
        // Every field of the frame was read: its header may be overwritten.
        unsigned char* const record = block + header_at;
        store_header(record, p.sec, nanoseconds ? p.nsec : p.nsec / 1000, p.captured, p.wire_length,
                     static_cast<std::uint16_t>(packet_at - header_at));
        if (directions) record[record_direction_at] = direction_of(p.link);
        if (empty) start = header_at;
        empty = false;
        end = header_at + record_span(packet_at - header_at, p.captured);
        ++records;
        if (!advance(walk, f.next_offset, frame, block_size)) break;
    }
    if (used_up) walk.packets_left = 0;
    cursor = walk;
    if (!empty) run = {block + start, end - start};
    sink.records += records;
    sink.discarded += discarded;
    sink.long_cut = sink.long_cut || long_cut;
    return used_up;
}

visit_end visit_block(const unsigned char* block, std::size_t block_size, block_cursor& cursor,
                      std::uint64_t& taken, record_sink& sink, record_visitor visit, void* context,
                      record_judge* judge, const std::uint64_t* changes) {
    const judged_packets asked = judge != nullptr ? judge->asks_about() : judged_packets::none;
    const bool judging = asked == judged_packets::every;
    const bool nanoseconds = sink.format.nanoseconds;
    const bool directions = sink.format.directions;
    const std::uint32_t whole_length = sink.whole_length;
    const std::uint64_t changes_before = changes != nullptr ? *changes : 0;
    std::uint64_t records = 0;
    std::uint64_t discarded = 0;
    bool long_cut = false;
    const auto ended = [&](visit_end end) {
        sink.records += records;
        sink.discarded += discarded;
        sink.long_cut = sink.long_cut || long_cut;
        return end;
    };
    // Moves the cursor past the frame; false when the block ends with it.
    const auto past = [&](const frame_fields& f, std::size_t frame) {
        ++taken;
        if (advance(cursor, f.next_offset, frame, block_size)) return true;
        cursor.packets_left = 0;
        return false;
    };
    while (cursor.packets_left > 0) {
        const std::size_t frame = cursor.offset;
        frame_fields f;
        if (!read_frame(block, block_size, frame, f)) {
            cursor.packets_left = 0;  // the copy ends the block there too
            break;
        }
        if (f.tag_taken_off && f.snaplen >= vlan_tag_offset) return ended(visit_end::must_copy);
        const unsigned char* const packet = block + frame + f.mac;
        in_place_packet p = read_in_place(block + frame, f, judging, directions);
        if (judging) {
            const std::uint32_t kept = judged_in_place(*judge, packet, p);
            if (kept == 0) {
                ++discarded;
                if (!past(f, frame)) break;
                continue;
            }
            p.captured = std::min(p.captured, kept);
        }
        if (f.snaplen < f.on_wire && f.on_wire > whole_length) long_cut = true;
        alignas(capture_record_alignment) unsigned char header[aligned_record_header_length];
        store_header(header, p.sec, nanoseconds ? p.nsec : p.nsec / 1000, p.captured,
                     p.wire_length);
        if (directions) header[record_direction_at] = direction_of(p.link);
        ++records;
        const bool more = past(f, frame);
        if (more) prefetch_frame(block, block_size, cursor.offset, f.next_offset);
        const bool go_on = visit(context, header, packet);
        // The visit may have changed the adapter: its judge, or its ring.
        if (changes != nullptr && *changes != changes_before) return ended(visit_end::changed);
        if (!more) break;
        if (!go_on) return ended(visit_end::stopped);
    }
    return ended(visit_end::used_up);
}

}  // namespace drivercap::linux_driver
