// A new filter or direction judges the records a live handle holds (left in its buffer by
// a read with a count), with libpcap's interpreter as the judge, as the
// driver judges what waits in it: refused records are gone, kept ones cut to
// the program's return value, the order and the record layout kept. Blocks
// come from the fake driver; programs from the core's pcap_compile, which
// hands libpcap's interpreter to the backend as the judge.
#include "backend/held_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/core.h"
#include "tests/core/live/live_core_fixture.h"

namespace drivercap::testing {
namespace {

// Ports 7000 and 7001 in turn, numbered by their seconds from 0.
std::vector<test_packet> alternating(std::uint32_t count) {
    std::vector<test_packet> packets;
    for (std::uint32_t i = 0; i < count; ++i)
        packets.push_back({i, 0, 8000, static_cast<std::uint16_t>(i % 2 == 0 ? 7000 : 7001), 18});
    return packets;
}

struct compiled {
    ::bpf_program program{};
    explicit compiled(const char* expression, int snapshot = 65535) {
        pcap_t* compiler = pcap_open_dead(DLT_EN10MB, snapshot);
        EXPECT_EQ(pcap_compile(compiler, &program, expression, 1, PCAP_NETMASK_UNKNOWN), 0)
            << expression;
        pcap_close(compiler);
    }
    ~compiled() { pcap_freecode(&program); }
};

class HeldRecords : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        handle = open_live();
    }

    int read(int count) { return pcap_dispatch(handle, count, collect, as_user(seen)); }

    std::vector<std::uint32_t> numbers() const {
        std::vector<std::uint32_t> out;
        for (const seen_packet& packet : seen) out.push_back(packet.header.ts.tv_sec);
        return out;
    }

    pcap_t* handle = nullptr;
    std::vector<seen_packet> seen;
};

// libpcap's row: `udp portrange 7000-7001`, one read, then `udp port 7001`:
// nothing to port 7000 is delivered after the change.
TEST_F(HeldRecords, ANewFilterTakesOutTheHeldRecordsItRefuses) {
    const std::vector<test_packet> packets = alternating(10);
    fake::queue_block(capture_block(packets));
    ASSERT_EQ(read(1), 1);
    compiled narrower("udp port 7001");
    ASSERT_EQ(pcap_setfilter(handle, &narrower.program), 0);
    EXPECT_GT(handle->pending_bytes, 0);
    EXPECT_EQ(read(-1), 5);
    EXPECT_EQ(numbers(), (std::vector<std::uint32_t>{0, 1, 3, 5, 7, 9}));
    EXPECT_EQ(handle->pending_bytes, 0);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].bytes, captured_bytes(packets[seen[i].header.ts.tv_sec]));
}

// The records the filter keeps are cut to its return value, their wire
// length and time stamps kept, and the walk finds them whole.
TEST_F(HeldRecords, KeptRecordsAreCutToTheProgramsValue) {
    const std::vector<test_packet> packets = alternating(6);
    fake::queue_block(capture_block(packets));
    ASSERT_EQ(read(2), 2);
    compiled cut("udp", 43);  // returns 43: one byte of payload
    ASSERT_EQ(pcap_setfilter(handle, &cut.program), 0);
    ASSERT_EQ(read(2), 2) << "a count still counts records after the change";
    ASSERT_EQ(read(-1), 2);
    ASSERT_EQ(seen.size(), 6u);
    for (std::uint32_t i = 2; i < 6; ++i) {
        EXPECT_EQ(seen[i].header.caplen, 43u);
        EXPECT_EQ(seen[i].header.len, wire_length(packets[i]));
        EXPECT_EQ(seen[i].header.ts.tv_sec, i);
        std::vector<std::uint8_t> head = captured_bytes(packets[i]);
        head.resize(43);
        EXPECT_EQ(seen[i].bytes, head);
    }
}

// A filter that refuses every held record drains the handle: the next read
// receives a new block from the driver.
TEST_F(HeldRecords, ARefusedWholeHoldingIsDrained) {
    fake::queue_block(capture_block(alternating(4)));
    fake::queue_block(capture_block(alternating(2)));
    ASSERT_EQ(read(1), 1);
    compiled none("udp port 9");
    ASSERT_EQ(pcap_setfilter(handle, &none.program), 0);
    EXPECT_EQ(handle->pending_bytes, 0);
    EXPECT_EQ(read(-1), 2) << "the driver's next block";
}

// Without a judge (no libpcap in the process), with a refused program, or
// with nothing held, the held records stay as they were.
TEST_F(HeldRecords, NothingChangesWithoutAJudgeOrARecordHeld) {
    fake::queue_block(capture_block(alternating(4)));
    ASSERT_EQ(read(1), 1);
    const int held = handle->pending_bytes;
    compiled narrower("udp port 7001");  // the bridge hands the judge over
    set_held_record_judge(nullptr);
    ASSERT_EQ(pcap_setfilter(handle, &narrower.program), 0);
    EXPECT_EQ(handle->pending_bytes, held);

    set_held_record_judge(::bpf_filter);
    fake::refuse(fake::op::set_bpf, 1);
    EXPECT_EQ(pcap_setfilter(handle, &narrower.program), -1);
    EXPECT_EQ(handle->pending_bytes, held) << "a refused filter judges nothing";
    EXPECT_EQ(read(-1), 3);
    EXPECT_EQ(pcap_setfilter(handle, &narrower.program), 0);
    EXPECT_EQ(handle->pending_bytes, 0);
}

// A new direction takes out the held records of the other direction and
// keeps those whose direction the driver left unknown; both keeps them all.
TEST_F(HeldRecords, ANewDirectionTakesOutTheOtherDirectionsRecords) {
    const std::uint8_t directions[] = {record_direction_in, record_direction_out,
                                       record_direction_unknown, record_direction_out,
                                       record_direction_in};
    record_block block;
    for (std::uint32_t i = 0; i < std::size(directions); ++i) {
        const std::vector<std::uint8_t> frame = udp_frame({i, 0, 8000, 7000, 18});
        const auto length = static_cast<std::uint32_t>(frame.size());
        block.add({i, 0, length, length, aligned_record_header_length}, frame, true, directions[i]);
    }
    fake::queue_block(block.bytes());
    ASSERT_EQ(read(1), 1);
    ASSERT_EQ(pcap_setdirection(handle, PCAP_D_INOUT), 0);
    ASSERT_EQ(pcap_setdirection(handle, PCAP_D_IN), 0);
    EXPECT_EQ(read(-1), 2);
    EXPECT_EQ(numbers(), (std::vector<std::uint32_t>{0, 2, 4}));
}

// A malformed record ends the held block as it ends the walk; what came
// before it is judged.
TEST_F(HeldRecords, AMalformedRecordEndsTheHeldBlock) {
    std::vector<std::uint8_t> block = capture_block(alternating(4));
    record_block bad;
    const std::vector<std::uint8_t> frame = udp_frame({9, 0, 8000, 7001, 18});
    bad.add({9, 0, 4000, 4000, aligned_record_header_length}, frame);
    block.insert(block.end(), bad.bytes().begin(), bad.bytes().end());
    fake::queue_block(block);
    ASSERT_EQ(read(1), 1);
    compiled narrower("udp port 7001");
    ASSERT_EQ(pcap_setfilter(handle, &narrower.program), 0);
    EXPECT_EQ(read(-1), 2);
    EXPECT_EQ(numbers(), (std::vector<std::uint32_t>{0, 1, 3}));
}

}  // namespace
}  // namespace drivercap::testing
