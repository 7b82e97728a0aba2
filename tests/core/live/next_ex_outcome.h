// pcap_next_ex's results as the tests look at them: the result and, for 1,
// the packet copied out, with the pointers checked on the way.
#pragma once

#include <vector>

#include "tests/core/live/live_core_fixture.h"

namespace drivercap::testing {

/// What one pcap_next_ex call gave: its result and, for 1, the packet.
struct next_ex_outcome {
    int result;
    std::vector<seen_packet> seen;
};

/// One pcap_next_ex call: a result of 1 must point to the handle's own header
/// and to data, any other must leave both pointers untouched.
inline next_ex_outcome next_ex(pcap_t* handle) {
    pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    next_ex_outcome out{pcap_next_ex(handle, &header, &data), {}};
    if (out.result == 1) {
        EXPECT_NE(header, nullptr);
        EXPECT_NE(data, nullptr);
        // The header is the handle's own storage.
        EXPECT_EQ(header, &handle->next_header);
        if (header && data) out.seen.push_back({*header, {data, data + header->caplen}});
    } else {
        EXPECT_EQ(header, nullptr);
        EXPECT_EQ(data, nullptr);
    }
    return out;
}

}  // namespace drivercap::testing
