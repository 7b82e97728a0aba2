// pcap_next_ex on capture files: their packets, with and without a filter,
// then -2 at the end; and libpcap's message for a truncated file.
#include <filesystem>

#include "tests/core/core_fixture.h"
#include "tests/core/live/next_ex_outcome.h"

namespace drivercap::testing {
namespace {

const std::vector<test_packet> packets = {{1700000000, 10, 5000, 53, 30},
                                          {1700000001, 20, 5001, 9, 40, 50}};

using NextExFile = CoreFileTest;

TEST_F(NextExFile, CaptureFileGivesItsPacketsThenMinusTwoAtTheEnd) {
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
        next_ex_outcome got = next_ex(offline);
        while (got.result == 1) {
            seen.push_back(got.seen.front());
            got = next_ex(offline);
        }
        EXPECT_EQ(got.result, PCAP_ERROR_BREAK);
        expect_packets(seen, expected);
        // The end stays the end.
        EXPECT_EQ(next_ex(offline).result, PCAP_ERROR_BREAK);
    }
}

TEST_F(NextExFile, TruncatedCaptureFileGivesMinusOneWithLibpcapsMessage) {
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
    EXPECT_EQ(next_ex(offline).result, 1);
    EXPECT_EQ(next_ex(offline).result, -1);
    EXPECT_NE(std::string(pcap_geterr(offline)).find("truncated dump file"), std::string::npos)
        << pcap_geterr(offline);
}

}  // namespace
}  // namespace drivercap::testing
