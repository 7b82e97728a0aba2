#include <climits>
#include <functional>
#include <ostream>
#include <string>

#include "tests/backend/backend_fixture.h"

namespace drivercap::testing {
namespace {

using fake::op;

class SlotTable : public BackendTest {};

TEST_F(SlotTable, HandsSlotsOutOnceInOrderWithoutGaps) {
    char first[] = "eth0";
    char third[] = "eth2";
    fake::refuse_name("missing");

    EXPECT_EQ(slot_open(first), 0);
    EXPECT_EQ(slot_open("missing"), -1);
    EXPECT_EQ(slot_count, 1);
    EXPECT_EQ(slot_open("eth1"), 1);
    slot_close(0);
    EXPECT_EQ(slot_open(third), 2);  // the closed slot 0 is not handed out again
    EXPECT_EQ(slot_count, 3);

    EXPECT_EQ(adapter_slots[0].name, first);  // the caller's text, not a copy
    EXPECT_EQ(adapter_slots[2].name, third);
    EXPECT_NE(adapter_slots[2].adapter, nullptr);
    EXPECT_EQ(adapter_slots[2].packet, nullptr);
    EXPECT_EQ(fake::calls_of(op::open_adapter).back().name, "eth2");
}

TEST_F(SlotTable, FullTableGivesMinusOneWithoutAskingTheDriver) {
    for (int i = 0; i < adapter_slot_capacity; ++i) ASSERT_EQ(slot_open("eth0"), i);
    const auto before = mark();
    EXPECT_EQ(slot_open("eth0"), -1);
    EXPECT_TRUE(ops_since(before).empty());
    EXPECT_EQ(slot_count, adapter_slot_capacity);
    EXPECT_EQ(fake::open_adapters(), adapter_slot_capacity);

    // Closing does not free a slot: the table stays used up.
    for (int i = 0; i < adapter_slot_capacity; ++i) slot_close(i);
    const auto after_close = mark();
    EXPECT_EQ(slot_open("eth0"), -1);
    EXPECT_TRUE(ops_since(after_close).empty());
    EXPECT_EQ(fake::open_adapters(), 0);
}

TEST_F(SlotTable, IndexWithoutAnOpenAdapterReachesNoDriverOperation) {
    std::vector<unsigned char> buffer(64);
    ASSERT_EQ(slot_open("eth0"), 0);
    ASSERT_EQ(slot_init_packet(0, buffer.data(), 64, 10), slot_init_code::done);
    ASSERT_EQ(slot_open("eth1"), 1);
    ASSERT_EQ(slot_init_packet(1, buffer.data(), 64, 10), slot_init_code::done);
    slot_close(1);

    struct operation {
        const char* name;
        std::function<int(int)> call;
    };
    int link_type = 77;
    std::uint32_t received = 77;
    bpf_stat stats{5, 6};
    ::bpf_program program{0, nullptr};
    const std::vector<operation> operations = {
        {"slot_is_open", [](int s) { return slot_is_open(s); }},
        {"slot_set_hw_filter", [](int s) { return slot_set_hw_filter(s, 1); }},
        {"slot_get_link_type", [&](int s) { return slot_get_link_type(s, &link_type); }},
        {"slot_init_packet",
         [&](int s) { return static_cast<int>(slot_init_packet(s, buffer.data(), 64, 10)); }},
        {"slot_receive", [&](int s) { return slot_receive(s, &received); }},
        {"slot_set_kernel_buffer", [](int s) { return slot_set_kernel_buffer(s, 4096); }},
        {"slot_get_stats", [&](int s) { return slot_get_stats(s, &stats); }},
        {"slot_set_filter", [&](int s) { return slot_set_filter(s, &program); }},
        {"slot_close", [](int s) { return slot_close(s), 0; }},
        {"slot_wake", [](int s) { return slot_wake(s); }},
        {"slot_set_direction", [](int s) { return slot_set_direction(s, capture_direction::in); }},
        {"slot_get_read_event",
         [](int s) { return slot_get_read_event(s) == no_read_event ? 0 : 1; }},
    };
    const struct {
        const char* what;
        int index;
    } indices[] = {
        {"no slot", -1},
        {"far below", INT_MIN},
        {"closed", 1},
        {"never handed out", 2},
        {"past the table", adapter_slot_capacity},
        {"far above", INT_MAX},
    };

    for (const auto& index : indices) {
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + " on " + index.what);
            const auto before = mark();
            EXPECT_EQ(operation.call(index.index), 0);
            EXPECT_TRUE(ops_since(before).empty());
        }
    }
    EXPECT_EQ(link_type, 77);
    EXPECT_EQ(received, 77u);
    EXPECT_EQ(stats.bs_recv, 5u);
    EXPECT_EQ(slot_count, 2);
    EXPECT_EQ(slot_is_open(0), 1);  // the open slot is untouched by all of it
    EXPECT_FALSE(fake::read_event_is_set(adapter_slots[0].adapter));
}

