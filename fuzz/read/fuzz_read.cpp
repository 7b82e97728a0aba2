// Fuzzes the read loop through pcap_open_live, pcap_read and the fake driver:
// any block bytes, any received-bytes count up to the buffer size, refused
// receives, any sequence of read counts, and reopening the adapter.
//
// Input: a sequence of commands, each a command byte and its operands.
//   0 block:  mode byte, 16-bit length, that many bytes; queued for a receive,
//             reported as their own length, a little more, a little less, or
//             any count up to the buffer size (by mode)
//   1 read:   signed count byte; one pcap_read
//   2 refuse: the next receive is refused
//   3 reopen: the handle is released and a new one opened (the first
//             eight times in a run; later ones are ignored). Only the byte 3
//             itself; other command bytes are taken modulo 4, and those
//             leaving 3 are reads
//
// A model of the read loop (the driver's blocks, the caller's counts, the
// resume state, the guards against malformed records) predicts every call's
// result and the exact records delivered; the driver's log is checked for
// misuse, and at the end nothing may be left open.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "backend/live_capture.h"
#include "backend/slot_table.h"
#include "backend/slot_table_testing.h"
#include "fuzz/input.h"
#include "packet_driver/capture_record.h"
#include "packet_driver/fake/fake_driver.h"

namespace drivercap::fuzz {
namespace {

constexpr std::int64_t buffer_size = user_buffer_size;
constexpr std::int64_t record_header = capture_record_header_size;
constexpr std::uint32_t snapshot = 65535;  // every handle's, as open() passes it
constexpr int max_reopens = 2 * adapter_slot_capacity;

struct delivered_record {
    std::int64_t header;  // offsets from the buffer start
    std::int64_t data;
};

struct delivery {
    const pcap_t* handle = nullptr;
    std::int64_t block_start = 0;
    std::int64_t block_end = 0;
    std::vector<delivered_record> records;
};

void on_record(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data) {
    auto* d = reinterpret_cast<delivery*>(user);
    const auto* bytes = reinterpret_cast<const unsigned char*>(header);
    const std::int64_t at = bytes - d->handle->buffer;
    const std::int64_t data_at = data - d->handle->buffer;
    // The record, its header and all of its data lie inside the received block.
    DRIVERCAP_FUZZ_CHECK(at >= d->block_start && at + record_header <= d->block_end);
    DRIVERCAP_FUZZ_CHECK(data_at >= at + record_header);
    DRIVERCAP_FUZZ_CHECK(data_at + std::int64_t{header->caplen} <= d->block_end);
    DRIVERCAP_FUZZ_CHECK(header->caplen <= snapshot);
    // Touch the first and the last byte handed over, so that the address
    // sanitizer sees a record that runs out of the buffer.
    if (header->caplen > 0) {
        volatile unsigned char edge = data[0];
        edge = data[header->caplen - 1];
        (void)edge;
    }
    d->records.push_back({at, data_at});
}

std::uint32_t load32(const std::vector<std::uint8_t>& mirror, std::int64_t at) {
    std::uint32_t v;
    std::memcpy(&v, mirror.data() + at, sizeof v);
    return v;
}

std::uint16_t load16(const std::vector<std::uint8_t>& mirror, std::int64_t at) {
    std::uint16_t v;
    std::memcpy(&v, mirror.data() + at, sizeof v);
    return v;
}

struct queued {
    std::vector<std::uint8_t> bytes;
    std::int64_t reported;
};

// The model's copy of the handle's buffer. One for all runs: a fresh
// allocation of this size per run costs more than the run.
std::vector<std::uint8_t>& mirror_buffer() {
    static std::vector<std::uint8_t> mirror(buffer_size);
    return mirror;
}

// What the read loop must do, computed from the blocks handed to the driver.
//
// A received count past a block's bytes lets the loop walk whatever the
// buffer held before, so the bytes it reads there must be the same in the
// model and in the handle. The mirror agrees with the handle's buffer below
// `known` (the longest block copied since the open) and is zero above it;
// the headers the walk reads above it are zeroed in the handle's buffer too
// (`zero`), before the read. Zeroing the whole buffer at every open instead
// cost most of each run: under the address sanitizer every 151400-byte buffer
// is fresh memory, and each page faults when it is first touched.
struct model {
    std::vector<std::uint8_t>& mirror = mirror_buffer();
    std::deque<queued> blocks;
    int refusals = 0;
    std::int64_t next = 0;
    std::int64_t pending = 0;
    std::int64_t known = 0;

