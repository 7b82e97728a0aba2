// The copy of ring blocks into capture records, over blocks laid out as the
// kernel lays out a TPACKET_V3 block.
#include "packet_driver/linux/block_copy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/traffic.h"

namespace drivercap::linux_driver {
namespace {

struct packet_shape {
    std::uint32_t snaplen;  // bytes present in the frame
    std::uint32_t wirelen;
};

// A block of `packets` frames: sequence numbers 1, 2, ... as seconds, and
// data bytes that tell packet and position apart.
class block_builder {
  public:
    explicit block_builder(const std::vector<packet_shape>& packets, std::size_t size = 64 * 1024)
        : bytes_(size, 0xEE) {
        auto* desc = reinterpret_cast<tpacket_block_desc*>(bytes_.data());
        desc->version = TPACKET_V3;
        desc->hdr.bh1.block_status = TP_STATUS_USER;
        desc->hdr.bh1.num_pkts = static_cast<std::uint32_t>(packets.size());
        desc->hdr.bh1.offset_to_first_pkt = first_offset;
        std::size_t offset = first_offset;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const std::size_t frame_size =
                (mac_offset + packets[i].snaplen + 15) & ~std::size_t{15};
            tpacket3_hdr header{};
            header.tp_next_offset =
                i + 1 < packets.size() ? static_cast<std::uint32_t>(frame_size) : 0;
            header.tp_sec = static_cast<std::uint32_t>(i + 1);
            header.tp_nsec = 123456789;
            header.tp_snaplen = packets[i].snaplen;
            header.tp_len = packets[i].wirelen;
            header.tp_mac = mac_offset;
            std::memcpy(bytes_.data() + offset, &header, sizeof header);
            for (std::uint32_t j = 0; j < packets[i].snaplen; ++j) {
                bytes_[offset + mac_offset + j] = data_byte(i, j);
            }
            offsets_.push_back(offset);
            offset += frame_size;
        }
    }

    static std::uint8_t data_byte(std::size_t packet, std::uint32_t position) {
        return static_cast<std::uint8_t>(packet * 37 + position);
    }

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* bytes() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    tpacket3_hdr* frame(std::size_t i) {
        return reinterpret_cast<tpacket3_hdr*>(bytes_.data() + offsets_[i]);
    }

    static constexpr std::uint32_t first_offset = 48;
    static constexpr std::uint16_t mac_offset = 82;

  private:
    std::vector<unsigned char> bytes_;
    std::vector<std::size_t> offsets_;
};

// A sink inside a larger area whose guard bytes around it must never change.
class guarded_sink {
  public:
    explicit guarded_sink(std::size_t capacity) : area_(capacity + 2 * guard, guard_byte) {
        sink_ = {area_.data() + guard, capacity, 0};
    }
    record_sink& sink() { return sink_; }
    void empty() { sink_.used = 0; }
    bool guards_intact() const {
        const auto untouched = [](unsigned char b) { return b == guard_byte; };
        return std::all_of(area_.begin(), area_.begin() + guard, untouched) &&
               std::all_of(area_.end() - guard, area_.end(), untouched);
    }
    std::vector<testing::record> records() const {
        return testing::parse_block(sink_.data, sink_.used);
    }

  private:
    static constexpr std::size_t guard = 64;
    static constexpr unsigned char guard_byte = 0xA5;
    std::vector<unsigned char> area_;
    record_sink sink_;
};

// Copies the whole block through sinks of one capacity, emptying the sink
// whenever a record does not fit, as successive receives do.
std::vector<testing::record> copy_all(block_builder& block, std::size_t capacity,
                                      int* receives = nullptr) {
    guarded_sink out(capacity);
    std::vector<testing::record> all;
    block_cursor cursor = first_packet(block.data(), block.size());
    int count = 0;
    bool done = false;
    while (!done && count < 10000) {
        out.empty();
        done = copy_records(block.data(), block.size(), cursor, out.sink());
        EXPECT_LE(out.sink().used, capacity);
        EXPECT_TRUE(out.guards_intact());
        for (auto& r : out.records()) all.push_back(std::move(r));
        ++count;
    }
    if (receives != nullptr) *receives = count;
    return all;
}

TEST(BlockCopy, RecordsCarryTheFramesWhole) {
    block_builder block({{60, 60}, {61, 61}, {1, 1500}, {0, 0}, {200, 200}});
    guarded_sink out(4096);
    block_cursor cursor = first_packet(block.data(), block.size());
    EXPECT_EQ(cursor.packets_left, 5u);
    ASSERT_TRUE(copy_records(block.data(), block.size(), cursor, out.sink()));
    // 20-byte headers, data padded to 4: 80, 84, 24, 20, 220.
    EXPECT_EQ(out.sink().used, 80u + 84 + 24 + 20 + 220);
    const auto records = out.records();
    ASSERT_EQ(records.size(), 5u);
    const std::uint32_t wire[] = {60, 61, 1500, 0, 200};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].seconds, i + 1);
        EXPECT_EQ(records[i].microseconds, 123456u) << "nanoseconds become microseconds";
        EXPECT_EQ(records[i].wirelen, wire[i]);
        for (std::uint32_t j = 0; j < records[i].caplen; ++j) {
            ASSERT_EQ(records[i].data[j], block_builder::data_byte(i, j));
        }
    }
    EXPECT_TRUE(out.guards_intact());
}

