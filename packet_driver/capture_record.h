// The capture record: what a packet driver's PacketReceivePacket places in
// the caller's buffer, and what the read loop walks and hands to handlers.
//
// A receive fills the buffer from its start with a block of zero or more
// records back to back and reports the block's length in `received_bytes`.
// Every record begins 4-byte aligned relative to the block (the first at
// offset 0) and is laid out as follows, all fields in the host's byte order:
//
//   offset  width  field
//        0     32  seconds of the capture time
//        4     32  the time within that second: microseconds (below 1000000),
//                  or nanoseconds (below 1000000000) from an adapter set to
//                  them (set_timestamp_precision)
//        8     32  captured length: bytes of packet data in the record
//       12     32  wire length: the packet's length on the wire (>= captured)
//       16     16  header length: bytes from the record's start to its data
//       18      8  the packet's direction, in a header of 19 bytes or more:
//                  0 unknown, 1 in (the host received it), 2 out (the host
//                  sent it), the values of libpcap's PCAP_D_IN and PCAP_D_OUT
//       19      -  up to the header length: padding, skipped by readers
//   header length  the captured length's bytes of packet data
//
// The first 16 bytes are the packet header that handlers receive in place
// (`pcap_pkthdr`), which is why the block must sit in a 4-byte aligned buffer.
// A record takes header length plus captured length bytes rounded up to a
// multiple of 4 (record_span); the bytes between its data and the next record
// are padding. A driver chooses its header length, at least 18: the Linux
// driver writes 20 (aligned_record_header_length) in the records it copies,
// so that the data, like the header, is 4-byte aligned, writes the direction
// and zeroes the padding; in the records it lends in place (receive_records)
// the header length reaches the packet where the kernel put it, and the
// padding holds what the ring held there; a record it visits
// (visit_records) is a 20-byte header on its stack and the packet where the
// kernel put it. A
// driver that cannot tell directions apart leaves the direction 0, and so
// does the Linux driver on loopback, where it takes each packet once whatever
// the direction; a new direction keeps such records. The read loop trusts no
// record: one whose header or data would pass the end of the block, or whose
// header length is below 18, ends the walk of that block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace drivercap {

/// Offsets of the record's fields from its start.
inline constexpr std::size_t record_seconds_at = 0;
inline constexpr std::size_t record_microseconds_at = 4;  ///< or nanoseconds, see above
inline constexpr std::size_t record_captured_at = 8;
inline constexpr std::size_t record_wire_at = 12;
inline constexpr std::size_t record_header_length_at = 16;
inline constexpr std::size_t record_direction_at = 18;

/// The values of the direction byte.
inline constexpr std::uint8_t record_direction_unknown = 0;
inline constexpr std::uint8_t record_direction_in = 1;
inline constexpr std::uint8_t record_direction_out = 2;

/// Bytes of the fixed header (the 16-byte packet header and the 16-bit header
/// length), the smallest header length a record may have.
inline constexpr std::uint32_t capture_record_header_size = 18;

/// The header length the Linux driver writes: the fixed header padded to 20
/// bytes, so that packet data starts 4-byte aligned.
inline constexpr std::uint32_t aligned_record_header_length = 20;

/// Every record starts at a multiple of this from the block's start.
inline constexpr std::uint32_t capture_record_alignment = 4;

/// Bytes a record of `header_length` and `captured` bytes takes in a block,
/// its padding included: the offset of the next record from this one.
constexpr std::uint64_t record_span(std::uint64_t header_length, std::uint64_t captured) {
    return (header_length + captured + (capture_record_alignment - 1)) &
           ~std::uint64_t{capture_record_alignment - 1};
}

/// A record's fixed header as plain values.
struct record_header {
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;  ///< or nanoseconds, as the adapter was set
    std::uint32_t captured = 0;
    std::uint32_t wire = 0;
    std::uint16_t header_length = aligned_record_header_length;
};

/// The fixed header of the record at `record`, which need not be aligned;
/// `record` must hold at least capture_record_header_size bytes.
inline record_header read_record_header(const unsigned char* record) {
    record_header h;
    std::memcpy(&h.seconds, record + record_seconds_at, sizeof h.seconds);
    std::memcpy(&h.microseconds, record + record_microseconds_at, sizeof h.microseconds);
    std::memcpy(&h.captured, record + record_captured_at, sizeof h.captured);
    std::memcpy(&h.wire, record + record_wire_at, sizeof h.wire);
    std::memcpy(&h.header_length, record + record_header_length_at, sizeof h.header_length);
    return h;
}

/// The direction of the record at `record` whose header length is
/// `header_length`: unknown for a header too short to hold it.
inline std::uint8_t read_record_direction(const unsigned char* record,
                                          std::uint16_t header_length) {
    return header_length > record_direction_at ? record[record_direction_at]
                                               : record_direction_unknown;
}

/// Writes the fixed header (capture_record_header_size bytes) at `record`.
inline void write_record_header(unsigned char* record, const record_header& h) {
    std::memcpy(record + record_seconds_at, &h.seconds, sizeof h.seconds);
    std::memcpy(record + record_microseconds_at, &h.microseconds, sizeof h.microseconds);
    std::memcpy(record + record_captured_at, &h.captured, sizeof h.captured);
    std::memcpy(record + record_wire_at, &h.wire, sizeof h.wire);
    std::memcpy(record + record_header_length_at, &h.header_length, sizeof h.header_length);
}

}  // namespace drivercap
