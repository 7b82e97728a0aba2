// pcap_read: one block per receive, walked record by record; records left over
// by the caller's count stay where they are (the handle's buffer, or the
// driver's memory it lent) for the next call. The snapshot
// length is applied here, so that it holds whatever the driver and whether or
// not a filter program cut the packets already.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "backend/block_walk.h"
#include "backend/error_text.h"
#include "backend/live_capture.h"
#include "backend/slot_table.h"
#include "backend/system_error.h"

namespace drivercap {

int pcap_read(pcap_t* handle, int count, pcap_handler handler, unsigned char* user) {
    unsigned char* block = handle->next_record;
    int length = handle->pending_bytes;  // a negative count is held too, and ends at once
    if (length == 0) {
        if (!slot_is_open(handle->descriptor)) {
            copy_message(handle->error_text, "pcap_read(): no adapter");
            return -1;
        }
        std::uint32_t received = 0;
        block = handle->buffer;
        // A refusal leaves the driver's reason as the last system error.
        clear_system_error();
        if (!slot_receive(handle->descriptor, &received, &block)) {
            copy_message(handle->error_text, "pcap_read(): PacketReceivePacket failed");
            return -1;
        }
        // A driver reporting more than the buffer holds must not walk us past it.
        length = static_cast<int>(
            std::min<std::uint32_t>(received, static_cast<std::uint32_t>(handle->buffer_size)));
    }

    // A snapshot length of 0 or less cuts nothing, as libpcap takes it for its
    // largest one, which is beyond any record in the buffer.
    const std::uint32_t snapshot = handle->snapshot > 0
                                       ? static_cast<std::uint32_t>(handle->snapshot)
                                       : std::numeric_limits<std::uint32_t>::max();
    const walk_result walk =
        walk_block(block, length, count, snapshot, handler, user, &handle->break_requested);
    if (walk.count_reached) {
        // The next record may lie up to 3 bytes past a block's end, where
        // the negative count held ends the next walk at once.
        handle->next_record = block + walk.next_offset;
        handle->pending_bytes = walk.pending_bytes;
    } else {
        handle->pending_bytes = 0;
    }
    return walk.delivered;
}

}  // namespace drivercap