TEST(BlockCopy, ARecordThatDoesNotFitWaitsForTheNextReceive) {
    block_builder block({{100, 100}, {100, 100}, {100, 100}});
    guarded_sink out(250);  // two 120-byte records, not three
    block_cursor cursor = first_packet(block.data(), block.size());
    EXPECT_FALSE(copy_records(block.data(), block.size(), cursor, out.sink()));
    EXPECT_EQ(out.sink().used, 240u);
    EXPECT_EQ(cursor.packets_left, 1u);
    out.empty();
    EXPECT_TRUE(copy_records(block.data(), block.size(), cursor, out.sink()));
    const auto last = out.records();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].seconds, 3u);
    EXPECT_TRUE(out.guards_intact());
}

TEST(BlockCopy, APacketLargerThanTheWholeBufferIsCut) {
    block_builder block({{1500, 1500}, {30, 30}});
    int receives = 0;
    const auto records = copy_all(block, 128, &receives);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].caplen, 108u) << "cut to the buffer less the header";
    EXPECT_EQ(records[0].wirelen, 1500u);
    EXPECT_EQ(records[1].caplen, 30u) << "the next packet waits, whole";
    EXPECT_EQ(receives, 2);
}

TEST(BlockCopy, EveryBufferSizeGetsEveryPacketOnceInOrder) {
    std::vector<packet_shape> packets;
    for (std::uint32_t i = 0; i < 40; ++i) packets.push_back({(i * 97) % 700, 700 + i});
    for (std::size_t capacity : {20u, 24u, 64u, 100u, 716u, 720u, 1000u, 4096u, 65536u}) {
        SCOPED_TRACE(capacity);
        block_builder block(packets);
        const auto records = copy_all(block, capacity);
        ASSERT_EQ(records.size(), packets.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].seconds, i + 1);
            const std::uint32_t room = static_cast<std::uint32_t>(capacity) - 20;
            EXPECT_EQ(records[i].caplen, std::min(packets[i].snaplen, room));
            EXPECT_EQ(records[i].wirelen, packets[i].wirelen);
        }
    }
}

TEST(BlockCopy, FramesOutsideTheBlockEndIt) {
    struct row {
        const char* fault;
        void (*spoil)(block_builder&);
        std::size_t records_kept;
    };
    const row rows[] = {
        {"captured length past the block end",
         [](block_builder& b) { b.frame(1)->tp_snaplen = 70000; }, 1},
        {"packet offset past the block end", [](block_builder& b) { b.frame(1)->tp_mac = 0xFFFF; },
         1},
        {"next frame past the block end",
         [](block_builder& b) { b.frame(0)->tp_next_offset = 0x7FFFFFF0; }, 1},
        {"next frame offset wrapping round to an earlier frame",
         [](block_builder& b) { b.frame(1)->tp_next_offset = 0xFFFFFFF0; }, 2},
        {"no next frame though packets are left",
         [](block_builder& b) { b.frame(1)->tp_next_offset = 0; }, 2},
        {"more packets counted than the block holds",
         [](block_builder& b) {
             reinterpret_cast<tpacket_block_desc*>(b.data())->hdr.bh1.num_pkts = 1000000;
         },
         3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fault);
        block_builder block({{60, 60}, {60, 60}, {60, 60}});
        r.spoil(block);
        const auto records = copy_all(block, 4096);
        EXPECT_EQ(records.size(), r.records_kept);
    }
}

TEST(BlockCopy, ARecordsWireLengthIsAtLeastItsCapturedLength) {
    block_builder block({{60, 60}, {60, 60}});
    block.frame(0)->tp_len = 10;  // fewer bytes on the wire than the kernel kept
    const auto records = copy_all(block, 4096);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].caplen, 60u);
    EXPECT_EQ(records[0].wirelen, 60u);
    EXPECT_EQ(records[1].wirelen, 60u);
}

TEST(BlockCopy, ABlockTooShortForItsDescriptorHasNoPackets) {
    unsigned char tiny[8] = {};
    EXPECT_EQ(first_packet(tiny, sizeof tiny).packets_left, 0u);
}

