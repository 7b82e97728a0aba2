#include <cstdlib>
#include <string>

#include "tests/backend/backend_fixture.h"

namespace drivercap::testing {
namespace {

using fake::op;

class Controls : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        live = open_handle();
        ASSERT_NE(live, nullptr);
        released = open_handle("eth1");
        ASSERT_NE(released, nullptr);
        pcap_close_adapter(released);
    }

    pcap_t* live = nullptr;
    pcap_t* released = nullptr;
    pcap_t dead{};  // as the core makes for capture files and dead handles
};

TEST_F(Controls, StatsCopyTheTwoCountersOnly) {
    fake::set_stats(1234, 56);
    ::pcap_stat stats{1, 2, 99};
    EXPECT_EQ(pcap_stats(live, &stats), 0);
    EXPECT_EQ(stats.ps_recv, 1234u);
    EXPECT_EQ(stats.ps_drop, 56u);
    EXPECT_EQ(stats.ps_ifdrop, 99u);
    EXPECT_EQ(fake::calls_of(op::get_stats).back().adapter, adapter_slots[0].adapter);

    fake::refuse(op::get_stats, 1);
    ::pcap_stat kept{11, 22, 33};
    EXPECT_EQ(pcap_stats(live, &kept), -1);
    EXPECT_STREQ(live->error_text, "pcap_stats(): couldn't get stats");
    EXPECT_EQ(kept.ps_recv, 11u);
    EXPECT_EQ(kept.ps_drop, 22u);
    EXPECT_EQ(kept.ps_ifdrop, 33u);
}

TEST_F(Controls, SetbuffPassesTheSizeAndLeavesTheHandlesBuffer) {
    std::strcpy(live->error_text, "earlier");
    unsigned char* const buffer = live->buffer;
    EXPECT_EQ(pcap_setbuff(live, 2000000), 0);
    EXPECT_EQ(fake::calls_of(op::set_buff).back().value, 2000000);
    EXPECT_EQ(fake::calls_of(op::set_buff).back().adapter, adapter_slots[0].adapter);
    EXPECT_STREQ(live->error_text, "earlier");

    fake::refuse(op::set_buff, 1);
    EXPECT_EQ(pcap_setbuff(live, -1), -1);
    EXPECT_EQ(fake::calls_of(op::set_buff).back().value, -1);
    EXPECT_STREQ(live->error_text, "pcap_setbuff(): not enough memory to allocate buffer");
    EXPECT_EQ(live->buffer, buffer);
    EXPECT_EQ(live->buffer_size, user_buffer_size);
}

TEST_F(Controls, SetbuffAndStatsWithoutAnAdapterReachNoDriver) {
    for (pcap_t* handle : {&dead, released}) {
        SCOPED_TRACE(handle == &dead ? "descriptor -1" : "released");
        const auto before = mark();
        EXPECT_EQ(pcap_setbuff(handle, 4096), -1);
        EXPECT_STREQ(handle->error_text, "pcap_setbuff(): no adapter");
        ::pcap_stat stats{7, 8, 9};
        EXPECT_EQ(pcap_stats(handle, &stats), -1);
        EXPECT_STREQ(handle->error_text, "pcap_stats(): no adapter");
        EXPECT_EQ(stats.ps_recv, 7u);
        EXPECT_EQ(stats.ps_drop, 8u);
        EXPECT_EQ(stats.ps_ifdrop, 9u);
        EXPECT_TRUE(ops_since(before).empty());
    }
}

TEST_F(Controls, SetfilterOnALiveHandleGoesToTheDriverOnly) {
    ::bpf_insn instructions[2] = {{0x06, 0, 0, 0xFFFF}, {0x06, 0, 0, 0}};
    ::bpf_program program{2, instructions};
    EXPECT_EQ(pcap_setfilter(live, &program), 0);
    const auto installed = fake::calls_of(op::set_bpf).back();
    EXPECT_EQ(installed.adapter, adapter_slots[0].adapter);
    EXPECT_EQ(installed.pointer, &program);
    EXPECT_EQ(live->filter.bf_len, 0u);
    EXPECT_EQ(live->filter.bf_insns, nullptr);

    fake::refuse(op::set_bpf, 1);
    EXPECT_EQ(pcap_setfilter(live, &program), -1);
    EXPECT_STREQ(live->error_text, "pcap_setfilter(): driver refused the filter program");
    EXPECT_EQ(live->filter.bf_len, 0u);
    EXPECT_EQ(live->filter.bf_insns, nullptr);
}

