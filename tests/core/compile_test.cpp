// Filter compilation and capture-file writing through libpcap, for the link
// type and snapshot length of our handles: libpcap's own messages must reach
// the handle's error text.
#include <string>

#include "tests/core/core_fixture.h"

namespace drivercap::testing {
namespace {

using fake::op;

constexpr std::uint32_t no_netmask = PCAP_NETMASK_UNKNOWN;

// Names the cases of a table after their `name` field.
struct by_name {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& tested) const {
        return tested.param.name;
    }
};

struct compile_case {
    const char* name;
    int link_type;
    int snapshot;
    const char* expression;
    int result;
    const char* message;  // libpcap 1.10.3's text, or "" when the compile succeeds
};

class Compile : public CoreFileTest, public ::testing::WithParamInterface<compile_case> {};

TEST_P(Compile, GivesLibpcapsResultAndMessage) {
    const compile_case& c = GetParam();
    pcap_t* handle = keep(pcap_open_dead(c.link_type, c.snapshot));
    ASSERT_NE(handle, nullptr);
    ::bpf_program program{};
    EXPECT_EQ(pcap_compile(handle, &program, c.expression, 1, no_netmask), c.result);
    EXPECT_STREQ(pcap_geterr(handle), c.message);
    if (c.result == 0) {
        EXPECT_GT(program.bf_len, 0u);
        EXPECT_NE(program.bf_insns, nullptr);
        pcap_freecode(&program);
        EXPECT_EQ(program.bf_len, 0u);
        EXPECT_EQ(program.bf_insns, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LinkTypeAndSnapshot, Compile,
    ::testing::Values(compile_case{"Snapshot0", DLT_EN10MB, 0, "udp", -1,
                                   "snaplen of 0 rejects all packets"},
                      compile_case{"LinkType100", 100, 65535, "udp", -1,
                                   "unknown data link type 100 (min 104, max 289)"},
                      compile_case{"LinkType101", 101, 65535, "udp", -1,
                                   "unknown data link type 101 (min 104, max 289)"},
                      compile_case{"Ethernet", DLT_EN10MB, 65535, "udp dst port 53", 0, ""},
                      // A negative snapshot is no 0: libpcap compiles for it.
                      compile_case{"NegativeSnapshot", DLT_EN10MB, -1, "udp", 0, ""},
                      compile_case{"SyntaxError", DLT_EN10MB, 65535, "udp and", -1,
                                   "can't parse filter expression: syntax error"}),
    by_name{});

// The program is compiled for the handle's link type: an Ethernet program
// picks UDP to port 53 out of Ethernet frames.
TEST_F(CoreFileTest, CompiledProgramFiltersEthernetFrames) {
    pcap_t* handle = keep(pcap_open_dead(DLT_EN10MB, 65535));
    ::bpf_program program{};
    ASSERT_EQ(pcap_compile(handle, &program, "udp dst port 53", 1, no_netmask), 0);
    for (const auto& [packet, passes] : {std::pair{test_packet{1, 0, 40000, 53, 12}, true},
                                         std::pair{test_packet{1, 0, 40000, 123, 12}, false}}) {
        const std::vector<std::uint8_t> frame = udp_frame(packet);
        ::pcap_pkthdr header{};
        header.caplen = header.len = static_cast<std::uint32_t>(frame.size());
        EXPECT_EQ(::pcap_offline_filter(&program, &header, frame.data()) != 0, passes);
    }
    pcap_freecode(&program);
}

struct link_case {
    const char* name;
    std::uint32_t medium;
    std::uint32_t speed;
    int link_type;
    const char* compile_message;  // "" when the compile succeeds
    bool file_accepted;
};

class LiveLinkType : public CoreFileTest, public ::testing::WithParamInterface<link_case> {};

// A live handle keeps its adapter's link type, and libpcap's compiler and
// writer judge it: link types 100 and 101 are refused by both.
TEST_P(LiveLinkType, DecidesCompileAndCaptureFile) {
    const link_case& c = GetParam();
    fake::set_net_type(c.medium, c.speed);
    pcap_t* handle = open_live(65535);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pcap_datalink(handle), c.link_type);
    EXPECT_EQ(pcap_snapshot(handle), 65535);

    ::bpf_program program{};
    const bool compiles = c.compile_message[0] == '\0';
    EXPECT_EQ(pcap_compile(handle, &program, "udp", 1, no_netmask), compiles ? 0 : -1);
    EXPECT_STREQ(pcap_geterr(handle), c.compile_message);
    if (compiles) pcap_freecode(&program);

    const std::string file = path("out.pcap");
    pcap_dumper_t* dumper = pcap_dump_open(handle, file.c_str());
    if (c.file_accepted) {
        ASSERT_NE(dumper, nullptr) << pcap_geterr(handle);
        pcap_dump_close(dumper);
        // The file header carries the handle's link type and snapshot length.
        pcap_t* reader = open_file(file);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(pcap_datalink(reader), c.link_type);
        EXPECT_EQ(pcap_snapshot(reader), 65535);
    } else {
        EXPECT_EQ(dumper, nullptr);
        EXPECT_EQ(std::string(pcap_geterr(handle)), file + ": link-layer type " +
                                                        std::to_string(c.link_type) +
                                                        " isn't supported in savefiles");
    }
    // Neither libpcap's compiler nor its writer reaches the driver.
    EXPECT_TRUE(fake::calls_of(op::set_bpf).empty());
    EXPECT_TRUE(fake::calls_of(op::receive_packet).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, LiveLinkType,
    ::testing::Values(link_case{"Ethernet10Mbit", ndis_medium_802_3, 10000000, DLT_EN10MB, "",
                                true},
                      link_case{"Ethernet100Mbit", ndis_medium_802_3, 100000000, 100,
                                "unknown data link type 100 (min 104, max 289)", false},
                      link_case{"Wan", ndis_medium_wan, 0, 101,
                                "unknown data link type 101 (min 104, max 289)", false}),
    by_name{});

TEST_F(CoreFileTest, DumpOpenReportsLibpcapsFileError) {
    pcap_t* handle = keep(pcap_open_dead(DLT_EN10MB, 65535));
    const std::string file = path("no-such-folder/out.pcap");
    EXPECT_EQ(pcap_dump_open(handle, file.c_str()), nullptr);
    EXPECT_EQ(std::string(pcap_geterr(handle)), file + ": No such file or directory");
}

}  // namespace
}  // namespace drivercap::testing