TEST_F(SlotTable, ReceiveWithoutDescriptorReachesNoDriverOperation) {
    ASSERT_EQ(slot_open("eth0"), 0);
    std::uint32_t received = 9;
    const auto before = mark();
    EXPECT_EQ(slot_receive(0, &received), 0);
    EXPECT_TRUE(ops_since(before).empty());
    EXPECT_EQ(received, 9u);
}

TEST_F(SlotTable, CloseFreesDescriptorClearsReceiveModeAndClosesOnce) {
    std::vector<unsigned char> buffer(64);
    ASSERT_EQ(slot_open("with"), 0);
    ASSERT_EQ(slot_init_packet(0, buffer.data(), 64, 10), slot_init_code::done);
    ASSERT_EQ(slot_open("without"), 1);
    ASSERT_EQ(slot_set_hw_filter(1, 1), 1);

    for (int slot : {0, 1}) {
        SCOPED_TRACE(slot);
        const ADAPTER* adapter = adapter_slots[slot].adapter;
        const PACKET* packet = adapter_slots[slot].packet;
        ASSERT_EQ(packet == nullptr, slot == 1);

        const auto before = mark();
        slot_close(slot);
        const auto closing = calls_since(before);
        ASSERT_EQ(closing.size(), 3u);
        EXPECT_EQ(closing[0].operation, op::free_packet);
        EXPECT_EQ(closing[0].packet, packet);  // null when none was made
        EXPECT_EQ(closing[1].operation, op::set_hw_filter);
        EXPECT_EQ(closing[1].adapter, adapter);
        EXPECT_EQ(closing[1].value, 0);
        EXPECT_EQ(closing[2].operation, op::close_adapter);
        EXPECT_EQ(closing[2].adapter, adapter);
        EXPECT_EQ(fake::hw_filter(adapter), 0u);
        EXPECT_EQ(adapter_slots[slot].adapter, nullptr);
        EXPECT_EQ(adapter_slots[slot].packet, nullptr);
        EXPECT_EQ(slot_is_open(slot), 0);

        const auto again = mark();
        slot_close(slot);
        EXPECT_TRUE(ops_since(again).empty());
    }
    EXPECT_EQ(slot_count, 2);
    EXPECT_EQ(fake::open_adapters(), 0);
    EXPECT_EQ(fake::live_packets(), 0);
}