// The kernel hands a tag it took off in the frame header; the record has it
// back after the two addresses, as it was on the wire.
TEST(BlockCopy, AVlanTagTheKernelTookOffIsPutBack) {
    struct row {
        const char* name;
        std::uint32_t status;
        std::uint32_t tci;
        std::uint16_t tpid;
        std::uint32_t snaplen;
        std::vector<std::uint8_t> tag;  ///< empty: the record is the frame as it is
    };
    const row rows[] = {
        {"802.1Q, vlan 10",
         TP_STATUS_VLAN_VALID | TP_STATUS_VLAN_TPID_VALID,
         10,
         0x8100,
         60,
         {0x81, 0x00, 0x00, 0x0A}},
        {"802.1ad outer tag",
         TP_STATUS_VLAN_VALID | TP_STATUS_VLAN_TPID_VALID,
         0x2014,
         0x88A8,
         60,
         {0x88, 0xA8, 0x20, 0x14}},
        {"priority tag, vlan 0", TP_STATUS_VLAN_VALID, 0, 0, 60, {0x81, 0x00, 0x00, 0x00}},
        {"no protocol given: 802.1Q", TP_STATUS_VLAN_VALID, 0x0C, 0, 60, {0x81, 0x00, 0x00, 0x0C}},
        {"a tag without the flag", 0, 7, 0, 60, {0x81, 0x00, 0x00, 0x07}},
        {"untagged", 0, 0, 0, 60, {}},
        {"shorter than the addresses", TP_STATUS_VLAN_VALID, 10, 0x8100, 11, {}},
        {"the addresses alone", TP_STATUS_VLAN_VALID, 10, 0x8100, 12, {0x81, 0x00, 0x00, 0x0A}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        block_builder block({{r.snaplen, r.snaplen + 100}});
        block.frame(0)->tp_status = TP_STATUS_USER | r.status;
        block.frame(0)->hv1.tp_vlan_tci = r.tci;
        block.frame(0)->hv1.tp_vlan_tpid = r.tpid;
        guarded_sink out(4096);
        block_cursor cursor = first_packet(block.data(), block.size());
        ASSERT_TRUE(copy_records(block.data(), block.size(), cursor, out.sink()));
        const auto records = out.records();
        ASSERT_EQ(records.size(), 1u);
        const auto added = static_cast<std::uint32_t>(r.tag.size());
        EXPECT_EQ(records[0].caplen, r.snaplen + added);
        EXPECT_EQ(records[0].wirelen, r.snaplen + 100 + added);
        std::vector<std::uint8_t> expected;
        for (std::uint32_t j = 0; j < r.snaplen; ++j) {
            if (j == 12) expected.insert(expected.end(), r.tag.begin(), r.tag.end());
            expected.push_back(block_builder::data_byte(0, j));
        }
        if (r.snaplen == 12) expected.insert(expected.end(), r.tag.begin(), r.tag.end());
        EXPECT_EQ(records[0].data, expected);
        EXPECT_TRUE(out.guards_intact());
    }
}

// A cooked socket's frame starts at its network layer: the record starts with
// the cooked header built from the frame's sockaddr_ll, counted in both
// lengths; the kernel's VLAN tag goes into LINUX_SLL's header before its
// protocol and nowhere in LINUX_SLL2, as libpcap puts it; a record larger
// than the buffer is cut with its header.
TEST(BlockCopy, ACookedSocketsRecordsStartWithTheCookedHeader) {
    struct row {
        const char* name;
        int link_type;
        std::vector<std::uint8_t> header;
        std::vector<std::uint8_t> tagged_header;  // of the frame whose tag the kernel took off
    };
    const row rows[] = {
        {"LINUX_SLL",
         DLT_LINUX_SLL,
         {0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x02, 0xdc, 0, 0, 0, 0x0b, 0, 0, 0x08, 0x00},
         {0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x02, 0xdc, 0,    0,
          0,    0x0b, 0,    0,    0x81, 0x00, 0x00, 0x0a, 0x08, 0x00}},
        {"LINUX_SLL2",
         DLT_LINUX_SLL2,
         {0x08, 0x00, 0, 0, 0, 0, 0, 7, 0x00, 0x01, 0x00, 0x06, 0x02, 0xdc, 0, 0, 0, 0x0b, 0, 0},
         {0x08, 0x00, 0, 0, 0, 0, 0, 7, 0x00, 0x01, 0x00, 0x06, 0x02, 0xdc, 0, 0, 0, 0x0b, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        block_builder block({{60, 100}, {300, 300}});
        for (std::size_t i = 0; i < 2; ++i) {
            sockaddr_ll from{};
            from.sll_protocol = htons(0x0800);
            from.sll_ifindex = 7;
            from.sll_hatype = 1;
            from.sll_pkttype = PACKET_HOST;
            from.sll_halen = 6;
            from.sll_addr[0] = 0x02;
            from.sll_addr[1] = 0xdc;
            from.sll_addr[5] = 0x0b;
            std::memcpy(reinterpret_cast<unsigned char*>(block.frame(i)) +
                            TPACKET_ALIGN(sizeof(tpacket3_hdr)),
                        &from, sizeof from);
        }
        block.frame(0)->tp_status = TP_STATUS_USER | TP_STATUS_VLAN_VALID;
        block.frame(0)->hv1.tp_vlan_tci = 10;
        const auto length = static_cast<std::uint32_t>(r.header.size());
        const auto tagged_length = static_cast<std::uint32_t>(r.tagged_header.size());
        // Room for the first record whole and 100 bytes of the second.
        guarded_sink out(record_span(20, tagged_length + 60));
        out.sink().format.cooked_link_type = r.link_type;
        block_cursor cursor = first_packet(block.data(), block.size());
        ASSERT_FALSE(copy_records(block.data(), block.size(), cursor, out.sink()));
        auto records = out.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].caplen, tagged_length + 60);
        EXPECT_EQ(records[0].wirelen, tagged_length + 100);
        std::vector<std::uint8_t> expected = r.tagged_header;
        for (std::uint32_t j = 0; j < 60; ++j) expected.push_back(block_builder::data_byte(0, j));
        EXPECT_EQ(records[0].data, expected);

        guarded_sink small(20 + 100);
        small.sink().format.cooked_link_type = r.link_type;
        ASSERT_TRUE(copy_records(block.data(), block.size(), cursor, small.sink()));
        records = small.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].caplen, 100u);
        EXPECT_EQ(records[0].wirelen, length + 300);
        expected = r.header;
        for (std::uint32_t j = 0; expected.size() < 100; ++j)
            expected.push_back(block_builder::data_byte(1, j));
        EXPECT_EQ(records[0].data, expected);
        EXPECT_TRUE(out.guards_intact());
        EXPECT_TRUE(small.guards_intact());
    }
}

