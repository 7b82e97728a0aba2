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
//             eight times in a run; later ones are ignored)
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
#include "packet_driver/fake/fake_driver.h"

namespace drivercap::fuzz {
namespace {

constexpr std::int64_t buffer_size = 151400;
constexpr std::int64_t record_header = 18;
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

// The model's copy of the handle's buffer, zeroed at every open. One for all
// runs: a fresh allocation of this size per run costs more than the run.
std::vector<std::uint8_t>& mirror_buffer() {
    static std::vector<std::uint8_t> mirror(buffer_size);
    return mirror;
}

// What the read loop must do, computed from the blocks handed to the driver.
struct model {
    std::vector<std::uint8_t>& mirror = mirror_buffer();
    std::deque<queued> blocks;
    int refusals = 0;
    std::int64_t next = 0;
    std::int64_t pending = 0;

    struct outcome {
        int result = 0;
        std::int64_t block_start = 0;
        std::int64_t block_end = 0;
        std::vector<std::int64_t> records;
    };

    outcome read(int count) {
        outcome out;
        std::int64_t start = 0;
        std::int64_t length = pending;
        if (length != 0) {
            start = next;
        } else {
            if (refusals > 0) {
                --refusals;
                out.result = -1;
                return out;
            }
            std::int64_t received = 0;
            if (!blocks.empty()) {
                const queued q = std::move(blocks.front());
                blocks.pop_front();
                if (!q.bytes.empty())
                    std::memcpy(mirror.data(), q.bytes.data(),
                                std::min(q.bytes.size(), mirror.size()));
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
            const std::int64_t captured = load32(mirror, position + 8);
            const std::int64_t header_length = load16(mirror, position + 16);
            if (header_length < record_header || header_length + captured > left) break;
            const std::int64_t after = position + ((header_length + captured + 3) & ~3);
            // The read loop cuts the captured length to the snapshot length in
            // the buffer, which a later block's walk may read again.
            if (captured > snapshot)
                std::memcpy(mirror.data() + position + 8, &snapshot, sizeof snapshot);
            out.records.push_back(position);
            ++out.result;
            if (count > 0 && out.result >= count) {
                next = after;
                pending = end - after;
                return out;
            }
            position = after;
        }
        pending = 0;
        return out;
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
    // Known contents, so that a count past the bytes of a block reads the same
    // bytes in the model and in the handle.
    std::memset(handle->buffer, 0, buffer_size);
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
    std::memset(m.mirror.data(), 0, m.mirror.size());
    s.handle = open(s);

    while (!in.empty()) {
        switch (in.byte() % 4) {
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
                const model::outcome expected = m.read(count);
                delivery d{s.handle, expected.block_start, expected.block_end, {}};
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
                std::memset(m.mirror.data(), 0, m.mirror.size());
                m.next = m.pending = 0;
                s.handle = open(s);
                break;
        }
        DRIVERCAP_FUZZ_CHECK(fake::misuse_count() == 0);
    }

    release(s.handle);
    DRIVERCAP_FUZZ_CHECK(fake::open_adapters() == 0 && fake::live_packets() == 0);
    DRIVERCAP_FUZZ_CHECK(fake::misuse_count() == 0);
    return 0;
}
