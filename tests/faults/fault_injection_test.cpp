// Fault injection through the fake driver: each driver operation that can
// refuse is refused, one at a time, at every step of the capture operations.
// One table gives the outcome of every (operation, refused call) pair; each
// case then checks, from the handle and the driver's log, that the result and
// message are right, that nothing but the error text changed, that every
// adapter is closed exactly once and every packet descriptor freed, that no call
// reached a closed adapter, and that slots are numbered in order and never
// handed out twice. A second test derives the steps from clean runs, so that a
// new driver call in an operation fails until the table has a row for it.
// Buffers and handles leaked on a failure path are caught by the sanitizer
// build's leak checker.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "backend/slot_table.h"
#include "backend/slot_table_testing.h"
#include "core/core.h"
#include "packet_driver/capture_record_testing.h"
#include "packet_driver/fake/fake_driver.h"

namespace drivercap {
namespace {

using fake::op;

enum class action { open_live, read, setbuff, stats, setfilter, close_adapter, send };

const char* action_name(action a) {
    switch (a) {
        case action::open_live:
            return "pcap_open_live";
        case action::read:
            return "pcap_read";
        case action::setbuff:
            return "pcap_setbuff";
        case action::stats:
            return "pcap_stats";
        case action::setfilter:
            return "pcap_setfilter";
        case action::close_adapter:
            return "pcap_close_adapter";
        case action::send:
            return "pcap_sendpacket";
    }
    return "?";
}

// The driver operations that answer with a refusal (a null or a zero boolean);
// the others return nothing and cannot refuse.
bool can_refuse(op o) {
    return o != op::init_packet && o != op::free_packet && o != op::close_adapter;
}

struct fault_case {
    action operation;
    op refused;
    int result;           // pcap_open_live: 1 for a handle, 0 for null
    const char* message;  // what the error text holds afterwards; null: left as it was
    bool slot_used_up;    // pcap_open_live: the refusal came after the adapter opened
};

void PrintTo(const fault_case& c, std::ostream* os) {
    *os << action_name(c.operation) << " with " << fake::op_name(c.refused) << " refused";
}

constexpr fault_case fault_cases[] = {
    {action::open_live, op::open_adapter, 0, "pcap_open_live(): couldn't open adapter", false},
    // The receive mode's answer is not examined: the open goes on.
    {action::open_live, op::set_hw_filter, 1, nullptr, true},
    {action::open_live, op::get_net_type, 0, "pcap_open_live(): couldn't determine network type",
     true},
    {action::open_live, op::allocate_packet, 0, "pcap_open_live(): couldn't init struct PACKET",
     true},
    {action::open_live, op::set_buff, 0, "pcap_open_live(): couldn't alloc packet buffer", true},
    {action::open_live, op::set_read_timeout, 0, "pcap_open_live(): couldn't set read timeout",
     true},
    {action::read, op::receive_packet, -1, "pcap_read(): PacketReceivePacket failed", true},
    {action::setbuff, op::set_buff, -1, "pcap_setbuff(): not enough memory to allocate buffer",
     true},
    {action::stats, op::get_stats, -1, "pcap_stats(): couldn't get stats", true},
    {action::setfilter, op::set_bpf, -1, "pcap_setfilter(): driver refused the filter program",
     true},
    // Releasing goes on whatever the driver answers.
    {action::close_adapter, op::set_hw_filter, 0, nullptr, true},
    {action::send, op::allocate_packet, -1, "pcap_sendpacket(): couldn't init struct PACKET", true},
    {action::send, op::send_packet, -1, "pcap_sendpacket(): couldn't send the frame", true},
};

constexpr char untouched[] = "untouched";
char device_name[] = "eth0";

// One capture record of 42 bytes of data behind an 18-byte header.
std::vector<std::uint8_t> one_record_block() {
    testing::record_block block;
    block.add({1, 2, 42, 42, capture_record_header_size}, std::vector<std::uint8_t>(42, 0xAB));
    return block.bytes();
}

void count_record(unsigned char* user, const pcap_pkthdr*, const unsigned char*) {
    ++*reinterpret_cast<int*>(user);
}

// The handle's fields that no failure may change (everything but error_text).
struct handle_fields {
    int descriptor, snapshot, link_type, chosen_link_type, buffer_size, pending_bytes;
    const unsigned char* buffer;
    const unsigned char* next_record;
    unsigned filter_length;
    const ::bpf_insn* filter_instructions;

