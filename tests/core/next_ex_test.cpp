// pcap_next_ex through its four results: a packet (live and from a file), a
// live read that timed out, a read error, and the end of a capture file; and
// -2 after pcap_breakloop.
#include "tests/core/core_fixture.h"

namespace drivercap::testing {
namespace {

const std::vector<test_packet> packets = {{1700000000, 10, 5000, 53, 30},
                                          {1700000001, 20, 5001, 9, 40, 50}};

class NextEx : public CoreTest {
  protected:
    // What one call gave: its result and, for 1, the packet copied out.
    struct outcome {
        int result;
        std::vector<seen_packet> seen;
    };

    outcome next(pcap_t* handle) {
        pcap_pkthdr* header = nullptr;
        const unsigned char* data = nullptr;
        outcome out{pcap_next_ex(handle, &header, &data), {}};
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
};

TEST_F(NextEx, LiveHandleGivesPacketsThenZeroOnTimeoutThenMinusOneOnError) {
    fake::queue_block(capture_block(packets));
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    for (const test_packet& expected : packets) {
        const outcome got = next(handle);
        EXPECT_EQ(got.result, 1);
        expect_packets(got.seen, {expected});
    }
    // Both packets came from one receive.
    EXPECT_EQ(fake::calls_of(fake::op::receive_packet).size(), 1u);
    // Nothing queued: the receive comes back empty, as at the read timeout.
    EXPECT_EQ(next(handle).result, 0);
    fake::refuse(fake::op::receive_packet, 1);
    EXPECT_EQ(next(handle).result, -1);
    EXPECT_STREQ(pcap_geterr(handle), "pcap_read(): PacketReceivePacket failed");
    // A dead handle has no packets at all.
    pcap_t* dead = keep(pcap_open_dead(DLT_EN10MB, 65535));
    ASSERT_NE(dead, nullptr);
    EXPECT_EQ(next(dead).result, -1);
    EXPECT_STREQ(pcap_geterr(dead), "pcap_read(): no adapter");
}

TEST_F(NextEx, BreakGivesMinusTwoOnceAndKeepsThePacket) {
    fake::queue_block(capture_block(packets));
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    pcap_breakloop(handle);
    EXPECT_EQ(next(handle).result, PCAP_ERROR_BREAK);
    const outcome got = next(handle);
    EXPECT_EQ(got.result, 1);
    expect_packets(got.seen, {packets[0]});
}

TEST_F(NextEx, CaptureFileGivesItsPacketsThenMinusTwoAtTheEnd) {
    const std::string file = path("next_ex.pcap");
    fake::queue_block(capture_block(packets));
    pcap_t* live = open_live();
    ASSERT_NE(live, nullptr);
    pcap_dumper_t* dumper = pcap_dump_open(live, file.c_str());
    ASSERT_NE(dumper, nullptr) << pcap_geterr(live);
    EXPECT_EQ(pcap_dispatch(live, -1, pcap_dump, reinterpret_cast<unsigned char*>(dumper)), 2);
    pcap_dump_close(dumper);

    // Without a filter, and with one that passes only the second packet.
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "unfiltered");
        pcap_t* offline = open_file(file);
        ASSERT_NE(offline, nullptr);
        std::vector<test_packet> expected = packets;
        if (filtered) {
            ::bpf_program program{};
            ASSERT_EQ(pcap_compile(offline, &program, "udp port 9", 1, PCAP_NETMASK_UNKNOWN), 0)
                << pcap_geterr(offline);
            ASSERT_EQ(pcap_setfilter(offline, &program), 0);  // the handle owns it now
            expected = {packets[1]};
        }
        std::vector<seen_packet> seen;
        outcome got = next(offline);
        while (got.result == 1) {
            seen.push_back(got.seen.front());
            got = next(offline);
        }
        EXPECT_EQ(got.result, PCAP_ERROR_BREAK);
        expect_packets(seen, expected);
        // The end stays the end.
        EXPECT_EQ(next(offline).result, PCAP_ERROR_BREAK);
    }
}

TEST_F(NextEx, TruncatedCaptureFileGivesMinusOneWithLibpcapsMessage) {
    const std::string file = path("truncated.pcap");
    fake::queue_block(capture_block(packets));
    pcap_t* live = open_live();
    ASSERT_NE(live, nullptr);
    pcap_dumper_t* dumper = pcap_dump_open(live, file.c_str());
    ASSERT_NE(dumper, nullptr);
    pcap_dispatch(live, -1, pcap_dump, reinterpret_cast<unsigned char*>(dumper));
    pcap_dump_close(dumper);
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 5);

    pcap_t* offline = open_file(file);
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(next(offline).result, 1);
    EXPECT_EQ(next(offline).result, -1);
    EXPECT_NE(std::string(pcap_geterr(offline)).find("truncated dump file"), std::string::npos)
        << pcap_geterr(offline);
}

}  // namespace
}  // namespace drivercap::testing
