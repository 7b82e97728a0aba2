// A new filter judges the records a live handle holds (left in its buffer by
// a read with a count), with libpcap's interpreter as the judge, as the
// driver judges what waits in it: refused records are gone, kept ones cut to
// the program's return value, the order and the record layout kept. Blocks
// come from the fake driver; programs from libpcap's compiler.
#include "backend/held_records.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <vector>

#include "tests/backend/backend_fixture.h"

namespace drivercap::testing {
namespace {

// An Ethernet, IPv4 and UDP frame to `port`, `length` bytes in all, its
// payload's first byte `sequence`.
std::vector<std::uint8_t> udp_frame(std::uint16_t port, std::uint8_t sequence,
                                    std::size_t length = 60) {
    std::vector<std::uint8_t> frame(length, 0);
    frame[12] = 0x08;  // IPv4
    frame[14] = 0x45;
    frame[16] = static_cast<std::uint8_t>((length - 14) >> 8);
    frame[17] = static_cast<std::uint8_t>(length - 14);
    frame[23] = 17;  // UDP
    frame[34] = 0x1f;
    frame[35] = 0x40;  // source port 8000
    frame[36] = static_cast<std::uint8_t>(port >> 8);
    frame[37] = static_cast<std::uint8_t>(port);
    frame[42] = sequence;
    return frame;
}

// Ports 7000 and 7001 in turn, sequence numbers 0 to count - 1.
std::vector<std::uint8_t> alternating_block(std::uint8_t count) {
    record_block block;
    for (std::uint8_t i = 0; i < count; ++i) {
        const auto frame = udp_frame(i % 2 == 0 ? 7000 : 7001, i);
        const auto length = static_cast<std::uint32_t>(frame.size());
        block.add({i, 0, length, length, aligned_record_header_length}, frame);
    }
    return block.bytes();
}

struct compiled {
    ::bpf_program program{};
    explicit compiled(const char* expression, int snapshot = 65535) {
        ::pcap_t* compiler = ::pcap_open_dead(DLT_EN10MB, snapshot);
        EXPECT_EQ(::pcap_compile(compiler, &program, expression, 1, PCAP_NETMASK_UNKNOWN), 0)
            << expression;
        ::pcap_close(compiler);
    }
    ~compiled() { ::pcap_freecode(&program); }
};

class HeldRecords : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        set_held_record_judge(::bpf_filter);
        handle = open_handle();
    }
    void TearDown() override {
        set_held_record_judge(nullptr);
        BackendTest::TearDown();
    }

    int read(int count) { return pcap_read(handle, count, collect, as_user(seen)); }

    // The sequence numbers of what was delivered, and the ports.
    std::vector<int> sequences() const {
        std::vector<int> out;
        for (const seen_record& r : seen) out.push_back(r.bytes.size() > 42 ? r.bytes[42] : -1);
        return out;
    }

    pcap_t* handle = nullptr;
    std::vector<seen_record> seen;
};

// The row of libpcap's: `udp portrange 7000-7001`, one read, then `udp port
// 7001`: nothing to port 7000 is delivered after the change.
TEST_F(HeldRecords, ANewFilterTakesOutTheHeldRecordsItRefuses) {
    fake::queue_block(alternating_block(10));
    ASSERT_EQ(read(1), 1);
    compiled narrower("udp port 7001");
    ASSERT_EQ(pcap_setfilter(handle, &narrower.program), 0);
    EXPECT_EQ(handle->pending_bytes > 0, true);
    EXPECT_EQ(read(-1), 5);
    EXPECT_EQ(sequences(), (std::vector<int>{0, 1, 3, 5, 7, 9}));
    EXPECT_EQ(handle->pending_bytes, 0);
    for (const seen_record& r : seen) EXPECT_EQ(r.captured, 60u);
}

// The records the filter keeps are cut to its return value, their wire
// length and time stamps kept, and the walk finds them whole.
TEST_F(HeldRecords, KeptRecordsAreCutToTheProgramsValue) {
    fake::queue_block(alternating_block(6));
    ASSERT_EQ(read(2), 2);
    compiled cut("udp", 43);  // returns 43: one byte of payload
    ASSERT_EQ(pcap_setfilter(handle, &cut.program), 0);
    ASSERT_EQ(read(2), 2) << "a count still counts records after the change";
    ASSERT_EQ(read(-1), 2);
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t i = 2; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].captured, 43u);
        EXPECT_EQ(seen[i].wire, 60u);
        EXPECT_EQ(seen[i].seconds, i);
        EXPECT_EQ(seen[i].bytes[42], i) << "the payload's first byte stays";
    }
}

// A filter that refuses every held record drains the handle: the next read
// receives a new block from the driver.
TEST_F(HeldRecords, ARefusedWholeHoldingIsDrained) {
    fake::queue_block(alternating_block(4));
    fake::queue_block(alternating_block(2));
    ASSERT_EQ(read(1), 1);
    compiled none("udp port 9");
    ASSERT_EQ(pcap_setfilter(handle, &none.program), 0);
    EXPECT_EQ(handle->pending_bytes, 0);
    EXPECT_EQ(read(-1), 2) << "the driver's next block";
}

// Without a judge (no libpcap in the process), with a refused program, or
// with nothing held, the held records stay as they were.
TEST_F(HeldRecords, NothingChangesWithoutAJudgeOrARecordHeld) {
    fake::queue_block(alternating_block(4));
    ASSERT_EQ(read(1), 1);
    const int held = handle->pending_bytes;
    compiled narrower("udp port 7001");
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

// A malformed record ends the held block as it ends the walk; what came
// before it is judged.
TEST_F(HeldRecords, AMalformedRecordEndsTheHeldBlock) {
    std::vector<std::uint8_t> block = alternating_block(4);
    record_block bad;
    bad.add({9, 0, 4000, 4000, aligned_record_header_length}, udp_frame(7001, 9));
    block.insert(block.end(), bad.bytes().begin(), bad.bytes().end());
    fake::queue_block(block);
    ASSERT_EQ(read(1), 1);
    compiled narrower("udp port 7001");
    ASSERT_EQ(pcap_setfilter(handle, &narrower.program), 0);
    EXPECT_EQ(read(-1), 2);
    EXPECT_EQ(sequences(), (std::vector<int>{0, 1, 3}));
}

}  // namespace
}  // namespace drivercap::testing