    explicit handle_fields(const pcap_t& h)
        : descriptor(h.descriptor),
          snapshot(h.snapshot),
          link_type(h.link_type),
          chosen_link_type(h.chosen_link_type),
          buffer_size(h.buffer_size),
          pending_bytes(h.pending_bytes),
          buffer(h.buffer),
          next_record(h.next_record),
          filter_length(h.filter.bf_len),
          filter_instructions(h.filter.bf_insns) {}

    bool operator==(const handle_fields&) const = default;
};

// Every adapter in the log is released once, in the slot table's order: its
// receive's packet descriptor (the one made for it, or null), receive mode 0, then the close.
// Nothing reaches an adapter after its close.
void expect_releases_in_order() {
    const std::vector<fake::call>& log = fake::calls();
    std::set<const ADAPTER*> closed;
    std::map<const ADAPTER*, const PACKET*> packet_of;
    const ADAPTER* current = nullptr;  // the adapter of the latest open
    for (std::size_t i = 0; i < log.size(); ++i) {
        const fake::call& c = log[i];
        if (c.adapter) {
            EXPECT_EQ(closed.count(c.adapter), 0u)
                << "call " << i << " (" << fake::op_name(c.operation) << ") on a closed adapter";
            if (c.operation == op::set_hw_filter && c.value != 0) current = c.adapter;
        }
        // The adapter's first descriptor is its receive's; a send's own come
        // and go before the release.
        if (c.operation == op::allocate_packet && c.packet) packet_of.emplace(current, c.packet);
        if (c.operation != op::close_adapter) continue;
        ASSERT_GE(i, 2u);
        EXPECT_EQ(log[i - 1].operation, op::set_hw_filter);
        EXPECT_EQ(log[i - 1].adapter, c.adapter);
        EXPECT_EQ(log[i - 1].value, 0);
        EXPECT_EQ(log[i - 2].operation, op::free_packet);
        const auto made = packet_of.find(c.adapter);
        EXPECT_EQ(log[i - 2].packet, made == packet_of.end() ? nullptr : made->second);
        closed.insert(c.adapter);
    }
}

class FaultInjection : public ::testing::TestWithParam<fault_case> {
  protected:
    void SetUp() override {
        fake::reset();
        slot_table_reset_for_testing();
    }

    // Opens a live handle, or fails the test.
    pcap_t* open_handle(int expected_slot) {
        char error_text[PCAP_ERRBUF_SIZE] = {};
        pcap_t* handle = pcap_open_live(device_name, 96, 1, 100, error_text);
        EXPECT_NE(handle, nullptr) << error_text;
        if (handle) {
            EXPECT_EQ(handle->descriptor, expected_slot);
        }
        return handle;
    }

