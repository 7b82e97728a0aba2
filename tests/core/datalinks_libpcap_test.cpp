// The link types under libpcap's compiler and capture-file writer: after the
// switch to DLT_EN10MB an adapter of type 101 compiles and writes Ethernet;
// capture files offer their own type only; libpcap's names of link types.
#include <cstdio>
#include <string>

#include "tests/core/core_fixture.h"

namespace drivercap::testing {
namespace {

// After the switch to DLT_EN10MB on an adapter of type 101, libpcap's compiler
// and writer take the handle: the capture file is Ethernet, and tcpdump reads
// the packets in it. Switched back, both refuse 101 again.
TEST_F(CoreFileTest, EthernetChosenOnType101CompilesAndWritesEthernet) {
    fake::set_net_type(ndis_medium_802_3, 0);
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(pcap_set_datalink(handle, DLT_EN10MB), 0);

    ::bpf_program program{};
    ASSERT_EQ(pcap_compile(handle, &program, "udp dst port 7777", 1, PCAP_NETMASK_UNKNOWN), 0)
        << pcap_geterr(handle);
    ASSERT_EQ(pcap_setfilter(handle, &program), 0) << pcap_geterr(handle);
    pcap_freecode(&program);

    const std::vector<test_packet> packets = {{1700000100, 10, 40000, 7777, 20},
                                              {1700000100, 20, 40001, 7777, 21}};
    fake::queue_block(capture_block(packets));
    const std::string file = path("chosen.pcap");
    pcap_dumper_t* dumper = pcap_dump_open(handle, file.c_str());
    ASSERT_NE(dumper, nullptr) << pcap_geterr(handle);
    EXPECT_EQ(pcap_dispatch(handle, 0, pcap_dump, reinterpret_cast<unsigned char*>(dumper)), 2);
    pcap_dump_close(dumper);

    pcap_t* reader = open_file(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(pcap_datalink(reader), DLT_EN10MB);
    // A file started on a stream takes the chosen type too.
    std::FILE* stream = std::fopen(path("stream.pcap").c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    pcap_dumper_t* stream_dumper = pcap_dump_fopen(handle, stream);
    EXPECT_NE(stream_dumper, nullptr) << pcap_geterr(handle);
    if (stream_dumper)
        pcap_dump_close(stream_dumper);
    else
        std::fclose(stream);
    pcap_t* stream_reader = open_file(path("stream.pcap"));
    ASSERT_NE(stream_reader, nullptr);
    EXPECT_EQ(pcap_datalink(stream_reader), DLT_EN10MB);
    if (tcpdump_installed()) {
        const std::vector<std::string> lines = tcpdump_lines(file);
        ASSERT_EQ(lines.size(), 2u);
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find("IP 10.0.0.1." + std::to_string(packets[i].source_port) +
                                    " > 10.0.0.2.7777: UDP"),
                      std::string::npos)
                << lines[i];
    }

    ASSERT_EQ(pcap_set_datalink(handle, 101), 0);
    EXPECT_EQ(pcap_compile(handle, &program, "udp", 1, PCAP_NETMASK_UNKNOWN), -1);
    EXPECT_STREQ(pcap_geterr(handle), "unknown data link type 101 (min 104, max 289)");
    EXPECT_EQ(pcap_dump_open(handle, path("refused.pcap").c_str()), nullptr);
}

// A capture file or a dead handle holds what its type says, whatever the
// type: it offers that type only, 101 too.
TEST_F(CoreFileTest, FileAndDeadHandlesOfferTheirOwnTypeOnly) {
    const std::string file = path("raw.pcap");
    pcap_t* writer = keep(pcap_open_dead(DLT_RAW, 1500));
    ASSERT_NE(writer, nullptr);
    pcap_dumper_t* dumper = pcap_dump_open(writer, file.c_str());
    ASSERT_NE(dumper, nullptr) << pcap_geterr(writer);
    pcap_dump_close(dumper);

    pcap_t* dead = keep(pcap_open_dead(101, 65535));
    ASSERT_NE(dead, nullptr);
    pcap_t* reader = open_file(file);
    ASSERT_NE(reader, nullptr);
    for (const auto& [handle, type] : {std::pair{reader, DLT_RAW}, std::pair{dead, 101}}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(listed_datalinks(handle), std::vector<int>{type});
        EXPECT_EQ(pcap_set_datalink(handle, type), 0);
        EXPECT_EQ(pcap_set_datalink(handle, DLT_EN10MB), -1);
        EXPECT_EQ(pcap_geterr(handle), datalink_refusal(DLT_EN10MB));
        EXPECT_EQ(pcap_datalink(handle), type);
    }
}

// libpcap's own table of names, through our namespace.
TEST(DatalinkNames, AreLibpcaps) {
    EXPECT_EQ(drivercap::pcap_datalink_name_to_val("EN10MB"), DLT_EN10MB);
    EXPECT_EQ(drivercap::pcap_datalink_name_to_val("en10mb"), DLT_EN10MB);
    EXPECT_EQ(drivercap::pcap_datalink_name_to_val("no such type"), -1);
    EXPECT_STREQ(drivercap::pcap_datalink_val_to_name(DLT_EN10MB), "EN10MB");
    EXPECT_STREQ(drivercap::pcap_datalink_val_to_description(DLT_EN10MB), "Ethernet");
    // The adapters' own types have no name in libpcap's table.
    EXPECT_EQ(drivercap::pcap_datalink_val_to_name(101), nullptr);
}

}  // namespace
}  // namespace drivercap::testing
