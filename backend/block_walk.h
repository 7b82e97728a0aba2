// The walk over one received block of capture records: a function of the
// block's bytes alone, so that the read loop, a fuzzer and a benchmark share it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "backend/pcap_types.h"
#include "packet_driver/capture_record.h"

namespace drivercap {

/// Where a walk stopped.
struct walk_result {
    int delivered = 0;  ///< records handed to the handler
    /// the walk stopped before the block's end: the count was reached or a stop
    /// was asked; the records from next_offset on are still to be delivered
    bool count_reached = false;
    std::int64_t next_offset =
        0;                  ///< when count_reached: offset of the next record from the block start
    int pending_bytes = 0;  ///< when count_reached: block length minus next_offset (may be -1..-3)
};

/// Hands each record (packet_driver/capture_record.h) of the `length` bytes at
/// `block` to `handler`, in place,
/// until the block is used up or `count` records (when `count` > 0) were
/// delivered. `block` must be 4-byte aligned, as the records are handed over as
/// packet headers. A record whose captured length exceeds `snapshot` is handed
/// over with its captured length cut to `snapshot`, written into the record;
/// the walk moves on by the length the record had. A length of 0 or less
/// delivers nothing. A malformed record (its 18-byte header, or header plus
/// captured length, does not fit in the rest of the block, or its header
/// length is below 18) ends the walk with the rest of the block dropped;
/// nothing outside the block is read. When `stop` is given and non-zero before
/// a record, the walk stops there as if the count had been reached
/// (pcap_breakloop's flag: the record being handed over is finished, the rest
/// is kept).
walk_result walk_block(unsigned char* block, int length, int count, std::uint32_t snapshot,
                       pcap_handler handler, unsigned char* user,
                       const std::atomic<int>* stop = nullptr);

}  // namespace drivercap
