// The breaking handler of the pcap_breakloop tests (live and capture-file):
// it collects packets and calls pcap_breakloop once it has a given number,
// over two driver blocks of known packets.
#pragma once

#include <cstddef>
#include <vector>

#include "tests/core/live/live_core_fixture.h"

namespace drivercap::testing {

inline const std::vector<test_packet> first_block = {
    {100, 1, 1000, 53, 10}, {100, 2, 1001, 53, 11}, {100, 3, 1002, 53, 12}, {100, 4, 1003, 53, 13}};
inline const std::vector<test_packet> second_block = {{200, 1, 2000, 53, 20},
                                                      {200, 2, 2001, 53, 21}};

// Collects packets and calls pcap_breakloop once it has `break_after` of them.
struct breaking_collector {
    pcap_t* handle = nullptr;
    std::size_t break_after = 0;
    std::vector<seen_packet> seen;
};

inline void collect_then_break(unsigned char* user, const pcap_pkthdr* header,
                               const unsigned char* data) {
    auto* state = reinterpret_cast<breaking_collector*>(user);
    collect(as_user(state->seen), header, data);
    if (state->seen.size() == state->break_after) pcap_breakloop(state->handle);
}

inline unsigned char* as_user(breaking_collector& state) {
    return reinterpret_cast<unsigned char*>(&state);
}

inline std::vector<test_packet> slice(const std::vector<test_packet>& all, std::size_t from,
                                      std::size_t to) {
    return {all.begin() + static_cast<std::ptrdiff_t>(from),
            all.begin() + static_cast<std::ptrdiff_t>(to)};
}

}  // namespace drivercap::testing
