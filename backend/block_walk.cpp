#include "backend/block_walk.h"

#include <cstring>

namespace drivercap {

walk_result walk_block(unsigned char* block, int length, int count, std::uint32_t snapshot,
                       pcap_handler handler, unsigned char* user, const std::atomic<int>* stop) {
    int delivered = 0;  // a local, so the handler call cannot force it to memory
    std::int64_t position = 0;
    // Positions, not pointers: a rounded-up record length may pass the end by
    // up to 3 bytes, and a negative length (a resumed unaligned end) ends at once.
    while (position < length) {
        const std::int64_t left = length - position;
        if (left < capture_record_header_size) break;
        if (stop && stop->load() != 0)
            return {delivered, true, position, static_cast<int>(length - position)};
        unsigned char* record = block + position;
        std::uint32_t captured;
        std::uint16_t header_length;
        std::memcpy(&captured, record + record_captured_at, sizeof captured);
        std::memcpy(&header_length, record + record_header_length_at, sizeof header_length);
        const std::int64_t used = std::int64_t{header_length} + captured;
        // A header below 18 bytes would overlap its own data, and a record
        // running past the end would hand the handler bytes outside the block.
        if (header_length < capture_record_header_size || used > left) break;
        const std::int64_t next =
            position + static_cast<std::int64_t>(record_span(header_length, captured));
        // The record is ours (it lies in the handle's buffer), so the cut is
        // written into it, after the walk took the length the driver wrote.
        if (captured > snapshot)
            std::memcpy(record + record_captured_at, &snapshot, sizeof snapshot);
        handler(user, reinterpret_cast<const pcap_pkthdr*>(record), record + header_length);
        ++delivered;
        if (count > 0 && delivered >= count)
            return {delivered, true, next, static_cast<int>(length - next)};
        position = next;
    }
    return {delivered, false, 0, 0};
}

}  // namespace drivercap
