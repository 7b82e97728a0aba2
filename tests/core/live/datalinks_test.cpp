// The link types a handle offers and the choice among them: an adapter that
// maps to 100 or 101 also offers DLT_EN10MB; every other handle offers its own
// type only.
#include <string>

#include "tests/core/live/live_core_fixture.h"

namespace drivercap::testing {
namespace {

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
    EXPECT_EQ(listed_datalinks(handle), c.types);
    EXPECT_EQ(pcap_datalink(handle), c.types[0]);

    for (auto type = c.types.rbegin(); type != c.types.rend(); ++type) {
        SCOPED_TRACE(*type);
        EXPECT_EQ(pcap_set_datalink(handle, *type), 0);
        EXPECT_EQ(pcap_datalink(handle), *type);
        EXPECT_EQ(handle->link_type, c.types[0]);  // the adapter's mapping stays
        EXPECT_EQ(listed_datalinks(handle), c.types);
    }
    const int before = pcap_datalink(handle);
    for (const int type : {DLT_RAW, DLT_LINUX_SLL, 0, -1, 102}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(pcap_set_datalink(handle, type), -1);
        EXPECT_EQ(pcap_geterr(handle), datalink_refusal(type));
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

// A dead handle holds what its type says, whatever the type: it offers that
// type only, 101 too.
TEST_F(CoreTest, DeadHandlesOfferTheirOwnTypeOnly) {
    for (const int type : {DLT_EN10MB, DLT_RAW, 101}) {
        SCOPED_TRACE(type);
        pcap_t* dead = keep(pcap_open_dead(type, 65535));
        ASSERT_NE(dead, nullptr);
        EXPECT_EQ(listed_datalinks(dead), std::vector<int>{type});
        EXPECT_EQ(pcap_set_datalink(dead, type), 0);
        const int other = type == DLT_EN10MB ? DLT_RAW : DLT_EN10MB;
        EXPECT_EQ(pcap_set_datalink(dead, other), -1);
        EXPECT_EQ(pcap_geterr(dead), datalink_refusal(other));
        EXPECT_EQ(pcap_datalink(dead), type);
    }
}

}  // namespace
}  // namespace drivercap::testing
