#include <algorithm>
#include <bit>
#include <climits>
#include <ostream>
#include <string>

#include "backend/block_walk.h"
#include "tests/backend/backend_fixture.h"

namespace drivercap::testing {
namespace {

using fake::op;

// A snapshot length for walk_block that cuts nothing.
constexpr std::uint32_t no_cut = UINT32_MAX;

class ReadLoop : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        handle = open_handle();
        ASSERT_NE(handle, nullptr);
    }

    int read(int count) { return pcap_read(handle, count, collect, as_user(seen)); }

    static std::size_t receives() { return fake::calls_of(op::receive_packet).size(); }

    std::size_t offset_of(const void* p) const {
        return static_cast<std::size_t>(static_cast<const unsigned char*>(p) - handle->buffer);
    }

    // Checks that seen[i] is the record that append_record placed at offsets[i]
    // with `sequence`, `captured` and `header_length`.
    void expect_record(std::size_t i, std::size_t offset, std::uint32_t sequence,
                       std::uint32_t captured, std::uint16_t header_length) const {
        SCOPED_TRACE(::testing::Message() << "record " << i);
        ASSERT_LT(i, seen.size());
        const seen_record& r = seen[i];
        EXPECT_EQ(offset_of(r.header), offset);
        EXPECT_EQ(offset_of(r.data), offset + header_length);
        EXPECT_EQ(r.seconds, sequence);
        EXPECT_EQ(r.microseconds, sequence * 10);
        EXPECT_EQ(r.captured, captured);
        EXPECT_EQ(r.wire, captured + 1000);
        for (std::uint32_t b = 0; b < captured && b < r.bytes.size(); ++b)
            ASSERT_EQ(r.bytes[b], static_cast<std::uint8_t>(sequence + b));
    }

    pcap_t* handle = nullptr;
    std::vector<seen_record> seen;
};

