// The handler the read benchmarks hand records to, and how they report the
// time per record.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "backend/pcap_types.h"

namespace drivercap::bench {

struct tally {
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
};

// What a handler does at the least: look at the header.
inline void count_record(unsigned char* user, const pcap_pkthdr* header, const unsigned char*) {
    auto* t = reinterpret_cast<tally*>(user);
    ++t->records;
    t->bytes += header->caplen;
}

// count_record through a pointer the compiler cannot see through, as a read
// loop calls a program's handler.
inline pcap_handler opaque_count_record() {
    pcap_handler handler = count_record;
    benchmark::DoNotOptimize(handler);
    return handler;
}

// `per_record` is the time per record handed over.
inline void report_per_record(benchmark::State& state, const tally& t) {
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(t.records), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<std::int64_t>(t.records));
}

}  // namespace drivercap::bench