// The kernel stamps in nanoseconds; the record carries them whole or in
// microseconds, as the adapter was set.
TEST(BlockCopy, TheTimeStampIsInTheAdaptersUnit) {
    for (const bool nanoseconds : {false, true}) {
        SCOPED_TRACE(nanoseconds);
        block_builder block({{60, 60}});
        block.frame(0)->tp_nsec = 999999999;
        guarded_sink out(4096);
        out.sink().format.nanoseconds = nanoseconds;
        block_cursor cursor = first_packet(block.data(), block.size());
        ASSERT_TRUE(copy_records(block.data(), block.size(), cursor, out.sink()));
        const auto records = out.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].seconds, 1u);
        EXPECT_EQ(records[0].microseconds, nanoseconds ? 999999999u : 999999u);
    }
}

// A tagged record larger than the whole buffer is cut after its tag is back.
TEST(BlockCopy, ATaggedRecordLargerThanTheBufferIsCutWithItsTag) {
    block_builder block({{200, 200}});
    block.frame(0)->tp_status = TP_STATUS_USER | TP_STATUS_VLAN_VALID;
    block.frame(0)->hv1.tp_vlan_tci = 10;
    guarded_sink out(20 + 100);
    block_cursor cursor = first_packet(block.data(), block.size());
    ASSERT_TRUE(copy_records(block.data(), block.size(), cursor, out.sink()));
    const auto records = out.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caplen, 100u);
    EXPECT_EQ(records[0].wirelen, 204u);
    EXPECT_EQ(records[0].data[12], 0x81);
    EXPECT_EQ(records[0].data[15], 10);
    EXPECT_EQ(records[0].data[16], block_builder::data_byte(0, 12));
    EXPECT_TRUE(out.guards_intact());
}

// A judge that answers from a table by packet, and records what it saw.
class table_judge : public record_judge {
  public:
    explicit table_judge(std::vector<std::uint32_t> answers,
                         judged_packets asks = judged_packets::every)
        : answers_(std::move(answers)), asks_(asks) {}
    std::uint32_t keep(const judged_packet& packet) override {
        seen.push_back(packet);
        return answers_[seen.size() - 1];
    }
    judged_packets asks_about() const override { return asks_; }
    std::vector<judged_packet> seen;

  private:
    std::vector<std::uint32_t> answers_;
    judged_packets asks_;
};