TEST_F(ReadLoop, EmptyBlockDeliversNothing) {
    fake::queue_block({});
    EXPECT_EQ(read(0), 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(handle->pending_bytes, 0);
    EXPECT_EQ(receives(), 1u);
}

TEST_F(ReadLoop, NoCountDeliversTheWholeBlockInPlaceAndInOrder) {
    for (int count : {0, -1, INT_MIN}) {
        SCOPED_TRACE(count);
        seen.clear();
        std::vector<std::uint8_t> block;
        const std::size_t a = append_record(block, 10, 20, 1);
        const std::size_t b = append_record(block, 60, 18, 2);
        const std::size_t c = append_record(block, 1, 24, 3);
        fake::queue_block(block);

        EXPECT_EQ(read(count), 3);
        EXPECT_EQ(handle->pending_bytes, 0);
        ASSERT_EQ(seen.size(), 3u);
        expect_record(0, a, 1, 10, 20);
        expect_record(1, b, 2, 60, 18);
        expect_record(2, c, 3, 1, 24);
    }
    EXPECT_EQ(receives(), 3u);
}

TEST_F(ReadLoop, RecordLengthIsRoundedUpToFourBytes) {
    std::vector<std::uint8_t> block;
    append_record(block, 60, 20, 1);  // 80 bytes
    append_record(block, 61, 20, 2);  // 81, taking 84
    append_record(block, 0, 18, 3);
    fake::queue_block(block);
    EXPECT_EQ(read(0), 3);
    expect_record(0, 0, 1, 60, 20);
    expect_record(1, 80, 2, 61, 20);
    expect_record(2, 164, 3, 0, 18);
}

TEST_F(ReadLoop, CountLeavesTheRestHeldForTheNextCalls) {
    std::vector<std::uint8_t> block;
    std::vector<std::size_t> at;
    for (std::uint32_t i = 1; i <= 5; ++i) at.push_back(append_record(block, 30 + i, 20, i));
    fake::queue_block(block);
    const auto end = block.size();

    EXPECT_EQ(read(2), 2);
    EXPECT_EQ(offset_of(handle->next_record), at[2]);
    EXPECT_EQ(handle->pending_bytes, static_cast<int>(end - at[2]));

    EXPECT_EQ(read(2), 2);
    EXPECT_EQ(offset_of(handle->next_record), at[4]);
    EXPECT_EQ(handle->pending_bytes, static_cast<int>(end - at[4]));

    EXPECT_EQ(read(2), 1);
    EXPECT_EQ(handle->pending_bytes, 0);
    EXPECT_EQ(receives(), 1u);
    ASSERT_EQ(seen.size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) expect_record(i, at[i], i + 1, 31 + i, 20);

    std::vector<std::uint8_t> next;
    append_record(next, 4, 20, 9);
    fake::queue_block(next);
    EXPECT_EQ(read(2), 1);
    EXPECT_EQ(receives(), 2u);
    expect_record(5, 0, 9, 4, 20);
}

TEST_F(ReadLoop, CountReachedOnTheLastRecordDrainsTheBlock) {
    std::vector<std::uint8_t> block;
    for (std::uint32_t i = 1; i <= 3; ++i) append_record(block, 8, 20, i);
    fake::queue_block(block);

    EXPECT_EQ(read(3), 3);
    EXPECT_EQ(handle->pending_bytes, 0);
    EXPECT_EQ(offset_of(handle->next_record), block.size());
    EXPECT_EQ(read(3), 0);  // a new receive, with nothing queued
    EXPECT_EQ(receives(), 2u);
}

TEST_F(ReadLoop, CountOneTakesOneRecordPerCallAndOneReceivePerBlock) {
    std::vector<std::uint8_t> block;
    for (std::uint32_t i = 1; i <= 3; ++i) append_record(block, 5 * i, 20, i);
    fake::queue_block(block);
    for (int call = 0; call < 3; ++call) EXPECT_EQ(read(1), 1);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(receives(), 1u);
    EXPECT_EQ(handle->pending_bytes, 0);
    EXPECT_EQ(read(1), 0);
    EXPECT_EQ(receives(), 2u);
}

// A driver that lends its records has them read where they lie; those a
// count left held outlive the loan, which a buffer change or the adapter's
// release ends (the fake then spoils what it lent).
TEST_F(ReadLoop, LentRecordsAreReadInPlaceAndOutliveTheirLoan) {
    struct row {
        const char* between;
        void (*call)(pcap_t*);
    };
    const row rows[] = {
        {"nothing", [](pcap_t*) {}},
        {"a buffer change", [](pcap_t* h) { EXPECT_EQ(pcap_setbuff(h, 1 << 20), 0); }},
        {"the adapter's release", [](pcap_t* h) { pcap_close_adapter(h); }},
    };
    if (!fake::set_lending(true)) GTEST_SKIP() << "this build's receives copy";
    // One handle for every row: the adapter's release comes last.
    std::size_t rows_done = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.between);
        seen.clear();
        std::vector<std::uint8_t> block;
        for (std::uint32_t i = 1; i <= 3; ++i) append_record(block, 10 * i, 20, i);
        fake::queue_block(block);

        EXPECT_EQ(read(1), 1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_GE(offset_of(seen[0].header), static_cast<std::size_t>(handle->buffer_size))
            << "read where the driver lent it, not copied into the handle's buffer";
        r.call(handle);
        EXPECT_EQ(read(-1), 2);
        ASSERT_EQ(seen.size(), 3u);
        for (std::uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen[i].seconds, i + 1);
            EXPECT_EQ(seen[i].captured, 10 * (i + 1));
            for (std::uint32_t b = 0; b < seen[i].bytes.size(); ++b)
                ASSERT_EQ(seen[i].bytes[b], static_cast<std::uint8_t>(i + 1 + b));
        }
        EXPECT_EQ(receives(), ++rows_done) << "one receive per block";
    }
}

