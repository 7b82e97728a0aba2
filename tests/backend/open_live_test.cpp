#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "tests/backend/backend_fixture.h"

namespace drivercap::testing {
namespace {

using fake::op;

class OpenLive : public BackendTest {};

TEST_F(OpenLive, MakesAHandleOverTheNextSlot) {
    char device[] = "eth0";
    char error_text[PCAP_ERRBUF_SIZE] = "untouched";
    const auto before = mark();
    pcap_t* handle = pcap_open_live(device, 96, 0, 250, error_text);
    ASSERT_NE(handle, nullptr);

    EXPECT_EQ(handle->descriptor, 0);
    EXPECT_EQ(handle->snapshot, 96);
    EXPECT_EQ(handle->link_type, DLT_EN10MB);  // the fake's default: 802.3 at 10 Mbit/s
    EXPECT_EQ(handle->chosen_link_type, -1);
    EXPECT_EQ(handle->timezone_offset, 0);
    EXPECT_EQ(handle->offline_file, nullptr);
    EXPECT_EQ(handle->buffer_size, 151400);  // the sizes every open uses
    EXPECT_NE(handle->buffer, nullptr);
    EXPECT_EQ(handle->next_record, nullptr);
    EXPECT_EQ(handle->pending_bytes, 0);
    EXPECT_EQ(handle->filter.bf_len, 0u);
    EXPECT_EQ(handle->filter.bf_insns, nullptr);
    EXPECT_STREQ(handle->error_text, "");
    EXPECT_STREQ(error_text, "untouched");
    EXPECT_EQ(adapter_slots[0].name, device);

    const auto made = calls_since(before);
    const std::vector<op> expected = {op::open_adapter,    op::set_hw_filter, op::get_net_type,
                                      op::allocate_packet, op::init_packet,   op::set_buff,
                                      op::set_read_timeout};
    EXPECT_EQ(ops_since(before), expected);
    ASSERT_EQ(made.size(), expected.size());
    EXPECT_EQ(made[0].name, "eth0");
    EXPECT_EQ(made[1].value, 1);  // directed reception
    EXPECT_EQ(made[4].packet, adapter_slots[0].packet);
    EXPECT_EQ(made[4].pointer, handle->buffer);
    EXPECT_EQ(made[4].value, user_buffer_size);
    EXPECT_EQ(made[5].value, 512000);
    EXPECT_EQ(made[6].value, 250);
    for (std::size_t i : {1u, 2u, 5u, 6u}) EXPECT_EQ(made[i].adapter, adapter_slots[0].adapter);

    pcap_close_adapter(handle);  // this test releases its own handle, as the core does
    delete_handle(handle);
}

TEST_F(OpenLive, ArgumentsReachTheHandleAndDriverUnchanged) {
    const struct {
        int snapshot, promiscuous, timeout_ms;
        std::uint32_t medium, speed;
        std::int64_t receive_mode;
        int link_type;
    } cases[] = {
        {0, 7, 0, ndis_medium_802_3, 100000000, 0x20, 100},
        {-5, -1, 1000, ndis_medium_wan, 0, 0x20, 101},
        {65535, 0, 20, ndis_medium_802_3, 1000000000, 1, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snapshot);
        fake::set_net_type(c.medium, c.speed);
        pcap_t* handle = open_handle("eth0", c.snapshot, c.promiscuous, c.timeout_ms);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->snapshot, c.snapshot);
        EXPECT_EQ(handle->link_type, c.link_type);
        EXPECT_EQ(fake::calls_of(op::set_hw_filter).back().value, c.receive_mode);
        EXPECT_EQ(fake::calls_of(op::set_read_timeout).back().value, c.timeout_ms);
    }
}

struct failure_case {
    const char* name;
    op refused;
    const char* message;
    std::vector<op> calls;
};

void PrintTo(const failure_case& c, std::ostream* out) { *out << c.name; }

class OpenLiveFailure : public BackendTest, public ::testing::WithParamInterface<failure_case> {};

TEST_P(OpenLiveFailure, UndoesEverythingButTheUsedUpSlot) {
    const failure_case& c = GetParam();
    fake::refuse(c.refused, 1);
    char error_text[PCAP_ERRBUF_SIZE];
    std::memset(error_text, 'x', sizeof error_text);

    EXPECT_EQ(pcap_open_live("eth0", 65535, 1, 100, error_text), nullptr);
    EXPECT_STREQ(error_text, c.message);
    EXPECT_EQ(fake::calls_of(op::open_adapter).size(), 1u);
    EXPECT_EQ(ops_since(0), c.calls);
    EXPECT_EQ(fake::open_adapters(), 0);
    EXPECT_EQ(fake::live_packets(), 0);

    const bool adapter_opened = c.refused != op::open_adapter;
    EXPECT_EQ(slot_count, adapter_opened ? 1 : 0);
    if (adapter_opened) {
        EXPECT_EQ(fake::hw_filter(fake::calls_of(op::open_adapter)[0].adapter), 0u);
        const auto close = fake::calls_of(op::close_adapter);
        ASSERT_EQ(close.size(), 1u);
        EXPECT_EQ(fake::hw_filter(close[0].adapter), 0u);
        EXPECT_EQ(slot_is_open(0), 0);
    }
    // A later open gets the next slot not yet handed out.
    pcap_t* handle = open_handle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->descriptor, adapter_opened ? 1 : 0);
}