TEST_F(SlotTable, ReceiveModeValues) {
    ASSERT_EQ(slot_open("eth0"), 0);
    const struct {
        int flag;
        std::int64_t sent;
    } cases[] = {{1, 0x20}, {2, 0x20}, {-1, 0x20}, {INT_MIN, 0x20}, {0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        EXPECT_EQ(slot_set_hw_filter(0, c.flag), 1);
        const auto sent = fake::calls_of(op::set_hw_filter).back();
        EXPECT_EQ(sent.adapter, adapter_slots[0].adapter);
        EXPECT_EQ(sent.value, c.sent);
    }
}

TEST_F(SlotTable, LinkTypeFromMediumAndSpeed) {
    ASSERT_EQ(slot_open("eth0"), 0);
    const struct {
        std::uint32_t medium, speed;
        int link_type;
    } cases[] = {
        {ndis_medium_802_3, 100000000, 100},  {ndis_medium_802_3, 10000000, 1},
        {ndis_medium_802_3, 1000000000, 101}, {ndis_medium_802_3, 0, 101},
        {ndis_medium_wan, 10000000, 101},     {ndis_medium_wan, 100000000, 101},
        {ndis_medium_802_5, 100000000, 1},    {ndis_medium_loopback, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "medium " << c.medium << " speed " << c.speed);
        fake::set_net_type(c.medium, c.speed);
        int link_type = -7;
        EXPECT_EQ(slot_get_link_type(0, &link_type), 1);
        EXPECT_EQ(link_type, c.link_type);
    }

    fake::refuse(op::get_net_type, 1);
    int link_type = -7;
    EXPECT_EQ(slot_get_link_type(0, &link_type), 0);
    EXPECT_EQ(link_type, -7);
}

struct init_case {
    const char* name;
    op refused;  // op::open_adapter: nothing refused
    slot_init_code code;
    std::vector<op> calls;
};

void PrintTo(const init_case& c, std::ostream* out) { *out << c.name; }

class SlotInitPacket : public BackendTest, public ::testing::WithParamInterface<init_case> {};

TEST_P(SlotInitPacket, CodesStopAtTheRefusedStep) {
    const init_case& c = GetParam();
    std::vector<unsigned char> buffer(1500);
    ASSERT_EQ(slot_open("eth0"), 0);
    if (c.refused != op::open_adapter) fake::refuse(c.refused);

    const auto before = mark();
    EXPECT_EQ(slot_init_packet(0, buffer.data(), 1500, 250), c.code);
    const auto made = calls_since(before);
    EXPECT_EQ(ops_since(before), c.calls);

    const PACKET* packet = made[0].packet;  // the allocation's answer, null when refused
    EXPECT_EQ(adapter_slots[0].packet, packet);
    EXPECT_EQ(packet == nullptr, c.code == slot_init_code::no_packet);
    for (const fake::call& call : made) {
        if (call.operation == op::init_packet) {
            EXPECT_EQ(call.packet, packet);
            EXPECT_EQ(call.pointer, buffer.data());
            EXPECT_EQ(call.value, 1500);
        }
        if (call.operation == op::set_buff) {
            EXPECT_EQ(call.value, default_driver_buffer_size);
        }
        if (call.operation == op::set_read_timeout) {
            EXPECT_EQ(call.value, 250);
        }
        if (call.operation != op::allocate_packet && call.operation != op::init_packet) {
            EXPECT_EQ(call.adapter, adapter_slots[0].adapter);
        }
    }
    EXPECT_EQ(slot_is_open(0),
              1);  // the caller closes; TearDown checks the packet descriptor is freed
}

const std::vector<op> all_four = {op::allocate_packet, op::init_packet, op::set_buff,
                                  op::set_read_timeout};

INSTANTIATE_TEST_SUITE_P(
    Codes, SlotInitPacket,
    ::testing::Values(
        init_case{"done", op::open_adapter, slot_init_code::done, all_four},
        init_case{
            "no_packet", op::allocate_packet, slot_init_code::no_packet, {op::allocate_packet}},
        init_case{"buffer_refused",
                  op::set_buff,
                  slot_init_code::no_buffer,
                  {op::allocate_packet, op::init_packet, op::set_buff}},
        init_case{"timeout_refused", op::set_read_timeout, slot_init_code::no_timeout, all_four}),
    case_name{});

TEST_F(SlotTable, ReceiveReportsTheDriversCount) {
    std::vector<unsigned char> buffer(64);
    ASSERT_EQ(slot_open("eth0"), 0);
    ASSERT_EQ(slot_init_packet(0, buffer.data(), 64, 10), slot_init_code::done);

    std::uint32_t received = 99;
    EXPECT_EQ(slot_receive(0, &received), 1);  // a timeout with nothing captured
    EXPECT_EQ(received, 0u);
    const auto call = fake::calls_of(op::receive_packet).back();
    EXPECT_EQ(call.adapter, adapter_slots[0].adapter);
    EXPECT_EQ(call.packet, adapter_slots[0].packet);
    EXPECT_EQ(call.value, 1);  // synchronous

    fake::queue_block({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(slot_receive(0, &received), 1);
    EXPECT_EQ(received, 8u);
    EXPECT_EQ(buffer[7], 8);

    fake::refuse(op::receive_packet, 1);
    received = 99;
    EXPECT_EQ(slot_receive(0, &received), 0);
    EXPECT_EQ(received, 99u);
}

TEST_F(SlotTable, ControlsPassTheirArgumentsAndTheDriversAnswer) {
    ASSERT_EQ(slot_open("eth0"), 0);
    const ADAPTER* adapter = adapter_slots[0].adapter;
    bpf_stat stats{};
    ::bpf_program program{3, nullptr};

    EXPECT_EQ(slot_set_kernel_buffer(0, 123456), 1);
    EXPECT_EQ(fake::calls_of(op::set_buff).back().value, 123456);
    fake::set_stats(11, 4);
    EXPECT_EQ(slot_get_stats(0, &stats), 1);
    EXPECT_EQ(fake::calls_of(op::get_stats).back().pointer, &stats);
    EXPECT_EQ(stats.bs_recv, 11u);
    EXPECT_EQ(slot_set_filter(0, &program), 1);
    EXPECT_EQ(fake::calls_of(op::set_bpf).back().pointer, &program);
    EXPECT_EQ(fake::calls_of(op::set_bpf).back().adapter, adapter);

    // The read event is the adapter's, and the wake sets it.
    EXPECT_EQ(slot_get_read_event(0), PacketGetReadEvent(adapter_slots[0].adapter));
    EXPECT_NE(slot_get_read_event(0), no_read_event);
    EXPECT_FALSE(fake::read_event_is_set(adapter));
    EXPECT_EQ(slot_wake(0), 1);
    EXPECT_TRUE(fake::read_event_is_set(adapter));

    for (op refused : {op::set_buff, op::get_stats, op::set_bpf}) fake::refuse(refused, 1);
    EXPECT_EQ(slot_set_kernel_buffer(0, 123456), 0);
    EXPECT_EQ(slot_get_stats(0, &stats), 0);
    EXPECT_EQ(slot_set_filter(0, &program), 0);
}

// The direction is ours, not the library's: under wine the Windows loader
// answers it for the fake PACKET.DLL (tests/windows/loader_test.cpp).
#ifndef _WIN32
TEST_F(SlotTable, DirectionPassesToTheDriverAndItsAnswerBack) {
    ASSERT_EQ(slot_open("eth0"), 0);
    const ADAPTER* adapter = adapter_slots[0].adapter;
    EXPECT_EQ(slot_set_direction(0, capture_direction::out), 1);
    EXPECT_EQ(fake::calls_of(op::set_capture_direction).back().adapter, adapter);
    EXPECT_EQ(fake::direction_of(adapter), capture_direction::out);
    fake::refuse(op::set_capture_direction, 1);
    EXPECT_EQ(slot_set_direction(0, capture_direction::in), 0);
    EXPECT_EQ(fake::direction_of(adapter), capture_direction::out) << "a refusal changes nothing";
}
#endif

}  // namespace
}  // namespace drivercap::testing
