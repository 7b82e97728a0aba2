#include "backend/held_records.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "packet_driver/capture_record.h"

namespace drivercap {

namespace {

std::atomic<held_record_judge> installed_judge{nullptr};

}  // namespace

void set_held_record_judge(held_record_judge judge) { installed_judge.store(judge); }

void judge_held_records(pcap_t* handle, const ::bpf_program& program) {
    const held_record_judge judge = installed_judge.load();
    if (judge == nullptr || program.bf_insns == nullptr || handle->pending_bytes <= 0) return;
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
        const unsigned keep =
            judge(program.bf_insns, record + header.header_length, header.wire, header.captured);
        if (keep != 0) {
            header.captured = std::min<std::uint32_t>(header.captured, keep);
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

}  // namespace drivercap