const std::vector<op> close_calls = {op::free_packet, op::set_hw_filter, op::close_adapter};

std::vector<op> then_closed(std::vector<op> calls) {
    calls.insert(calls.end(), close_calls.begin(), close_calls.end());
    return calls;
}

const std::vector<op> until_net_type = {op::open_adapter, op::set_hw_filter, op::get_net_type};

std::vector<op> until_net_type_and(std::vector<op> more) {
    std::vector<op> calls = until_net_type;
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, OpenLiveFailure,
    ::testing::Values(
        failure_case{"adapter",
                     op::open_adapter,
                     "pcap_open_live(): couldn't open adapter",
                     {op::open_adapter}},
        failure_case{"net_type", op::get_net_type,
                     "pcap_open_live(): couldn't determine network type",
                     then_closed(until_net_type)},
        failure_case{"packet_descriptor", op::allocate_packet,
                     "pcap_open_live(): couldn't init struct PACKET",
                     then_closed(until_net_type_and({op::allocate_packet}))},
        failure_case{
            "driver_buffer", op::set_buff, "pcap_open_live(): couldn't alloc packet buffer",
            then_closed(until_net_type_and({op::allocate_packet, op::init_packet, op::set_buff}))},
        failure_case{"read_timeout", op::set_read_timeout,
                     "pcap_open_live(): couldn't set read timeout",
                     then_closed(until_net_type_and({op::allocate_packet, op::init_packet,
                                                     op::set_buff, op::set_read_timeout}))}),
    case_name{});

TEST_F(OpenLive, FullTableRefusesWithoutOpeningAnAdapter) {
    for (int i = 0; i < adapter_slot_capacity; ++i) ASSERT_NE(open_handle(), nullptr);
    char error_text[PCAP_ERRBUF_SIZE] = {};
    const auto before = mark();
    EXPECT_EQ(pcap_open_live("eth0", 65535, 0, 100, error_text), nullptr);
    EXPECT_STREQ(error_text, "pcap_open_live(): couldn't open adapter");
    EXPECT_TRUE(ops_since(before).empty());
    EXPECT_EQ(fake::open_adapters(), adapter_slot_capacity);
}

TEST_F(OpenLive, FailedOpensUseTheTableUpToo) {
    fake::refuse(op::get_net_type);
    char error_text[PCAP_ERRBUF_SIZE] = {};
    for (int i = 0; i < adapter_slot_capacity; ++i)
        EXPECT_EQ(pcap_open_live("eth0", 65535, 0, 100, error_text), nullptr);
    fake::refuse(op::get_net_type, 0);

    EXPECT_EQ(pcap_open_live("eth0", 65535, 0, 100, error_text), nullptr);
    EXPECT_STREQ(error_text, "pcap_open_live(): couldn't open adapter");
    EXPECT_EQ(fake::calls_of(op::open_adapter).size(), std::size_t{adapter_slot_capacity});
    EXPECT_EQ(fake::open_adapters(), 0);
}

TEST(Strerror, IsTheCLibrarysText) { EXPECT_STREQ(pcap_strerror(ENOMEM), std::strerror(ENOMEM)); }

}  // namespace
}  // namespace drivercap::testing
