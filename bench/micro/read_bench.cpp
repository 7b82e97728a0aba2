// pcap_read per record over a full block of equal records, beside a bare walk
// over the same bytes: the floor that the read loop is measured against. The
// fake driver reports the block's length without copying it (the bytes are
// placed in the handle's buffer once), so a receive costs one call into the
// fake; pcap_read over a held block shows the loop without even that.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend/handle_memory.h"
#include "backend/live_capture.h"
#include "backend/slot_table_testing.h"
#include "bench/micro/counting_handler.h"
#include "packet_driver/capture_record.h"
#include "packet_driver/capture_record_testing.h"
#include "packet_driver/fake/fake_driver.h"

namespace drivercap {
namespace {

constexpr int buffer_size = user_buffer_size;
constexpr std::uint16_t header_length = capture_record_header_size;

// As many records of `record_size` bytes (a multiple of 4) as the buffer holds.
std::vector<std::uint8_t> block_of(int record_size) {
    const int records = buffer_size / record_size;
    const std::uint32_t captured = static_cast<std::uint32_t>(record_size - header_length);
    const std::vector<std::uint8_t> data(captured, 0x5A);
    testing::record_block block;
    for (int i = 0; i < records; ++i)
        block.add({static_cast<std::uint32_t>(i), 0, captured, captured, header_length}, data);
    return block.bytes();
}

// Every run of a benchmark opens afresh, more often than the slot table has
// slots.
pcap_t* open_over(const std::vector<std::uint8_t>& block) {
    fake::reset();
    slot_table_reset_for_testing();
    char error_text[PCAP_ERRBUF_SIZE];
    pcap_t* handle = pcap_open_live("bench0", 65535, 0, 0, error_text);
    if (handle) std::memcpy(handle->buffer, block.data(), block.size());
    return handle;
}

void release(pcap_t* handle) {
    pcap_close_adapter(handle);
    delete_handle(handle);
}

// Through the driver: one receive per block. The fake logs every call, so the
// handle is opened again, clock stopped, every so many blocks.
void BM_pcap_read(benchmark::State& state) {
    const std::vector<std::uint8_t> block = block_of(static_cast<int>(state.range(0)));
    pcap_t* handle = open_over(block);
    if (!handle) {
        state.SkipWithError("pcap_open_live failed");
        return;
    }
    bench::tally t;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        fake::queue_block({}, static_cast<std::int64_t>(block.size()));
        benchmark::DoNotOptimize(
            pcap_read(handle, 0, bench::count_record, reinterpret_cast<unsigned char*>(&t)));
        if (++blocks % 512 == 0) {
            state.PauseTiming();
            release(handle);
            handle = open_over(block);
            state.ResumeTiming();
        }
    }
    bench::report_per_record(state, t);
    release(handle);
}

// The cost of one receive through the fake, which BM_pcap_read pays once per
// block: an empty block.
void BM_pcap_read_empty_block(benchmark::State& state) {
    pcap_t* handle = open_over({});
    if (!handle) {
        state.SkipWithError("pcap_open_live failed");
        return;
    }
    bench::tally t;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        fake::queue_block({}, 0);
        benchmark::DoNotOptimize(
            pcap_read(handle, 0, bench::count_record, reinterpret_cast<unsigned char*>(&t)));
        if (++blocks % 512 == 0) {
            state.PauseTiming();
            release(handle);
            handle = open_over({});
            state.ResumeTiming();
        }
    }
    release(handle);
}

// The loop alone: the handle holds the block (as after a call that stopped at
// its count), so pcap_read walks it without a receive.
void BM_pcap_read_held(benchmark::State& state) {
    const std::vector<std::uint8_t> block = block_of(static_cast<int>(state.range(0)));
    pcap_t* handle = open_over(block);
    if (!handle) {
        state.SkipWithError("pcap_open_live failed");
        return;
    }
    bench::tally t;
    for (auto _ : state) {
        handle->next_record = handle->buffer;
        handle->pending_bytes = static_cast<int>(block.size());
        benchmark::DoNotOptimize(
            pcap_read(handle, 0, bench::count_record, reinterpret_cast<unsigned char*>(&t)));
    }
    bench::report_per_record(state, t);
    release(handle);
}

// The floor: the same records, the same handler through a pointer, no driver,
// no resume state and no guards.
void BM_bare_walk(benchmark::State& state) {
    const std::vector<std::uint8_t> block = block_of(static_cast<int>(state.range(0)));
    pcap_t* handle = open_over(block);
    if (!handle) {
        state.SkipWithError("pcap_open_live failed");
        return;
    }
    const pcap_handler handler = bench::opaque_count_record();
    bench::tally t;
    for (auto _ : state) {
        const unsigned char* position = handle->buffer;
        const unsigned char* end = handle->buffer + block.size();
        while (position < end) {
            std::uint32_t captured;
            std::uint16_t length;
            std::memcpy(&captured, position + record_captured_at, sizeof captured);
            std::memcpy(&length, position + record_header_length_at, sizeof length);
            handler(reinterpret_cast<unsigned char*>(&t),
                    reinterpret_cast<const pcap_pkthdr*>(position), position + length);
            position += record_span(length, captured);
        }
        benchmark::ClobberMemory();
    }
    bench::report_per_record(state, t);
    release(handle);
}

BENCHMARK(BM_bare_walk)->Arg(64)->Arg(1500);
BENCHMARK(BM_pcap_read_held)->Arg(64)->Arg(1500);
BENCHMARK(BM_pcap_read)->Arg(64)->Arg(1500);
BENCHMARK(BM_pcap_read_empty_block);

}  // namespace
}  // namespace drivercap