    struct span {
        std::int64_t from;
        std::int64_t to;
    };

    struct outcome {
        int result = 0;
        std::int64_t block_start = 0;
        std::int64_t block_end = 0;
        std::vector<std::int64_t> records;
        std::vector<span> zero;  // bytes of the handle's buffer to zero first
    };

    model() = default;
    model(const model&) = delete;
    model& operator=(const model&) = delete;
    ~model() { forget(); }

    // A new handle: nothing of its buffer is known.
    void reopened() {
        next = pending = 0;
        forget();
    }

    void forget() {
        std::memset(mirror.data(), 0, static_cast<std::size_t>(known));
        known = 0;
    }

    // Into `out`, whose vectors are reused from read to read.
    void read(int count, outcome& out) {
        out.result = 0;
        out.block_start = out.block_end = 0;
        out.records.clear();
        out.zero.clear();
        std::int64_t start = 0;
        std::int64_t length = pending;
        if (length != 0) {
            start = next;
        } else {
            if (refusals > 0) {
                --refusals;
                out.result = -1;
                return;
            }
            std::int64_t received = 0;
            if (!blocks.empty()) {
                const queued q = std::move(blocks.front());
                blocks.pop_front();
                const std::int64_t copied =
                    std::min<std::int64_t>(static_cast<std::int64_t>(q.bytes.size()), buffer_size);
                if (copied > 0) std::memcpy(mirror.data(), q.bytes.data(), copied);
                known = std::max(known, copied);
                received = q.reported;
            }
            length = std::min(received, buffer_size);
        }
        const std::int64_t end = start + length;
        out.block_start = start;
        out.block_end = end;
        std::int64_t position = start;
        while (position < end) {
            const std::int64_t left = end - position;
            if (left < record_header) break;
            // The padded header, where it lies above what the handle's
            // buffer is known to hold.
            const std::int64_t header_end =
                std::min<std::int64_t>(position + aligned_record_header_length, end);
            if (header_end > known) out.zero.push_back({std::max(position, known), header_end});
            const std::int64_t captured = load32(mirror, position + record_captured_at);
            const std::int64_t header_length = load16(mirror, position + record_header_length_at);
            if (header_length < record_header || header_length + captured > left) break;
            const std::int64_t after =
                position + static_cast<std::int64_t>(record_span(header_length, captured));
            // The read loop cuts the captured length to the snapshot length in
            // the buffer, which a later block's walk may read again.
            if (captured > snapshot)
                std::memcpy(mirror.data() + position + record_captured_at, &snapshot,
                            sizeof snapshot);
            out.records.push_back(position);
            ++out.result;
            if (count > 0 && out.result >= count) {
                next = after;
                pending = end - after;
                return;
            }
            position = after;
        }
        pending = 0;
    }
};

struct session {
    pcap_t* handle = nullptr;
    int opens = 0;  // slots handed out since the table was last emptied
    int reopens = 0;
};

pcap_t* open(session& s) {
    char error_text[PCAP_ERRBUF_SIZE] = {};
    if (s.opens == adapter_slot_capacity) {
        // Every slot is used up: the open must fail without leaving an adapter open.
        DRIVERCAP_FUZZ_CHECK(pcap_open_live("fuzz0", 65535, 1, 10, error_text) == nullptr);
        DRIVERCAP_FUZZ_CHECK(std::strcmp(error_text, "pcap_open_live(): couldn't open adapter") ==
                             0);
        DRIVERCAP_FUZZ_CHECK(fake::open_adapters() == 0);
        slot_table_reset_for_testing();
        s.opens = 0;
    }
    pcap_t* handle = pcap_open_live("fuzz0", 65535, 1, 10, error_text);
    DRIVERCAP_FUZZ_CHECK(handle != nullptr);
    // Slots are handed out in order, once.
    DRIVERCAP_FUZZ_CHECK(handle->descriptor == s.opens);
    DRIVERCAP_FUZZ_CHECK(handle->pending_bytes == 0 && handle->buffer_size == buffer_size);
    ++s.opens;
    return handle;
}

void release(pcap_t* handle) {
    pcap_close_adapter(handle);
    // What the core's pcap_close frees for a live handle.
    std::free(handle->buffer);
    std::free(handle);
}

}  // namespace
}  // namespace drivercap::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace drivercap;
    using namespace drivercap::fuzz;
    fake::reset();
    slot_table_reset_for_testing();

    input in{data, size};
    session s;
    model m;
    model::outcome expected;
    delivery d;
    s.handle = open(s);

    while (!in.empty()) {
        const std::uint8_t command = in.byte();
        // Only the byte 3 itself reopens; the other bytes that leave 3 are
        // reads. An open costs a fresh 151400-byte buffer, several times a
        // whole run of other commands, so random bytes must seldom ask for one.
        switch (command == 3 ? 3 : command % 4 == 3 ? 1 : command % 4) {
            case 0: {
                const std::uint8_t mode = in.byte();
                const std::uint16_t length = in.u16();
                const std::uint8_t* bytes = nullptr;
                const std::size_t n = in.take(length, &bytes);
                queued q{std::vector<std::uint8_t>(bytes, bytes + n), 0};
                const std::int64_t own = static_cast<std::int64_t>(n);
                switch (mode % 4) {
                    case 0:
                        q.reported = own;
                        break;
                    case 1:
                        q.reported = own + in.byte();
                        break;
                    case 2:
                        q.reported = std::max<std::int64_t>(0, own - in.byte());
                        break;
                    default:
                        q.reported = in.u32() % (buffer_size + 1);
                        break;
                }
                fake::queue_block(q.bytes, q.reported);
                m.blocks.push_back(std::move(q));
                break;
            }
            case 1: {
                const int count = static_cast<std::int8_t>(in.byte());
                m.read(count, expected);
                for (const model::span& z : expected.zero)
                    std::memset(s.handle->buffer + z.from, 0, z.to - z.from);
                d.handle = s.handle;
                d.block_start = expected.block_start;
                d.block_end = expected.block_end;
                d.records.clear();
                const int result =
                    pcap_read(s.handle, count, on_record, reinterpret_cast<unsigned char*>(&d));
                DRIVERCAP_FUZZ_CHECK(result == expected.result);
                if (result < 0)
                    DRIVERCAP_FUZZ_CHECK(std::strcmp(s.handle->error_text,
                                                     "pcap_read(): PacketReceivePacket failed") ==
                                         0);
                DRIVERCAP_FUZZ_CHECK(d.records.size() == expected.records.size());
                for (std::size_t i = 0; i < d.records.size(); ++i)
                    DRIVERCAP_FUZZ_CHECK(d.records[i].header == expected.records[i]);
                DRIVERCAP_FUZZ_CHECK((s.handle->pending_bytes != 0) == (m.pending != 0));
                break;
            }
            case 2:
                // A second refusal before a receive replaces the first.
                fake::refuse(fake::op::receive_packet, 1);
                m.refusals = 1;
                break;
            default:
                // Each open costs a 151400-byte buffer: a few reopens reach
                // the end of the slot table, more only slow the run down.
                if (s.reopens == max_reopens) break;
                ++s.reopens;
                release(s.handle);
                DRIVERCAP_FUZZ_CHECK(fake::open_adapters() == 0 && fake::live_packets() == 0);
                // Blocks and refusals still queued wait for the new handle.
                m.reopened();
                s.handle = open(s);
                break;
        }
        DRIVERCAP_FUZZ_CHECK(fake::misuse_count() == 0);
    }

    release(s.handle);
    DRIVERCAP_FUZZ_CHECK(fake::open_adapters() == 0 && fake::live_packets() == 0);
    DRIVERCAP_FUZZ_CHECK(fake::misuse_count() == 0);
    // The fake keeps what it was given until a reset; a run that ends holding
    // more than it started with makes libFuzzer run it again to look for a
    // leak, which doubled the cost of most runs.
    fake::reset();
    return 0;
}
