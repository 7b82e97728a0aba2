// Adapter enumeration over the fake driver, in both encodings. Name blocks
// are never freed by the library; the benchmark frees them in batches with the
// clock stopped, and empties the fake's call log then too, so that a long run
// does not gather millions of either.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "packet_driver/fake/fake_driver.h"

namespace drivercap {
namespace {

void enumerate(benchmark::State& state, void (*script)()) {
    script();
    std::vector<char*> blocks;
    blocks.reserve(4096 * adapter_name_capacity);
    for (auto _ : state) {
        const int count = enumerate_adapters();
        benchmark::DoNotOptimize(count);
        for (int i = 0; i < count; ++i) blocks.push_back(adapter_names[i]);
        if (blocks.size() + adapter_name_capacity > blocks.capacity()) {
            state.PauseTiming();
            for (char* block : blocks) std::free(block);
            blocks.clear();
            script();
            state.ResumeTiming();
        }
    }
    for (char* block : blocks) std::free(block);
    for (char*& entry : adapter_names) entry = nullptr;
    adapter_name_count = 0;
}

void three_wide_names() {
    fake::reset();
    fake::set_version(fake::version_nt);
    fake::set_adapter_names_wide(std::u16string(u"eth0\0lo\0wlan0\0\0", 15));
}

void three_8bit_names() {
    fake::reset();
    fake::set_version(fake::version_9x);
    const std::string list("eth0 lo wlan0\0\0", 15);
    fake::set_adapter_names_bytes(std::vector<std::uint8_t>(list.begin(), list.end()));
}

void BM_enumerate_wide(benchmark::State& state) { enumerate(state, three_wide_names); }
void BM_enumerate_8bit(benchmark::State& state) { enumerate(state, three_8bit_names); }

BENCHMARK(BM_enumerate_wide);
BENCHMARK(BM_enumerate_8bit);

}  // namespace
}  // namespace drivercap