// A judge that asks about the tagged frames alone, or about none, is asked
// about no other; the frames it is not asked about are kept whole.
TEST(BlockCopy, AJudgeIsAskedOnlyAboutThePacketsItNames) {
    struct row {
        judged_packets asks;
        std::size_t judged;
        std::size_t records;
    };
    for (const row& r : {row{judged_packets::none, 0, 3}, row{judged_packets::tagged, 1, 2},
                         row{judged_packets::every, 3, 0}}) {
        block_builder block({{60, 60}, {60, 60}, {60, 60}});
        block.frame(1)->tp_status = TP_STATUS_USER | TP_STATUS_VLAN_VALID;
        block.frame(1)->hv1.tp_vlan_tci = 10;
        table_judge judge({0, 0, 0}, r.asks);
        guarded_sink out(4096);
        block_cursor cursor = first_packet(block.data(), block.size());
        ASSERT_TRUE(copy_records(block.data(), block.size(), cursor, out.sink(), &judge));
        EXPECT_EQ(judge.seen.size(), r.judged) << static_cast<int>(r.asks);
        ASSERT_EQ(out.records().size(), r.records) << static_cast<int>(r.asks);
        if (r.asks == judged_packets::tagged) {
            EXPECT_TRUE(judge.seen[0].tagged);
            EXPECT_EQ(out.records()[0].caplen, 60u);
        }
        EXPECT_TRUE(out.guards_intact());
    }
}

// Only a packet the kernel cut, and longer than the sink's whole length, is
// reported: a longer MTU may have outgrown the blocks.
TEST(BlockCopy, APacketCutPastTheWholeLengthIsReported) {
    struct row {
        packet_shape shape;
        std::uint32_t whole_length;
        bool reported;
    };
    for (const row& r : {row{{60, 70000}, 65535, true}, row{{60, 60000}, 65535, false},
                         row{{60, 60}, 10, false}, row{{60, 70000}, UINT32_MAX, false}}) {
        block_builder block({r.shape});
        guarded_sink out(4096);
        out.sink().whole_length = r.whole_length;
        block_cursor cursor = first_packet(block.data(), block.size());
        ASSERT_TRUE(copy_records(block.data(), block.size(), cursor, out.sink()));
        EXPECT_EQ(out.sink().long_cut, r.reported) << r.shape.wirelen << " " << r.whole_length;
    }
}

TEST(BlockCopy, AJudgeDiscardsCutsOrKeepsEachRecord) {
    block_builder block({{60, 60}, {60, 60}, {60, 60}, {60, 60}, {60, 60}});
    // The kernel's packet type sits in the sockaddr_ll after the frame header.
    block.frame(1)->tp_status = TP_STATUS_USER | TP_STATUS_VLAN_VALID;
    block.frame(1)->hv1.tp_vlan_tci = 10;
    const std::size_t type_at =
        TPACKET_ALIGN(sizeof(tpacket3_hdr)) + offsetof(sockaddr_ll, sll_pkttype);
    reinterpret_cast<unsigned char*>(block.frame(0))[type_at] = PACKET_HOST;
    reinterpret_cast<unsigned char*>(block.frame(2))[type_at] = PACKET_OUTGOING;
    table_judge judge({0, 30, 0xFFFFFFFF, 60, 0});
    guarded_sink out(4096);
    block_cursor cursor = first_packet(block.data(), block.size());
    ASSERT_TRUE(copy_records(block.data(), block.size(), cursor, out.sink(), &judge));
    EXPECT_EQ(out.sink().discarded, 2u);
    EXPECT_EQ(out.sink().records, 3u);
    const auto records = out.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].caplen, 30u) << "cut to the judge's answer";
    EXPECT_EQ(records[0].wirelen, 64u);
    EXPECT_EQ(records[0].seconds, 2u);
    EXPECT_EQ(records[1].caplen, 60u) << "kept whole";
    EXPECT_EQ(records[2].caplen, 60u);
    EXPECT_EQ(records[2].seconds, 4u);
    ASSERT_EQ(judge.seen.size(), 5u);
    EXPECT_TRUE(judge.seen[1].tagged);
    EXPECT_EQ(judge.seen[1].captured, 64u) << "judged with its tag back";
    EXPECT_EQ(judge.seen[1].data[12], 0x81);
    EXPECT_EQ(judge.seen[2].packet_type, PACKET_OUTGOING);
    EXPECT_EQ(judge.seen[0].packet_type, PACKET_HOST);
    EXPECT_TRUE(out.guards_intact());
}

