#include "backend/held_records.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "packet_driver/capture_record.h"

namespace drivercap {

namespace {

std::atomic<held_record_judge> installed_judge{nullptr};

// Keeps the records `handle` holds that `keep` keeps, in place and in their
// order, each cut to the bytes `keep` returns for it (0 refuses it).
template <typename Keep>
void keep_held_records(pcap_t* handle, Keep keep) {
    if (handle->pending_bytes <= 0) return;
    unsigned char* const block = handle->next_record;
    const std::int64_t length = handle->pending_bytes;
    // The kept records move towards the start; `kept_end` never passes
    // `position`, so a move reads nothing it wrote.
    std::int64_t position = 0;
    std::int64_t kept_end = 0;
    while (length - position >= capture_record_header_size) {
        unsigned char* record = block + position;
        record_header header = read_record_header(record);
        const std::int64_t used = std::int64_t{header.header_length} + header.captured;
        if (header.header_length < capture_record_header_size || used > length - position) break;
        const std::int64_t span =
            static_cast<std::int64_t>(record_span(header.header_length, header.captured));
        const std::uint32_t kept = keep(record, header);
        if (kept != 0) {
            header.captured = std::min(header.captured, kept);
            unsigned char* to = block + kept_end;
            const std::size_t whole = std::size_t{header.header_length} + header.captured;
            std::memmove(to, record, whole);
            write_record_header(to, header);
            const auto moved_span =
                static_cast<std::size_t>(record_span(header.header_length, header.captured));
            std::memset(to + whole, 0, moved_span - whole);
            kept_end += static_cast<std::int64_t>(moved_span);
        }
        position += span;
    }
    handle->pending_bytes = static_cast<int>(kept_end);
}

}  // namespace

void set_held_record_judge(held_record_judge judge) { installed_judge.store(judge); }

void judge_held_records(pcap_t* handle, const ::bpf_program& program) {
    const held_record_judge judge = installed_judge.load();
    if (judge == nullptr || program.bf_insns == nullptr) return;
    keep_held_records(handle, [&](const unsigned char* record, const record_header& header) {
        return judge(program.bf_insns, record + header.header_length, header.wire, header.captured);
    });
}

void judge_held_directions(pcap_t* handle, capture_direction direction) {
    if (direction == capture_direction::both) return;
    const std::uint8_t wanted =
        direction == capture_direction::in ? record_direction_in : record_direction_out;
    keep_held_records(handle, [&](const unsigned char* record, const record_header& header) {
        const std::uint8_t has = read_record_direction(record, header.header_length);
        return has == record_direction_unknown || has == wanted ? header.captured : 0u;
    });
}

void own_held_records(pcap_t* handle) {
    if (handle->pending_bytes <= 0 || handle->buffer == nullptr) return;
    const auto held = static_cast<std::size_t>(handle->pending_bytes);
    const auto at = reinterpret_cast<std::uintptr_t>(handle->next_record);
    const auto buffer = reinterpret_cast<std::uintptr_t>(handle->buffer);
    if (at >= buffer && at - buffer < static_cast<std::size_t>(handle->buffer_size)) return;
    // pcap_read holds at most the buffer's length of what a receive gave.
    std::memmove(handle->buffer, handle->next_record, held);
    handle->next_record = handle->buffer;
}

}  // namespace drivercap
