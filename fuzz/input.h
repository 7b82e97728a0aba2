// A reader over a fuzz input: takes bytes from the front and gives zeros once
// the input is used up, so every entry parses any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace drivercap::fuzz {

struct input {
    const std::uint8_t* data;
    std::size_t size;

    bool empty() const { return size == 0; }

    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }

    std::uint16_t u16() {
        const unsigned low = byte();
        return static_cast<std::uint16_t>(low | unsigned{byte()} << 8);
    }

    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | std::uint32_t{u16()} << 16;
    }

    // Up to `wanted` bytes, fewer when the input runs out.
    std::size_t take(std::size_t wanted, const std::uint8_t** bytes) {
        const std::size_t n = wanted < size ? wanted : size;
        *bytes = data;
        data += n;
        size -= n;
        return n;
    }
};

// Ends the run with a message: libFuzzer reports it as a crash, and the
// replay test as a failure.
[[noreturn]] inline void broken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

#define DRIVERCAP_FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::drivercap::fuzz::broken(#condition, __FILE__, __LINE__))

}  // namespace drivercap::fuzz