// A driver that visits hands each record to the handler where it lies, cut
// to the snapshot; what a count or a break left stays in the driver and
// comes first, in order, at the next read of either kind: one that visits,
// or one whose records must outlive the handler (pcap_next), which then
// holds the rest of the block in the handle.
TEST_F(ReadLoop, VisitedRecordsComeInOrderAcrossCountsBreaksAndKeptReads) {
    if (!fake::set_visiting(true)) GTEST_SKIP() << "this build's receives copy";
    handle->snapshot = 25;
    std::vector<std::uint8_t> block;
    for (std::uint32_t i = 1; i <= 7; ++i) append_record(block, 10 * i, 20, i);
    fake::queue_block(block);
    struct breaking {
        std::vector<seen_record>* seen;
        pcap_t* handle;
    };
    breaking state{&seen, handle};
    const auto collect_then_break = [](unsigned char* user, const pcap_pkthdr* header,
                                       const unsigned char* data) {
        auto* s = reinterpret_cast<breaking*>(user);
        collect(as_user(*s->seen), header, data);
        s->handle->break_requested.store(1);  // as pcap_breakloop
    };
    const auto in_handle_buffer = [&](std::size_t i) {
        return offset_of(seen[i].header) < static_cast<std::size_t>(handle->buffer_size);
    };

    EXPECT_EQ(read(2), 2);
    EXPECT_EQ(read(1), 1);
    EXPECT_EQ(pcap_read(handle, -1, collect_then_break, reinterpret_cast<unsigned char*>(&state)),
              1);
    handle->break_requested.store(0);
    EXPECT_EQ(handle->pending_bytes, 0) << "the driver keeps what a visit left";
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(in_handle_buffer(i)) << i;
    EXPECT_EQ(pcap_read(handle, 1, collect, as_user(seen), record_life::until_next_read), 1);
    EXPECT_TRUE(in_handle_buffer(4));
    EXPECT_NE(handle->pending_bytes, 0);
    EXPECT_EQ(read(-1), 2);
    EXPECT_EQ(read(-1), 0);
    ASSERT_EQ(seen.size(), 7u);
    for (std::uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].seconds, i + 1);
        EXPECT_EQ(seen[i].captured, std::min(10 * (i + 1), 25u));
        EXPECT_EQ(seen[i].wire, 10 * (i + 1) + 1000);
        for (std::uint32_t b = 0; b < seen[i].bytes.size(); ++b)
            ASSERT_EQ(seen[i].bytes[b], static_cast<std::uint8_t>(i + 1 + b));
    }
}

TEST_F(ReadLoop, FailedReceiveReportsAndStaysDrained) {
    std::vector<std::uint8_t> block;
    append_record(block, 8, 20, 1);
    fake::queue_block(block);
    ASSERT_EQ(read(1), 1);
    unsigned char* const next_record = handle->next_record;

    fake::refuse(op::receive_packet, 1);
    EXPECT_EQ(read(0), -1);
    EXPECT_STREQ(handle->error_text, "pcap_read(): PacketReceivePacket failed");
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(handle->pending_bytes, 0);
    EXPECT_EQ(handle->next_record, next_record);

    fake::queue_block(block);
    EXPECT_EQ(read(0), 1);
    EXPECT_EQ(receives(), 3u);
}

TEST_F(ReadLoop, UnalignedEndHeldAsNegativeThenDrained) {
    std::vector<std::uint8_t> block;
    append_record(block, 10, 20, 1);                // 32 bytes with padding
    append_record(block, 1, 18, 2, /*pad=*/false);  // 19 bytes: the block ends at 51
    ASSERT_EQ(block.size(), 51u);

    fake::queue_block(block);
    EXPECT_EQ(read(2), 2);
    EXPECT_EQ(handle->pending_bytes, -1);  // 51 minus the rounded-up 52
    EXPECT_EQ(offset_of(handle->next_record), 52u);

    EXPECT_EQ(read(2), 0);  // held: no receive, nothing delivered
    EXPECT_EQ(handle->pending_bytes, 0);
    EXPECT_EQ(receives(), 1u);
    EXPECT_EQ(seen.size(), 2u);

    fake::queue_block(block);
    EXPECT_EQ(read(0), 2);  // without a count the end is reached: Drained at once
    EXPECT_EQ(handle->pending_bytes, 0);
    EXPECT_EQ(receives(), 2u);
    expect_record(3, 32, 2, 1, 18);
}

