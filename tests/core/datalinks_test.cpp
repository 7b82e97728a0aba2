// The link types a handle offers and the choice among them: an adapter that
// maps to 100 or 101 also offers DLT_EN10MB, under which libpcap's compiler
// and capture-file writer take its frames; every other handle offers its own
// type only.
#include <string>

#include "tests/core/core_fixture.h"

namespace drivercap::testing {
namespace {

// The handle's list, freed again.
std::vector<int> listed(pcap_t* handle) {
    int* types = nullptr;
    const int count = pcap_list_datalinks(handle, &types);
    EXPECT_GT(count, 0) << pcap_geterr(handle);
    if (count <= 0) return {};
    std::vector<int> out(types, types + count);
    pcap_free_datalinks(types);
    return out;
}

std::string refusal(int type) {
    return "pcap_set_datalink(): DLT " + std::to_string(type) +
           " is not one of the DLTs supported by this device";
}

struct adapter_case {
    const char* name;
    std::uint32_t medium;
    std::uint32_t speed;
    std::vector<int> types;  // the adapter's own first
};

class LiveDatalinks : public CoreTest, public ::testing::WithParamInterface<adapter_case> {};

// Every offered type can be chosen, in any order, and the list stays as it
// was; a type not offered is refused and the choice before it stays.
TEST_P(LiveDatalinks, ListsTheAdaptersTypeFirstAndSetsOnlyThoseListed) {
    const adapter_case& c = GetParam();
    fake::set_net_type(c.medium, c.speed);
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(listed(handle), c.types);
    EXPECT_EQ(pcap_datalink(handle), c.types[0]);

    for (auto type = c.types.rbegin(); type != c.types.rend(); ++type) {
        SCOPED_TRACE(*type);
        EXPECT_EQ(pcap_set_datalink(handle, *type), 0);
        EXPECT_EQ(pcap_datalink(handle), *type);
        EXPECT_EQ(handle->link_type, c.types[0]);  // the adapter's mapping stays
        EXPECT_EQ(listed(handle), c.types);
    }
    const int before = pcap_datalink(handle);
    for (const int type : {DLT_RAW, DLT_LINUX_SLL, 0, -1, 102}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(pcap_set_datalink(handle, type), -1);
        EXPECT_EQ(pcap_geterr(handle), refusal(type));
        EXPECT_EQ(pcap_datalink(handle), before);
    }
    EXPECT_TRUE(fake::calls_of(fake::op::set_bpf).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, LiveDatalinks,
    ::testing::Values(
        adapter_case{"Ethernet10Mbit", ndis_medium_802_3, 10000000, {DLT_EN10MB}},
        adapter_case{"Ethernet100Mbit", ndis_medium_802_3, 100000000, {100, DLT_EN10MB}},
        adapter_case{"Ethernet1Gbit", ndis_medium_802_3, 1000000000, {101, DLT_EN10MB}},
        adapter_case{"EthernetNoSpeed", ndis_medium_802_3, 0, {101, DLT_EN10MB}},
        adapter_case{"Wan", ndis_medium_wan, 0, {101, DLT_EN10MB}},
        adapter_case{"Loopback", ndis_medium_loopback, 0, {DLT_EN10MB}}),
    [](const ::testing::TestParamInfo<adapter_case>& tested) { return tested.param.name; });

// After the switch to DLT_EN10MB on an adapter of type 101, libpcap's compiler
// and writer take the handle: the capture file is Ethernet, and tcpdump reads
// the packets in it. Switched back, both refuse 101 again.
TEST_F(CoreTest, EthernetChosenOnType101CompilesAndWritesEthernet) {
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
TEST_F(CoreTest, FileAndDeadHandlesOfferTheirOwnTypeOnly) {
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
        EXPECT_EQ(listed(handle), std::vector<int>{type});
        EXPECT_EQ(pcap_set_datalink(handle, type), 0);
        EXPECT_EQ(pcap_set_datalink(handle, DLT_EN10MB), -1);
        EXPECT_EQ(pcap_geterr(handle), refusal(DLT_EN10MB));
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