// The header's byte 18 is the packet's direction, from its packet type, when
// the adapter tells directions apart (not on loopback): out for
// PACKET_OUTGOING, in for every other type; else 0.
TEST(BlockCopy, RecordsCarryTheirDirection) {
    const std::size_t type_at =
        TPACKET_ALIGN(sizeof(tpacket3_hdr)) + offsetof(sockaddr_ll, sll_pkttype);
    for (const bool directions : {true, false}) {
        SCOPED_TRACE(directions);
        block_builder block({{60, 60}, {60, 60}, {60, 60}});
        reinterpret_cast<unsigned char*>(block.frame(0))[type_at] = PACKET_OUTGOING;
        reinterpret_cast<unsigned char*>(block.frame(1))[type_at] = PACKET_BROADCAST;
        reinterpret_cast<unsigned char*>(block.frame(2))[type_at] = PACKET_HOST;
        guarded_sink out(4096);
        out.sink().format.directions = directions;
        block_cursor cursor = first_packet(block.data(), block.size());
        ASSERT_TRUE(copy_records(block.data(), block.size(), cursor, out.sink(), nullptr));
        const auto records = out.records();
        ASSERT_EQ(records.size(), 3u);
        const std::uint8_t in = directions ? record_direction_in : record_direction_unknown;
        EXPECT_EQ(records[0].direction, directions ? record_direction_out : in);
        EXPECT_EQ(records[1].direction, in);
        EXPECT_EQ(records[2].direction, in);
        EXPECT_TRUE(out.guards_intact());
    }
}

// A record the judge would discard still waits when it does not fit.
TEST(BlockCopy, ARecordThatDoesNotFitWaitsBeforeItIsJudged) {
    block_builder block({{100, 100}, {100, 100}});
    table_judge judge({0xFFFFFFFF, 0, 0xFFFFFFFF});
    guarded_sink out(150);
    block_cursor cursor = first_packet(block.data(), block.size());
    EXPECT_FALSE(copy_records(block.data(), block.size(), cursor, out.sink(), &judge));
    EXPECT_EQ(judge.seen.size(), 1u);
    out.empty();
    EXPECT_TRUE(copy_records(block.data(), block.size(), cursor, out.sink(), &judge));
    EXPECT_EQ(judge.seen.size(), 2u);
    EXPECT_EQ(out.sink().used, 0u);
    EXPECT_EQ(out.sink().discarded, 1u);
}

// ---- Lending records in place.

// The records of a lent run, read as the read loop reads them (by their
// header lengths); each must lie inside the block.
std::vector<testing::record> lent_records(const lent_run& run, const block_builder& block) {
    std::vector<testing::record> records;
    const unsigned char* const first = block.bytes();
    std::size_t offset = 0;
    while (offset < run.length) {
        const unsigned char* at = run.data + offset;
        EXPECT_EQ((at - first) % capture_record_alignment, 0) << "records start 4-byte aligned";
        const record_header header = read_record_header(at);
        EXPECT_GE(header.header_length, aligned_record_header_length);
        const std::size_t span = record_span(header.header_length, header.captured);
        if (span > run.length - offset || at + span > first + block.size()) {
            ADD_FAILURE() << "a lent record runs past its run or its block at " << offset;
            break;
        }
        testing::record r;
        r.seconds = header.seconds;
        r.microseconds = header.microseconds;
        r.caplen = header.captured;
        r.wirelen = header.wire;
        r.direction = read_record_direction(at, header.header_length);
        r.data.assign(at + header.header_length, at + header.header_length + header.captured);
        records.push_back(std::move(r));
        offset += span;
    }
    return records;
}

// What a block gives receives of `capacity` bytes, each a fresh sink: as
// the Linux driver's receives take it, a lent run or, where the next frame
// must be copied, the rest of the block copied; or by copies alone.
struct taken {
    std::vector<testing::record> records;
    int lent_runs = 0;
    std::uint64_t discarded = 0;
    bool long_cut = false;
};

enum class taking { copy, lend, visit };

// A visitor that keeps each record it is handed, and stops after every
// `stop_every` of them.
struct visits {
    std::vector<testing::record> records;
    std::size_t stop_every = 0;
};

bool keep_visited(void* context, unsigned char* header, const unsigned char* packet) {
    auto& v = *static_cast<visits*>(context);
    const record_header h = read_record_header(header);
    EXPECT_EQ(h.header_length, aligned_record_header_length);
    testing::record r;
    r.seconds = h.seconds;
    r.microseconds = h.microseconds;
    r.caplen = h.captured;
    r.wirelen = h.wire;
    r.direction = read_record_direction(header, h.header_length);
    r.data.assign(packet, packet + h.captured);
    v.records.push_back(std::move(r));
    return v.stop_every == 0 || v.records.size() % v.stop_every != 0;
}