    // A handle whose adapter was released reaches the driver no more.
    void expect_no_adapter(pcap_t* handle) {
        const std::size_t before = fake::calls().size();
        int delivered = 0;
        EXPECT_EQ(pcap_read(handle, 0, count_record, reinterpret_cast<unsigned char*>(&delivered)),
                  -1);
        EXPECT_STREQ(handle->error_text, "pcap_read(): no adapter");
        EXPECT_EQ(pcap_setbuff(handle, 1 << 20), -1);
        EXPECT_STREQ(handle->error_text, "pcap_setbuff(): no adapter");
        ::pcap_stat stats{};
        EXPECT_EQ(pcap_stats(handle, &stats), -1);
        EXPECT_STREQ(handle->error_text, "pcap_stats(): no adapter");
        // Refused and not kept: the program stays the caller's.
        ::bpf_insn accept_all{BPF_RET | BPF_K, 0, 0, 65535};
        ::bpf_program program{1, &accept_all};
        EXPECT_EQ(pcap_setfilter(handle, &program), -1);
        EXPECT_STREQ(handle->error_text, "pcap_setfilter(): no adapter");
        EXPECT_EQ(handle->filter.bf_insns, nullptr);
        const unsigned char frame[60] = {};
        EXPECT_EQ(pcap_sendpacket(handle, frame, sizeof frame), -1);
        EXPECT_STREQ(handle->error_text, "pcap_sendpacket(): no adapter");
        pcap_close_adapter(handle);
        EXPECT_EQ(fake::calls().size(), before) << "a driver call for a released adapter";
    }
};

TEST_P(FaultInjection, RefusalIsReportedAndNothingIsLeftBehind) {
    const fault_case& c = GetParam();
    pcap_t* handle = nullptr;
    int next_slot = 0;  // the slot the next successful open must get
    if (c.operation != action::open_live) {
        handle = open_handle(next_slot++);
        ASSERT_NE(handle, nullptr);
        std::strcpy(handle->error_text, untouched);
        fake::set_stats(7, 3);
    }

    const std::size_t log_before = fake::calls().size();
    fake::refuse(c.refused, 1);
    switch (c.operation) {
        case action::open_live: {
            char error_text[PCAP_ERRBUF_SIZE];
            std::strcpy(error_text, untouched);
            handle = pcap_open_live(device_name, 96, 1, 100, error_text);
            EXPECT_EQ(handle != nullptr, c.result == 1);
            EXPECT_STREQ(error_text, c.message ? c.message : untouched);
            if (c.slot_used_up) ++next_slot;
            if (handle) {
                EXPECT_EQ(handle->descriptor, 0);
                std::strcpy(handle->error_text, untouched);
            }
            break;
        }
        case action::read: {
            const handle_fields before(*handle);
            int delivered = 0;
            EXPECT_EQ(
                pcap_read(handle, 0, count_record, reinterpret_cast<unsigned char*>(&delivered)),
                c.result);
            EXPECT_EQ(delivered, 0);
            EXPECT_TRUE(handle_fields(*handle) == before);
            // Still drained: the next call receives a new block.
            fake::queue_block(one_record_block());
            EXPECT_EQ(
                pcap_read(handle, 0, count_record, reinterpret_cast<unsigned char*>(&delivered)),
                1);
            EXPECT_EQ(delivered, 1);
            break;
        }
        case action::setbuff: {
            const handle_fields before(*handle);
            EXPECT_EQ(pcap_setbuff(handle, 1 << 20), c.result);
            EXPECT_TRUE(handle_fields(*handle) == before);
            break;
        }
        case action::stats: {
            const handle_fields before(*handle);
            ::pcap_stat stats{111, 222, 333};
            EXPECT_EQ(pcap_stats(handle, &stats), c.result);
            EXPECT_EQ(stats.ps_recv, 111u);
            EXPECT_EQ(stats.ps_drop, 222u);
            EXPECT_EQ(stats.ps_ifdrop, 333u);
            EXPECT_TRUE(handle_fields(*handle) == before);
            break;
        }
        case action::setfilter: {
            const handle_fields before(*handle);
            ::bpf_insn accept_all{BPF_RET | BPF_K, 0, 0, 65535};
            ::bpf_program program{1, &accept_all};
            EXPECT_EQ(pcap_setfilter(handle, &program), c.result);
            EXPECT_TRUE(handle_fields(*handle) == before);  // the filter field stays empty
            break;
        }
        case action::close_adapter:
            pcap_close_adapter(handle);
            break;
        case action::send: {
            const handle_fields before(*handle);
            const unsigned char frame[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
            EXPECT_EQ(pcap_sendpacket(handle, frame, sizeof frame), c.result);
            EXPECT_TRUE(handle_fields(*handle) == before);
            EXPECT_TRUE(fake::sent_frames().empty());
            break;
        }
    }
    if (handle) {
        EXPECT_STREQ(handle->error_text, c.message ? c.message : untouched);
    }

    // The refusal met the step it was meant for, and was used up there.
    bool refused_call_made = false;
    for (std::size_t i = log_before; i < fake::calls().size(); ++i)
        refused_call_made |= fake::calls()[i].operation == c.refused;
    EXPECT_TRUE(refused_call_made) << fake::op_name(c.refused) << " was not called";
    fake::refuse(c.refused, 0);

    // A failed open left no adapter and no packet descriptor behind.
    if (!handle) {
        EXPECT_EQ(fake::open_adapters(), 0);
        EXPECT_EQ(fake::live_packets(), 0);
    }
    if (handle) {
        pcap_close_adapter(handle);
        expect_no_adapter(handle);
        pcap_close(handle);
    }

    // Numbering: the next open gets the next slot never handed out.
    pcap_t* after = open_handle(next_slot);
    ASSERT_NE(after, nullptr);
    pcap_close(after);
    EXPECT_EQ(slot_count, next_slot + 1);

    EXPECT_EQ(fake::open_adapters(), 0);
    EXPECT_EQ(fake::live_packets(), 0);
    EXPECT_EQ(fake::misuse_count(), 0);
    expect_releases_in_order();
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FaultInjection, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<fault_case>& param) {
                             return std::string(action_name(param.param.operation)) + "_" +
                                    fake::op_name(param.param.refused);
                         });

// The table has a row for every refusable driver call that each operation
// makes in a clean run.
TEST_F(FaultInjection, TableCoversEveryStepOfEveryOperation) {
    std::map<action, std::vector<op>> steps;
    auto record = [&](action a, std::size_t from) {
        for (std::size_t i = from; i < fake::calls().size(); ++i)
            if (can_refuse(fake::calls()[i].operation))
                steps[a].push_back(fake::calls()[i].operation);
    };
    std::size_t mark = fake::calls().size();
    pcap_t* handle = open_handle(0);
    ASSERT_NE(handle, nullptr);
    record(action::open_live, mark);

    mark = fake::calls().size();
    int delivered = 0;
    fake::queue_block(one_record_block());
    EXPECT_EQ(pcap_read(handle, 0, count_record, reinterpret_cast<unsigned char*>(&delivered)), 1);
    record(action::read, mark);

    mark = fake::calls().size();
    EXPECT_EQ(pcap_setbuff(handle, 1 << 20), 0);
    record(action::setbuff, mark);

    mark = fake::calls().size();
    ::pcap_stat stats{};
    EXPECT_EQ(pcap_stats(handle, &stats), 0);
    record(action::stats, mark);

    mark = fake::calls().size();
    ::bpf_insn accept_all{BPF_RET | BPF_K, 0, 0, 65535};
    ::bpf_program program{1, &accept_all};
    EXPECT_EQ(pcap_setfilter(handle, &program), 0);
    record(action::setfilter, mark);

    mark = fake::calls().size();
    const unsigned char frame[60] = {};
    EXPECT_EQ(pcap_sendpacket(handle, frame, sizeof frame), 0);
    record(action::send, mark);

    mark = fake::calls().size();
    pcap_close_adapter(handle);
    record(action::close_adapter, mark);
    pcap_close(handle);

    for (const auto& [a, ops] : steps)
        for (op o : ops) {
            bool covered = false;
            for (const fault_case& c : fault_cases) covered |= c.operation == a && c.refused == o;
            EXPECT_TRUE(covered) << action_name(a) << " calls " << fake::op_name(o)
                                 << ", which the table does not refuse";
        }
}

}  // namespace
}  // namespace drivercap