TEST_F(ReadLoop, ReceivedCountAboveTheBufferIsCutToIt) {
    std::vector<std::uint8_t> block;
    while (block.size() < user_buffer_size)
        append_record(block, 80, 20, static_cast<std::uint32_t>(block.size() / 100));
    ASSERT_EQ(block.size(), std::size_t{user_buffer_size});
    fake::queue_block(block, 200000);
    EXPECT_EQ(read(0), 1514);
    EXPECT_EQ(offset_of(seen.back().header), 151300u);
    EXPECT_EQ(handle->pending_bytes, 0);
}

// The snapshot length holds for every record, whatever the driver put into
// the block: longer records reach the handler cut to it, with their wire
// length, and the walk still steps by the lengths the driver wrote. A
// snapshot length of 0 or less cuts nothing.
class Snapshot : public BackendTest {};

TEST_F(Snapshot, CutsEveryLongerRecordInTheReadLoop) {
    const std::uint32_t captured[] = {1400, 96, 40, 97, 1400, 0, 1400};
    const struct {
        int snapshot;
        std::uint32_t most;  // the largest captured length handed over
    } cases[] = {{96, 96}, {1400, 1400}, {0, 1400}, {-1, 1400}};  // one slot each
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snapshot);
        pcap_t* handle = open_handle("eth0", c.snapshot);
        ASSERT_NE(handle, nullptr);
        std::vector<std::uint8_t> block;
        std::vector<std::size_t> at;
        for (std::uint32_t i = 0; i < std::size(captured); ++i)
            at.push_back(append_record(block, captured[i], 20, i + 1));
        fake::queue_block(block);

        // Two at a time, so that the held rest of the block is cut too.
        std::vector<seen_record> seen;
        while (seen.size() < std::size(captured))
            ASSERT_GT(pcap_read(handle, 2, collect, as_user(seen)), 0);
        EXPECT_EQ(handle->pending_bytes, 0);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "record " << i);
            const std::uint32_t sequence = static_cast<std::uint32_t>(i + 1);
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(seen[i].header) - handle->buffer,
                      static_cast<std::ptrdiff_t>(at[i]));
            EXPECT_EQ(seen[i].captured, std::min(captured[i], c.most));
            EXPECT_EQ(seen[i].wire, captured[i] + 1000);
            std::vector<std::uint8_t> expected;
            for (std::uint32_t b = 0; b < seen[i].captured; ++b)
                expected.push_back(static_cast<std::uint8_t>(sequence + b));
            EXPECT_EQ(seen[i].bytes, expected);
        }
    }
}

// A little-endian capture record header: seconds, microseconds, captured
// length, wire length, header length.
#define RECORD_HEADER(captured_b0, captured_b1, captured_b2, captured_b3, header_b0, header_b1) \
    1, 0, 0, 0, 10, 0, 0, 0, captured_b0, captured_b1, captured_b2, captured_b3, 0, 4, 0, 0,    \
        header_b0, header_b1

struct malformed_case {
    const char* name;
    std::vector<std::uint8_t> tail;  // after one good record of 80 bytes, when `after_good`
    bool after_good;
    int delivered;
};

void PrintTo(const malformed_case& c, std::ostream* out) { *out << c.name; }

class MalformedBlock : public ReadLoop, public ::testing::WithParamInterface<malformed_case> {};