taken take_block(block_builder& block, std::size_t capacity, taking how, record_judge* judge,
                 record_format format, std::size_t stop_every = 0) {
    taken out;
    block_cursor cursor = first_packet(block.data(), block.size());
    const std::uint32_t packets = cursor.packets_left;
    std::uint64_t taken_count = 0;
    bool done = cursor.packets_left == 0;
    const std::vector<unsigned char> before(block.bytes(), block.bytes() + block.size());
    for (int receives = 0; !done && receives < 10000; ++receives) {
        guarded_sink sink(capacity);
        sink.sink().format = format;
        sink.sink().whole_length = 65535;
        if (how == taking::visit) {
            visits v{{}, stop_every};
            const visit_end end = visit_block(block.data(), block.size(), cursor, taken_count,
                                              sink.sink(), keep_visited, &v, judge);
            EXPECT_EQ(sink.sink().records, v.records.size());
            EXPECT_EQ(sink.sink().used, 0u);
            for (auto& r : v.records) out.records.push_back(std::move(r));
            out.discarded += sink.sink().discarded;
            out.long_cut = out.long_cut || sink.sink().long_cut;
            if (end == visit_end::used_up) break;
            if (end == visit_end::stopped) continue;
            EXPECT_EQ(end, visit_end::must_copy);
            sink.sink().records = 0;
            sink.sink().discarded = 0;
            sink.sink().long_cut = false;
        }
        if (how == taking::lend) {
            lent_run run;
            done = lend_records(block.data(), block.size(), cursor, sink.sink(), run, judge);
            if (run.length > 0) {
                EXPECT_FALSE(done) << "the block's last frame is never lent";
                EXPECT_LE(run.length, capacity);
                ++out.lent_runs;
                for (auto& r : lent_records(run, block)) out.records.push_back(std::move(r));
                out.discarded += sink.sink().discarded;
                out.long_cut = out.long_cut || sink.sink().long_cut;
                continue;
            }
            if (done) {
                out.discarded += sink.sink().discarded;
                break;
            }
        }
        done = copy_records(block.data(), block.size(), cursor, sink.sink(), judge);
        EXPECT_TRUE(sink.guards_intact());
        for (auto& r : sink.records()) {
            r.header_length = 0;  // lent records have other header lengths
            out.records.push_back(std::move(r));
        }
        out.discarded += sink.sink().discarded;
        out.long_cut = out.long_cut || sink.sink().long_cut;
    }
    if (how == taking::visit) {
        EXPECT_EQ(std::vector<unsigned char>(block.bytes(), block.bytes() + block.size()), before)
            << "a visit writes nothing into the block";
        EXPECT_LE(taken_count, packets);
    }
    return out;
}

void expect_same_records(const std::vector<testing::record>& lent,
                         const std::vector<testing::record>& copied) {
    ASSERT_EQ(lent.size(), copied.size());
    for (std::size_t i = 0; i < lent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lent[i].seconds, copied[i].seconds);
        EXPECT_EQ(lent[i].microseconds, copied[i].microseconds);
        EXPECT_EQ(lent[i].caplen, copied[i].caplen);
        EXPECT_EQ(lent[i].wirelen, copied[i].wirelen);
        EXPECT_EQ(lent[i].direction, copied[i].direction);
        EXPECT_EQ(lent[i].data, copied[i].data);
    }
}

// Blocks of every kind a receive meets: plain frames, tags to put back,
// judges that discard and cut, frames outside the block, packets cut past
// the whole length, directions and nanoseconds.
struct block_row {
    const char* name;
    std::vector<packet_shape> packets;
    void (*shape)(block_builder&);
    std::vector<std::uint32_t> judged;  // the judge's answers; none: no judge
    record_format format;
};

std::vector<block_row> block_rows() {
    const std::size_t type_at =
        TPACKET_ALIGN(sizeof(tpacket3_hdr)) + offsetof(sockaddr_ll, sll_pkttype);
    return {
        {"plain frames",
         {{60, 60}, {61, 61}, {1, 1500}, {0, 0}, {200, 200}, {1500, 1500}},
         [](block_builder&) {},
         {},
         {}},
        {"a tag to put back mid-block",
         {{60, 60}, {60, 60}, {60, 60}, {60, 60}},
         [](block_builder& b) {
             b.frame(1)->tp_status = TP_STATUS_USER | TP_STATUS_VLAN_VALID;
             b.frame(1)->hv1.tp_vlan_tci = 10;
         },
         {},
         {}},
        {"a judge that discards, cuts and keeps",
         {{60, 60}, {60, 60}, {60, 60}, {60, 60}, {60, 60}, {60, 60}},
         [](block_builder&) {},
         {0, 30, 0xFFFFFFFF, 0, 0, 60},
         {}},
        {"every packet judged away",
         {{60, 60}, {60, 60}, {60, 60}},
         [](block_builder&) {},
         {0, 0, 0},
         {}},
        {"a frame outside the block",
         {{60, 60}, {60, 60}, {60, 60}, {60, 60}},
         [](block_builder& b) { b.frame(2)->tp_mac = 0xFFFF; },
         {},
         {}},
        {"a packet cut past the whole length",
         {{60, 60}, {60, 70000}, {60, 60}},
         [](block_builder&) {},
         {},
         {}},
        {"directions and nanoseconds",
         {{60, 60}, {60, 60}, {60, 60}},
         [](block_builder& b) {
             reinterpret_cast<unsigned char*>(b.frame(0))[type_at] = PACKET_OUTGOING;
             reinterpret_cast<unsigned char*>(b.frame(1))[type_at] = PACKET_BROADCAST;
         },
         {},
         {true, 0, true}},
    };
}