TEST_F(Controls, SetfilterWithoutAnAdapterKeepsTheLastProgramInTheHandle) {
    pcap_t* handle = new_handle(nullptr);  // descriptor -1, as the core makes them
    ASSERT_NE(handle, nullptr);
    // Instructions from the C library's allocator, as the compiler gives them.
    auto* first = static_cast<::bpf_insn*>(std::calloc(3, sizeof(::bpf_insn)));
    auto* second = static_cast<::bpf_insn*>(std::calloc(1, sizeof(::bpf_insn)));
    ::bpf_program program{3, first};
    const auto before = mark();

    EXPECT_EQ(pcap_setfilter(handle, &program), 0);
    EXPECT_EQ(handle->filter.bf_len, 3u);
    EXPECT_EQ(handle->filter.bf_insns, first);

    program = {1, second};
    EXPECT_EQ(pcap_setfilter(handle, &program), 0);
    EXPECT_EQ(handle->filter.bf_len, 1u);
    EXPECT_EQ(handle->filter.bf_insns, second);
    EXPECT_TRUE(ops_since(before).empty());

    // The replaced instructions are the caller's again, and still alive; the
    // last ones go with the handle.
    std::free(first);
    delete_handle(handle);
}

// A live handle's program stays the caller's: once the adapter is released
// the handle refuses it, so that the caller's pcap_freecode is the only free.
TEST_F(Controls, SetfilterAfterReleaseRefusesAndTakesNothing) {
    ::bpf_insn instructions[1] = {{0x06, 0, 0, 0xFFFF}};
    ::bpf_program program{1, instructions};
    const auto before = mark();
    EXPECT_EQ(pcap_setfilter(released, &program), -1);
    EXPECT_STREQ(released->error_text, "pcap_setfilter(): no adapter");
    EXPECT_EQ(released->filter.bf_len, 0u);
    EXPECT_EQ(released->filter.bf_insns, nullptr);
    EXPECT_TRUE(ops_since(before).empty());
}

TEST_F(Controls, CloseAdapterReleasesTheSlotOnce) {
    const ADAPTER* adapter = adapter_slots[0].adapter;
    const PACKET* packet = adapter_slots[0].packet;
    const auto before = mark();
    pcap_close_adapter(live);
    const auto closing = calls_since(before);
    ASSERT_EQ(closing.size(), 3u);
    EXPECT_EQ(closing[0].operation, op::free_packet);
    EXPECT_EQ(closing[0].packet, packet);
    EXPECT_EQ(closing[1].operation, op::set_hw_filter);
    EXPECT_EQ(closing[1].adapter, adapter);
    EXPECT_EQ(closing[1].value, 0);
    EXPECT_EQ(closing[2].operation, op::close_adapter);
    EXPECT_EQ(closing[2].adapter, adapter);
    EXPECT_EQ(fake::open_adapters(), 0);
    EXPECT_EQ(fake::live_packets(), 0);

    // Neither a second release nor a dead handle's reaches the driver.
    const auto after = mark();
    pcap_close_adapter(live);
    pcap_close_adapter(&dead);
    EXPECT_TRUE(ops_since(after).empty());

    // Slots 0 and 1 are used up: the next open gets 2.
    pcap_t* next = open_handle();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->descriptor, 2);
}

TEST_F(Controls, NothingReachesTheDriverAfterRelease) {
    pcap_close_adapter(live);
    const auto after = mark();
    ::pcap_stat stats{};
    ::bpf_program program{0, nullptr};
    std::vector<seen_record> seen;
    EXPECT_EQ(pcap_setbuff(live, 1), -1);
    EXPECT_EQ(pcap_stats(live, &stats), -1);
    EXPECT_EQ(pcap_setfilter(live, &program), -1);
    EXPECT_EQ(pcap_read(live, 0, collect, as_user(seen)), -1);
    pcap_close_adapter(live);
    EXPECT_TRUE(ops_since(after).empty());
    EXPECT_EQ(fake::misuse_count(), 0);
}

}  // namespace
}  // namespace drivercap::testing
