// The backend tests' fixture: a fresh fake driver and slot table per test,
// every handle and slot released afterwards, and no driver misuse allowed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend/handle_memory.h"
#include "backend/live_capture.h"
#include "backend/slot_table.h"
#include "backend/slot_table_testing.h"
#include "packet_driver/capture_record_testing.h"
#include "packet_driver/fake/fake_driver.h"

namespace drivercap::testing {

class BackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        slot_table_reset_for_testing();
    }

    void TearDown() override {
        // What the core's pcap_close does for a live handle.
        for (pcap_t* handle : handles_) {
            pcap_close_adapter(handle);
            delete_handle(handle);
        }
        for (int slot = 0; slot < slot_count; ++slot) slot_close(slot);
        EXPECT_EQ(fake::misuse_count(), 0);
        EXPECT_EQ(fake::open_adapters(), 0);
        EXPECT_EQ(fake::live_packets(), 0);
    }

    /// A live handle released by TearDown.
    pcap_t* open_handle(const char* device = "eth0", int snapshot = 65535, int promiscuous = 0,
                        int timeout_ms = 100) {
        char error_text[PCAP_ERRBUF_SIZE] = {};
        pcap_t* handle = pcap_open_live(device, snapshot, promiscuous, timeout_ms, error_text);
        EXPECT_NE(handle, nullptr) << error_text;
        if (handle) handles_.push_back(handle);
        return handle;
    }

    /// Where the call log stands now.
    static std::size_t mark() { return fake::calls().size(); }

    /// The operations logged since `from`, in order.
    static std::vector<fake::op> ops_since(std::size_t from) {
        std::vector<fake::op> out;
        const auto& log = fake::calls();
        for (std::size_t i = from; i < log.size(); ++i) out.push_back(log[i].operation);
        return out;
    }

    static std::vector<fake::call> calls_since(std::size_t from) {
        const auto& log = fake::calls();
        return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
    }

  private:
    std::vector<pcap_t*> handles_;
};

/// Names a parameterised case by its `name` field.
struct case_name {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& param_info) const {
        return param_info.param.name;
    }
};

/// Appends one capture record: seconds `sequence`, microseconds 10 times that,
/// wire length `captured` + 1000, a header of `header_length` bytes and data
/// bytes counting up from `sequence`. With `pad` the record is padded to a
/// multiple of 4, as the driver places the next record.
/// Returns the record's offset in the block.
inline std::size_t append_record(std::vector<std::uint8_t>& block, std::uint32_t captured,
                                 std::uint16_t header_length, std::uint32_t sequence,
                                 bool pad = true) {
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < captured; ++i)
        data.push_back(static_cast<std::uint8_t>(sequence + i));
    record_block record(0xEE);
    record.add({sequence, sequence * 10, captured, captured + 1000, header_length}, data, pad);
    const std::size_t start = block.size();
    block.insert(block.end(), record.bytes().begin(), record.bytes().end());
    return start;
}

/// What a handler saw of one record.
struct seen_record {
    const pcap_pkthdr* header;
    const unsigned char* data;
    std::uint32_t seconds, microseconds, captured, wire;
    std::vector<std::uint8_t> bytes;
};

/// A handler that records every call into the std::vector<seen_record> passed
/// as its user value, reading the header through its fields.
inline void collect(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data) {
    auto* out = reinterpret_cast<std::vector<seen_record>*>(user);
    out->push_back({header, data, header->ts.tv_sec, header->ts.tv_usec, header->caplen,
                    header->len, std::vector<std::uint8_t>(data, data + header->caplen)});
}

inline unsigned char* as_user(std::vector<seen_record>& seen) {
    return reinterpret_cast<unsigned char*>(&seen);
}

}  // namespace drivercap::testing