// What a row's block gives receives of `capacity` bytes taken `how`,
// checked against copies alone of the same block: the same records, the same
// packets discarded and judged, the same cut past the whole length.
struct taken_beside {
    int runs = 0;  ///< lent runs
    std::size_t copied_records = 0;
};

taken_beside take_beside_the_copy(const block_row& r, std::size_t capacity, taking how,
                                  std::size_t stop_every = 0) {
    block_builder taken_block(r.packets);
    block_builder copied_block(r.packets);
    r.shape(taken_block);
    r.shape(copied_block);
    table_judge taken_judge(r.judged);
    table_judge copied_judge(r.judged);
    const bool judging = !r.judged.empty();
    const taken got = take_block(taken_block, capacity, how, judging ? &taken_judge : nullptr,
                                 r.format, stop_every);
    const taken copied = take_block(copied_block, capacity, taking::copy,
                                    judging ? &copied_judge : nullptr, r.format);
    expect_same_records(got.records, copied.records);
    EXPECT_EQ(got.discarded, copied.discarded);
    EXPECT_EQ(got.long_cut, copied.long_cut);
    if (judging) {
        EXPECT_EQ(taken_judge.seen.size(), copied_judge.seen.size());
    }
    return {got.lent_runs, copied.records.size()};
}

// Receives that lend give every packet the copies give, in order and byte
// for byte, whatever the buffer's size: tags put back, frames judged away or
// cut, frames outside the block, packets cut past the whole length.
TEST(BlockLend, LentRecordsAreTheRecordsTheCopyWrites) {
    for (const block_row& r : block_rows()) {
        for (std::size_t capacity : {20u, 64u, 100u, 300u, 4096u, 65536u}) {
            SCOPED_TRACE(std::string(r.name) + ", capacity " + std::to_string(capacity));
            const taken_beside lent = take_beside_the_copy(r, capacity, taking::lend);
            if (capacity >= 4096 && lent.copied_records > 1) {
                EXPECT_GT(lent.runs, 0);
            }
        }
    }
}

// ---- Visiting records where they lie.

// Visits give every packet the copies give, in order and byte for byte,
// writing nothing into the block, whether they run to the block's end or
// stop every few records; a tag to put back is left to the copy.
TEST(BlockVisit, VisitedRecordsAreTheRecordsTheCopyWrites) {
    for (const block_row& r : block_rows()) {
        for (std::size_t stop_every : {0u, 1u, 2u, 5u}) {
            SCOPED_TRACE(std::string(r.name) + ", stop every " + std::to_string(stop_every));
            take_beside_the_copy(r, 65536, taking::visit, stop_every);
        }
    }
}

// A visit that changes the adapter ends the walk at once: the cursor and
// the count were stored before the visit, on the next packet, and nothing
// is touched after it.
TEST(BlockVisit, AChangeDuringAVisitEndsTheWalkWithItsPlaceStored) {
    block_builder block({{60, 60}, {60, 60}, {60, 60}, {60, 60}});
    struct changing {
        std::uint64_t changes = 0;
        block_cursor* cursor = nullptr;
        std::uint64_t* taken = nullptr;
        int visits = 0;
        block_cursor seen_cursor{};
        std::uint64_t seen_taken = 0;
    };
    block_cursor cursor = first_packet(block.data(), block.size());
    std::uint64_t taken_count = 0;
    changing state{0, &cursor, &taken_count};
    const record_visitor change_on_second = [](void* context, unsigned char*,
                                               const unsigned char*) {
        auto& s = *static_cast<changing*>(context);
        if (++s.visits == 2) {
            s.seen_cursor = *s.cursor;
            s.seen_taken = *s.taken;
            ++s.changes;
        }
        return true;
    };
    record_sink sink{};
    EXPECT_EQ(visit_block(block.data(), block.size(), cursor, taken_count, sink, change_on_second,
                          &state, nullptr, &state.changes),
              visit_end::changed);
    EXPECT_EQ(state.visits, 2);
    EXPECT_EQ(sink.records, 2u);
    EXPECT_EQ(state.seen_cursor.packets_left, 2u) << "stored before the visit, past its packet";
    EXPECT_EQ(state.seen_taken, 2u);
    EXPECT_EQ(cursor.packets_left, 2u);
    EXPECT_EQ(cursor.offset, state.seen_cursor.offset);
}

}  // namespace
}  // namespace drivercap::linux_driver