TEST_P(MalformedBlock, EndsTheWalkInsideTheBlock) {
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "fixtures are little-endian";
    const malformed_case& c = GetParam();
    std::vector<std::uint8_t> block;
    if (c.after_good) append_record(block, 60, 20, 1);
    block.insert(block.end(), c.tail.begin(), c.tail.end());
    const auto inside_block = [&] {
        for (const seen_record& r : seen) {
            EXPECT_LE(offset_of(r.header) + capture_record_header_size, block.size());
            EXPECT_LE(offset_of(r.data) + r.captured, block.size());
        }
    };

    fake::queue_block(block);
    EXPECT_EQ(read(0), c.delivered);
    EXPECT_EQ(handle->pending_bytes, 0);
    inside_block();

    // One record per call: the call after the good records meets the bad one.
    seen.clear();
    fake::queue_block(block);
    for (int i = 0; i < c.delivered; ++i) EXPECT_EQ(read(1), 1);
    EXPECT_EQ(read(1), 0);
    EXPECT_EQ(handle->pending_bytes, 0);
    inside_block();

    // The rest was dropped: the next call receives.
    const auto before = receives();
    EXPECT_EQ(read(0), 0);
    EXPECT_EQ(receives(), before + 1);

    // The walk alone over an allocation of exactly the block's size, so that
    // AddressSanitizer reports any read past its end.
    auto* exact = static_cast<unsigned char*>(std::malloc(block.size()));
    ASSERT_NE(exact, nullptr);
    std::memcpy(exact, block.data(), block.size());
    seen.clear();
    const walk_result walk =
        walk_block(exact, static_cast<int>(block.size()), 0, no_cut, collect, as_user(seen));
    EXPECT_EQ(walk.delivered, c.delivered);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.delivered));
    std::free(exact);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MalformedBlock,
    ::testing::Values(
        malformed_case{"header_cut_short", {1, 0, 0, 0, 10, 0, 0, 0, 8, 0}, true, 1},
        malformed_case{"seventeen_bytes", std::vector<std::uint8_t>(17, 0), false, 0},
        malformed_case{"header_below_18",
                       {RECORD_HEADER(4, 0, 0, 0, 16, 0), 0xAA, 0xBB, 0xCC, 0xDD, 0, 0},
                       false,
                       0},
        malformed_case{"zero_lengths", std::vector<std::uint8_t>(24, 0), true, 1},
        malformed_case{"data_past_end",
                       {RECORD_HEADER(0xE8, 3, 0, 0, 20, 0), 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
                       true,
                       1},
        malformed_case{"captured_length_wraps",
                       {RECORD_HEADER(0xFC, 0xFF, 0xFF, 0xFF, 20, 0), 0, 0, 1, 2, 3, 4},
                       false,
                       0},
        malformed_case{
            "header_length_past_end", {RECORD_HEADER(0, 0, 0, 0, 0xFF, 0xFF), 0, 0}, true, 1},
        // Well-formed for contrast: data ends exactly at the block end, no padding.
        malformed_case{"exact_fit", {RECORD_HEADER(2, 0, 0, 0, 18, 0), 0x11, 0x22}, true, 2}),
    case_name{});

#undef RECORD_HEADER

class ReadWithoutAdapter : public BackendTest {};

TEST_F(ReadWithoutAdapter, GivesMinusOneWithoutADriverCall) {
    pcap_t dead{};
    pcap_t* released = open_handle();
    ASSERT_NE(released, nullptr);
    pcap_close_adapter(released);

    for (pcap_t* handle : {&dead, released}) {
        SCOPED_TRACE(handle == &dead ? "descriptor -1" : "released");
        std::vector<seen_record> seen;
        const auto before = mark();
        EXPECT_EQ(pcap_read(handle, 0, collect, as_user(seen)), -1);
        EXPECT_STREQ(handle->error_text, "pcap_read(): no adapter");
        EXPECT_TRUE(ops_since(before).empty());
        EXPECT_TRUE(seen.empty());
    }
}

TEST(WalkBlock, NothingToWalkReadsNothing) {
    std::vector<seen_record> seen;
    for (int length : {0, -1, -3, INT_MIN}) {
        const walk_result walk = walk_block(nullptr, length, 0, no_cut, collect, as_user(seen));
        EXPECT_EQ(walk.delivered, 0);
        EXPECT_FALSE(walk.count_reached);
        EXPECT_EQ(walk.pending_bytes, 0);
    }
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace drivercap::testing
