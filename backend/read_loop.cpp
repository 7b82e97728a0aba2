// pcap_read: one block per receive, walked record by record, or handed over
// by the driver record by record where it holds them (visit_records); records
// left over by the caller's count stay where they are (the driver, the
// handle's buffer, or the driver's memory it lent) for the next call. The snapshot
// length is applied here, so that it holds whatever the driver and whether or
// not a filter program cut the packets already.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "backend/block_walk.h"
#include "backend/error_text.h"
#include "backend/live_capture.h"
#include "backend/slot_table.h"
#include "backend/system_error.h"

namespace drivercap {
namespace {

// What the records a driver visits are delivered with, and how many were.
struct delivery {
    pcap_handler handler;
    unsigned char* user;
    std::uint32_t snapshot;
    int count;
    const std::atomic<int>* stop;
    int delivered = 0;
};

// A visited record, delivered as the walk delivers one: cut to the
// snapshot, then handed over; the visits go on while the count is not
// reached and no stop was asked.
bool deliver(void* context, unsigned char* header, const unsigned char* packet) {
    auto& to = *static_cast<delivery*>(context);
    std::uint32_t captured;
    std::memcpy(&captured, header + record_captured_at, sizeof captured);
    if (captured > to.snapshot)
        std::memcpy(header + record_captured_at, &to.snapshot, sizeof captured);
    to.handler(to.user, reinterpret_cast<const pcap_pkthdr*>(header), packet);
    ++to.delivered;
    return (to.count <= 0 || to.delivered < to.count) && to.stop->load() == 0;
}

}  // namespace

int pcap_read(pcap_t* handle, int count, pcap_handler handler, unsigned char* user,
              record_life life) {
    // A snapshot length of 0 or less cuts nothing, as libpcap takes it for its
    // largest one, which is beyond any record in the buffer.
    const std::uint32_t snapshot = handle->snapshot > 0
                                       ? static_cast<std::uint32_t>(handle->snapshot)
                                       : std::numeric_limits<std::uint32_t>::max();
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
        bool received_ok = false;
        // A visit stops after a record: a stop asked before the first one
        // takes the receive that places them, and holds them all.
        if (life == record_life::during_handler && handle->break_requested.load() == 0) {
            delivery to{handler, user, snapshot, count, &handle->break_requested};
            std::uint32_t visited = 0;
            received_ok =
                slot_visit(handle->descriptor, &received, &block, deliver, &to, &visited) != 0;
            if (received_ok && visited > 0) return to.delivered;
        } else {
            received_ok = slot_receive(handle->descriptor, &received, &block) != 0;
        }
        if (!received_ok) {
            copy_message(handle->error_text, "pcap_read(): PacketReceivePacket failed");
            return -1;
        }
        // A driver reporting more than the buffer holds must not walk us past it.
        length = static_cast<int>(
            std::min<std::uint32_t>(received, static_cast<std::uint32_t>(handle->buffer_size)));
    }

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
