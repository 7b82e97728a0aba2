// pcap_dispatch, pcap_loop and pcap_next on live handles of the fake driver,
// which go to pcap_read; and on handles with no source, which have no adapter.
#include "tests/core/live/live_core_fixture.h"

namespace drivercap::testing {
namespace {

using fake::op;

std::vector<test_packet> numbered(std::uint32_t first, std::uint32_t count) {
    std::vector<test_packet> out;
    for (std::uint32_t i = first; i < first + count; ++i)
        out.push_back({1000 + i, i, static_cast<std::uint16_t>(40000 + i), 53,
                       static_cast<std::uint16_t>(i % 7)});
    return out;
}

class LiveDispatch : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        handle = open_live();
        ASSERT_NE(handle, nullptr);
    }

    static std::size_t receives() { return fake::calls_of(op::receive_packet).size(); }

    pcap_t* handle = nullptr;
    std::vector<seen_packet> seen;
};

TEST_F(LiveDispatch, DispatchPassesOnReadResult) {
    fake::queue_block(capture_block(numbered(0, 3)));
    EXPECT_EQ(pcap_dispatch(handle, 2, collect, as_user(seen)), 2);
    EXPECT_EQ(pcap_dispatch(handle, 2, collect, as_user(seen)), 1);
    expect_packets(seen, numbered(0, 3));
    EXPECT_EQ(receives(), 1u);
    // No block queued: the driver's receive comes back empty, as on a timeout.
    EXPECT_EQ(pcap_dispatch(handle, 2, collect, as_user(seen)), 0);
    EXPECT_EQ(receives(), 2u);
}

// The loop reads again after an empty block, takes each read's packets off
// its count, asks each read for no more than what is left, and ends with 0.
TEST_F(LiveDispatch, LoopRunsUntilItsCountAcrossBlocks) {
    fake::queue_block(capture_block(numbered(0, 3)));
    fake::queue_block({});
    fake::queue_block(capture_block(numbered(3, 3)));
    EXPECT_EQ(pcap_loop(handle, 5, collect, as_user(seen)), 0);
    expect_packets(seen, numbered(0, 5));
    EXPECT_EQ(receives(), 3u);

    // The sixth record stays held for the next read, which makes no receive.
    pcap_pkthdr header{};
    const unsigned char* data = pcap_next(handle, &header);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(header.ts.tv_sec, 1005u);
    EXPECT_EQ(receives(), 3u);
}

TEST_F(LiveDispatch, LoopEndsWithTheReadError) {
    fake::queue_block(capture_block(numbered(0, 2)));
    fake::refuse(op::receive_packet, 1);
    fake::queue_block(capture_block(numbered(2, 2)));
    EXPECT_EQ(pcap_loop(handle, 5, collect, as_user(seen)), -1);
    EXPECT_STREQ(pcap_geterr(handle), "pcap_read(): PacketReceivePacket failed");
    EXPECT_TRUE(seen.empty());
    // The refusal used up, the blocks are still there to be read.
    EXPECT_EQ(pcap_loop(handle, 4, collect, as_user(seen)), 0);
    expect_packets(seen, numbered(0, 4));
}

// pcap_next hands back a copy of the record's 16-byte header and the data
// in place in the handle's buffer, one record per call and one receive per block.
TEST_F(LiveDispatch, NextCopiesHeaderAndPointsIntoBuffer) {
    const std::vector<test_packet> packets = numbered(0, 2);
    fake::queue_block(capture_block(packets));
    std::size_t offset = 0;
    for (const test_packet& packet : packets) {
        SCOPED_TRACE(packet.seconds);
        pcap_pkthdr header{};
        const unsigned char* data = pcap_next(handle, &header);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data, handle->buffer + offset + aligned_record_header_length);
        EXPECT_NE(static_cast<const void*>(&header), handle->buffer + offset);
        EXPECT_EQ(std::memcmp(&header, handle->buffer + offset, sizeof header), 0);
        EXPECT_EQ(header.ts.tv_sec, packet.seconds);
        EXPECT_EQ(header.ts.tv_usec, packet.microseconds);
        EXPECT_EQ(header.caplen, captured_bytes(packet).size());
        EXPECT_EQ(header.len, wire_length(packet));
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + header.caplen), captured_bytes(packet));
        offset += record_span(aligned_record_header_length, header.caplen);
    }
    EXPECT_EQ(receives(), 1u);
}

TEST_F(LiveDispatch, NextGivesNullWhenNothingIsDelivered) {
    const pcap_pkthdr untouched{{9, 9}, 9, 9};
    pcap_pkthdr header = untouched;
    EXPECT_EQ(pcap_next(handle, &header), nullptr);  // an empty receive
    fake::refuse(op::receive_packet, 1);
    EXPECT_EQ(pcap_next(handle, &header), nullptr);
    EXPECT_STREQ(pcap_geterr(handle), "pcap_read(): PacketReceivePacket failed");
    EXPECT_EQ(std::memcmp(&header, &untouched, sizeof header), 0);
}

// A handle with no source, and a live handle whose adapter was released,
// have no capture file and no adapter: every read fails at once and no
// driver call is made.
TEST_F(LiveDispatch, HandlesWithoutAdapterFailEveryRead) {
    pcap_t* dead = keep(pcap_open_dead(DLT_EN10MB, 65535));
    ASSERT_NE(dead, nullptr);
    pcap_close_adapter(handle);
    const std::size_t before = fake::calls().size();
    for (pcap_t* h : {dead, handle}) {
        SCOPED_TRACE(h == dead ? "dead" : "released");
        EXPECT_EQ(pcap_dispatch(h, 1, collect, as_user(seen)), -1);
        EXPECT_STREQ(pcap_geterr(h), "pcap_read(): no adapter");
        EXPECT_EQ(pcap_loop(h, 0, collect, as_user(seen)), -1);
        pcap_pkthdr header{};
        EXPECT_EQ(pcap_next(h, &header), nullptr);
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(fake::calls().size(), before);
}

}  // namespace
}  // namespace drivercap::testing
