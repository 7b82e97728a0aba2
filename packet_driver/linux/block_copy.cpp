// Frames of a retired TPACKET_V3 block become capture records. The kernel
// lays a block out as a tpacket_block_desc followed by num_pkts frames, the
// first at offset_to_first_pkt and each next one tp_next_offset bytes after
// the one before; a frame's packet lies tp_mac bytes after the frame's start
// and holds tp_snaplen bytes (what the socket filter's return value left of
// it), while tp_len is its length on the wire.
#include "packet_driver/linux/block_copy.h"

#include <linux/if_packet.h>

#include <algorithm>
#include <cstring>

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
                  record_sink& sink) {
    while (cursor.packets_left > 0) {
        const std::size_t frame = cursor.offset;
        if (frame > block_size || block_size - frame < sizeof(tpacket3_hdr)) break;
        const auto next_offset =
            field_at<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_next_offset));
        const auto seconds = field_at<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_sec));
        const auto nanoseconds =
            field_at<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_nsec));
        const auto snaplen =
            field_at<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_snaplen));
        // The packet had at least the bytes the kernel kept of it, so a
        // record never claims more captured bytes than were on the wire.
        const auto wire_length = std::max(
            field_at<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_len)), snaplen);
        const auto mac = field_at<std::uint16_t>(block, frame + offsetof(tpacket3_hdr, tp_mac));
        if (mac > block_size - frame || snaplen > block_size - frame - mac) break;

        std::size_t captured = snaplen;
        std::size_t padded = record_span(aligned_record_header_length, captured);
        if (padded > sink.capacity - sink.used) {
            if (sink.used != 0) return false;  // waits for the next receive
            captured = sink.capacity - aligned_record_header_length;
            padded = record_span(aligned_record_header_length, captured);
        }

        unsigned char* record = sink.data + sink.used;
        write_record_header(
            record, {seconds, nanoseconds / 1000, static_cast<std::uint32_t>(captured), wire_length,
                     static_cast<std::uint16_t>(aligned_record_header_length)});
        std::memset(record + capture_record_header_size, 0,
                    aligned_record_header_length - capture_record_header_size);
        std::memcpy(record + aligned_record_header_length, block + frame + mac, captured);
        const std::size_t end = aligned_record_header_length + captured;
        std::memset(record + end, 0, padded - end);
        sink.used += padded;
        ++sink.records;
        if (!advance(cursor, next_offset, frame, block_size)) break;
    }
    cursor.packets_left = 0;
    return true;
}

skip_result skip_older(const unsigned char* block, std::size_t block_size, block_cursor& cursor,
                       ring_time boundary) {
    skip_result result;
    while (cursor.packets_left > 0) {
        const std::size_t frame = cursor.offset;
        if (frame > block_size || block_size - frame < sizeof(tpacket3_hdr)) break;
        const auto seconds = field_at<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_sec));
        const auto nanoseconds =
            field_at<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_nsec));
        if (seconds > boundary.seconds ||
            (seconds == boundary.seconds && nanoseconds >= boundary.nanoseconds)) {
            result.reached = true;
            return result;
        }
        ++result.skipped;
        const auto next_offset =
            field_at<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_next_offset));
        if (!advance(cursor, next_offset, frame, block_size)) break;
    }
    cursor.packets_left = 0;
    return result;
}

}  // namespace drivercap::linux_driver
