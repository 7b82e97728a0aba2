// The copy from a TPACKET_V3 ring block into the caller's buffer as capture
// records (packet_driver/capture_record.h): a pure function over the block's
// bytes, so that tests and fuzzers can feed it blocks of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packet_driver/capture_record.h"

namespace drivercap::linux_driver {

/// Where the copy stands inside one block that the kernel handed over.
struct block_cursor {
    std::uint32_t packets_left = 0;  ///< packets of the block not yet copied
    std::uint32_t offset = 0;        ///< offset of the next packet from the block start
};

/// The caller's buffer as the copy fills it.
struct record_sink {
    unsigned char* data = nullptr;
    std::size_t capacity = 0;   ///< usable bytes, a multiple of 4 and at least 20
    std::size_t used = 0;       ///< bytes of whole records written so far, a multiple of 4
    std::uint64_t records = 0;  ///< records written so far
};

/// The cursor at the first packet of `block` (its block descriptor's packet count
/// and first-packet offset). A block descriptor that does not fit in `block_size`
/// bytes gives a cursor with no packets.
block_cursor first_packet(const unsigned char* block, std::size_t block_size);

/// Copies the block's packets from `cursor` on into `sink`, each as one
/// record with a header of aligned_record_header_length bytes and zeroed padding, until the block
/// is used up (true) or the next record does not fit (false; the cursor stays on that packet for
/// the next receive). A packet whose record is larger than the sink's whole capacity, met while the
/// sink is empty, is cut to fit. A packet whose frame does not lie inside the block ends the block.
/// Nothing is written past `sink.capacity` bytes.
bool copy_records(const unsigned char* block, std::size_t block_size, block_cursor& cursor,
                  record_sink& sink);

/// A kernel timestamp of a ring frame.
struct ring_time {
    std::uint32_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

/// What skip_older did within one block.
struct skip_result {
    std::uint32_t skipped = 0;  ///< packets passed over
    bool reached = false;       ///< a packet at or after the boundary was met
};

/// Passes over the block's packets from `cursor` on whose timestamp is before
/// `boundary`, stopping on the first one that is not (the cursor stays on it)
/// or at the block's end. A frame that does not lie inside the block ends the
/// block, as in copy_records.
skip_result skip_older(const unsigned char* block, std::size_t block_size, block_cursor& cursor,
                       ring_time boundary);

}  // namespace drivercap::linux_driver
