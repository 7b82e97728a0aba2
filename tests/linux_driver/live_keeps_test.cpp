// The driver keeps what libpcap keeps: one table of cases on a veth pair of
// the test's own, through drivercap's capture API over the Linux driver and
// through the installed libpcap, the control, in the same program. Frames go
// from vA to vB, where both capture: an open under a flood, a second handle
// under traffic, the counters over every kind of change, what the
// non-promiscuous mode takes, a new direction with records held, a filter
// or a buffer changed from the handler, a deleted interface, a filter longer
// than the kernel takes, and a buffer change under a flood.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/slot_table_testing.h"
#include "tests/linux_driver/capture_api.h"
#include "tests/linux_driver/live_fixture.h"
#include "tests/support/traffic.h"

namespace drivercap {
namespace {

using namespace std::chrono_literals;
using testing::capture_api;
using testing::ethernet_frame;
using testing::frame_flood;
using testing::veth_namespace;
using clock = std::chrono::steady_clock;

constexpr const char* own_frames = "ether proto 0x88b5";

// The numbers of the flood's frames a capture delivered, and what else it
// delivered, by marker.
struct delivered {
    std::vector<std::uint32_t> numbers;
    std::map<int, int> by_marker;  ///< frames of 100 bytes, by their marker
};

testing::packet_sink into(delivered& got) {
    return [&got](const unsigned char* data, const ::pcap_pkthdr& header) {
        if (header.caplen == 200 && data[14] == 0)
            got.numbers.push_back(testing::flood_number(data));
        if (header.caplen == 100) ++got.by_marker[data[14]];
    };
}

// Reads for `span` (blocking reads, each up to the read timeout); false when
// a read failed.
bool read_for(capture_api& api, delivered& got, clock::duration span) {
    const auto end = clock::now() + span;
    while (clock::now() < end) {
        if (api.dispatch(-1, into(got)) < 0) return false;
    }
    return true;
}

// Takes what a non-blocking handle has, every 10 ms, for `span`.
void drain_for(capture_api& api, delivered& got, clock::duration span) {
    const auto end = clock::now() + span;
    while (clock::now() < end) {
        api.dispatch(-1, into(got));
        std::this_thread::sleep_for(10ms);
    }
}

// Every number from the first delivered to the last, once and in order.
void expect_nothing_missing(const capture_api& api, const std::vector<std::uint32_t>& numbers) {
    SCOPED_TRACE(api.name());
    ASSERT_FALSE(numbers.empty()) << "nothing captured";
    std::size_t gaps = 0;
    for (std::size_t i = 1; i < numbers.size(); ++i) gaps += numbers[i] != numbers[i - 1] + 1;
    EXPECT_EQ(gaps, 0u) << numbers.size() << " delivered, from " << numbers.front() << " to "
                        << numbers.back();
}

::pcap_stat stats_of(capture_api& api) {
    ::pcap_stat counted{};
    EXPECT_TRUE(api.stats(counted)) << api.name() << ": " << api.error();
    return counted;
}

std::vector<std::uint8_t> marked(const std::uint8_t* destination, std::uint8_t marker) {
    return ethernet_frame(destination, 100, marker);
}

class LiveKeeps : public testing::veth_test,
                  public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {
  public:
    // Runs `ip` with `arguments` in the pair's namespace; true when it did.
    bool ip(const std::string& arguments) const {
        return testing::run_command("ip -n " + ns.name() + " " + arguments) == 0;
    }
    bool make_pair_again() const { return remake_pair(); }
};

struct keeps_case {
    const char* name;
    bool needs_setbuff;
    std::function<void(LiveKeeps&, capture_api&)> run;
};

// Opens under a flood the reader keeps up with, then reads for a second.
void open_under_a_flood(capture_api& api, bool activate) {
    frame_flood flood("vA", veth_namespace::mac_b, 20000);
    std::this_thread::sleep_for(100ms);
    // (Immediate mode retires a block a millisecond, so that 2 MiB hold a few
    // milliseconds of a flood: a reader slowed down, by the sanitizers say,
    // drops with libpcap too. Its open is the benchmark's.)
    ASSERT_TRUE(activate ? api.activate("vB", 10, false) : api.open("vB", 1, 10));
    delivered got;
    EXPECT_TRUE(read_for(api, got, 1s));
    flood.stop();
    expect_nothing_missing(api, got.numbers);
    EXPECT_EQ(stats_of(api).ps_drop, 0u);
}

// How a deleted interface's capture ends.
struct deletion {
    bool busy = false;        ///< a flood runs through the deletion
    bool went_down = false;   ///< the link went down with frames waiting first
    bool new_buffer = false;  ///< pcap_setbuff between the frames
    bool nonblocking = false;
    bool activate = false;  ///< pcap_activate's buffer of 2 MiB
};

void capture_until_deleted(const LiveKeeps& test, capture_api& api, const deletion& how) {
    ASSERT_TRUE(how.activate ? api.activate("vB", 1000, false) : api.open("vB", 1, 1000));
    ASSERT_TRUE(api.set_filter(own_frames));
    std::unique_ptr<frame_flood> flood;
    if (how.busy) flood = std::make_unique<frame_flood>("vA", veth_namespace::mac_b, 5000);
    int sent = 0;
    if (!how.busy) {
        std::vector<std::vector<std::uint8_t>> frames(10, marked(veth_namespace::mac_b, 1));
        ASSERT_TRUE(testing::send_frames("vA", frames));
        sent += 10;
        if (how.new_buffer) {
            EXPECT_EQ(api.set_buffer(testing::new_ring_buffer_size), 0);
        }
        ASSERT_TRUE(testing::send_frames("vA", frames));
        sent += 10;
    }
    if (how.went_down) {
        EXPECT_TRUE(test.ip("link set vB down"));
    }
    std::this_thread::sleep_for(200ms);
    std::thread remover([&] { EXPECT_TRUE(test.ip("link del vA")); });
    if (how.nonblocking) {
        EXPECT_TRUE(api.set_nonblock(true));
    }
    delivered got;
    int result = 0;
    const auto give_up = clock::now() + 10s;
    while (result >= 0 && clock::now() < give_up) {
        result = api.dispatch(-1, into(got));
        if (how.nonblocking) std::this_thread::sleep_for(10ms);
    }
    remover.join();
    if (flood) flood->stop();
    EXPECT_LT(result, 0) << api.name() << ": the capture did not end";
    if (api.is_drivercap()) {
        // libpcap loses what its ring held; the driver delivers it first.
        EXPECT_EQ(got.by_marker[1], sent);
        if (how.busy) expect_nothing_missing(api, got.numbers);
    }
    api.close();
    ASSERT_TRUE(test.make_pair_again());
}

const keeps_case cases[] = {
    {"AnOpenUnderAFloodMissesNothingFromItsFirstPacket", false,
     [](LiveKeeps&, capture_api& api) { open_under_a_flood(api, false); }},
    {"AnActivationUnderAFloodMissesNothing", false,
     [](LiveKeeps&, capture_api& api) { open_under_a_flood(api, true); }},
    {"ASecondHandleOpenedUnderTrafficTakesABurstSoonAfter", false,
     [](LiveKeeps&, capture_api& api) {
         frame_flood flood("vA", veth_namespace::mac_b, 5000);
         std::unique_ptr<capture_api> first = testing::make_api(api.is_drivercap());
         ASSERT_TRUE(first->open("vB", 1, 100));
         ASSERT_TRUE(first->set_nonblock(true));
         delivered first_got;
         std::this_thread::sleep_for(100ms);
         first->dispatch(-1, into(first_got));
         ASSERT_TRUE(api.open("vB", 1, 100));
         ASSERT_TRUE(api.set_filter(std::string(own_frames) + " and ether[14] = 7"));
         std::this_thread::sleep_for(150ms);
         ASSERT_TRUE(testing::send_frames(
             "vA", std::vector<std::vector<std::uint8_t>>(10, marked(veth_namespace::mac_b, 7))));
         ASSERT_TRUE(api.set_nonblock(true));
         delivered got;
         const auto end = clock::now() + 500ms;
         while (clock::now() < end && got.by_marker[7] < 10) {
             api.dispatch(-1, into(got));
             first->dispatch(-1, into(first_got));
             std::this_thread::sleep_for(10ms);
         }
         EXPECT_EQ(got.by_marker[7], 10);
     }},
    {"TheCountersNeverGoBackOverAnyChange", false,
     [](LiveKeeps&, capture_api& api) {
         frame_flood flood("vA", veth_namespace::mac_b, 20000);
         ASSERT_TRUE(api.open("vB", 1, 100));
         ASSERT_TRUE(api.set_filter(own_frames));
         ASSERT_TRUE(api.set_nonblock(true));
         ::pcap_stat before = stats_of(api);
         delivered got;
         const auto never_smaller = [&](const char* change) {
             SCOPED_TRACE(change);
             for (const auto wait : {0ms, 500ms}) {
                 const auto end = clock::now() + wait;
                 do {
                     api.dispatch(-1, into(got));
                     std::this_thread::sleep_for(5ms);
                 } while (clock::now() < end);
                 const ::pcap_stat now = stats_of(api);
                 EXPECT_GE(now.ps_recv, before.ps_recv) << api.name();
                 EXPECT_GE(now.ps_drop, before.ps_drop) << api.name();
                 before = now;
             }
         };
         // The reader stops for longer than either ring holds of the flood
         // (drivercap's 4 MiB: some 0.7 s), and the ring overflows.
         std::this_thread::sleep_for(1000ms);
         never_smaller("the open");
         EXPECT_GT(before.ps_drop, 0u) << api.name() << ": the ring never overflowed";
         ASSERT_TRUE(api.set_filter(std::string(own_frames) + " and ether[14] = 0"));
         never_smaller("a filter");
         ASSERT_TRUE(api.set_direction(PCAP_D_IN));
         never_smaller("a direction");
         if (api.has_setbuff()) {
             ASSERT_EQ(api.set_buffer(testing::new_ring_buffer_size), 0);
             never_smaller("a buffer");
         }
         ASSERT_TRUE(api.set_nonblock(false));
         never_smaller("blocking reads");
         EXPECT_GT(before.ps_recv, 0u);
     }},
    {"TheNonPromiscuousModeTakesWhatTheInterfaceHandsUp", false,
     [](LiveKeeps&, capture_api& api) {
         static constexpr std::uint8_t everyone[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
         static constexpr std::uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
         ASSERT_TRUE(api.open("vB", 0, 100));
         std::vector<std::vector<std::uint8_t>> from_a, from_b;
         for (int i = 0; i < 10; ++i) {
             from_a.push_back(marked(everyone, 1));
             from_a.push_back(marked(group, 2));
             std::vector<std::uint8_t> arp = marked(everyone, 4);
             arp[12] = 0x08;
             arp[13] = 0x06;
             from_a.push_back(arp);
             from_a.push_back(marked(veth_namespace::mac_foreign, 5));
             from_b.push_back(marked(veth_namespace::mac_a, 3));
         }
         ASSERT_TRUE(testing::send_frames("vA", from_a));
         ASSERT_TRUE(testing::send_frames("vB", from_b));
         ASSERT_TRUE(api.set_nonblock(true));
         delivered got;
         drain_for(api, got, 1s);
         EXPECT_EQ(got.by_marker, (std::map<int, int>{{1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 10}}))
             << "broadcast 1, multicast 2, outgoing 3, ARP 4, for another address 5";
     }},
    {"ANewDirectionJudgesTheRecordsHeld", false,
     [](LiveKeeps&, capture_api& api) {
         // One read with a count leaves the rest of the block in drivercap's
         // handle; libpcap judges the direction as it hands each packet over.
         ASSERT_TRUE(api.open("vB", 1, 100));
         ASSERT_TRUE(api.set_filter(own_frames));
         const std::vector<std::vector<std::uint8_t>> in(10, marked(veth_namespace::mac_b, 1));
         const std::vector<std::vector<std::uint8_t>> out(10, marked(veth_namespace::mac_a, 3));
         ASSERT_TRUE(testing::send_frames("vA", in));
         ASSERT_TRUE(testing::send_frames("vB", out));
         std::this_thread::sleep_for(300ms);
         delivered first;
         ASSERT_EQ(api.dispatch(1, into(first)), 1);
         ASSERT_TRUE(api.set_direction(PCAP_D_IN));
         ASSERT_TRUE(api.set_nonblock(true));
         delivered rest;
         drain_for(api, rest, 500ms);
         EXPECT_EQ(rest.by_marker[3], 0) << "outgoing frames after the direction chose in";
         EXPECT_EQ(first.by_marker[1] + rest.by_marker[1], 10);
     }},
    {"AFilterSetFromTheHandlerRefusesTheRestOfTheBlock", false,
     [](LiveKeeps&, capture_api& api) {
         ASSERT_TRUE(api.open("vB", 1, 100));
         ASSERT_TRUE(api.set_filter(own_frames));
         // Frames enough to take drivercap past its judgement of the packets
         // the first filter found waiting, so that the new one's is seen.
         ASSERT_TRUE(api.set_nonblock(true));
         ASSERT_TRUE(testing::send_frames(
             "vA", std::vector<std::vector<std::uint8_t>>(300, marked(veth_namespace::mac_b, 3))));
         delivered got;
         drain_for(api, got, 300ms);
         std::vector<std::vector<std::uint8_t>> frames(10, marked(veth_namespace::mac_b, 1));
         frames.resize(20, marked(veth_namespace::mac_b, 2));
         ASSERT_TRUE(testing::send_frames("vA", frames));
         std::this_thread::sleep_for(300ms);
         bool changed = false;
         const testing::packet_sink changing = [&](const unsigned char* data,
                                                   const ::pcap_pkthdr& header) {
             into(got)(data, header);
             if (!changed) changed = api.set_filter(std::string(own_frames) + " and ether[14] = 1");
         };
         ASSERT_GT(api.dispatch(-1, changing), 0);
         EXPECT_TRUE(changed);
         drain_for(api, got, 500ms);
         EXPECT_EQ(got.by_marker, (std::map<int, int>{{1, 10}, {3, 300}}));
     }},
    {"ABufferChangeFromTheHandlerLosesNothing", true,
     [](LiveKeeps&, capture_api& api) {
         ASSERT_TRUE(api.open("vB", 1, 100));
         ASSERT_TRUE(api.set_filter(own_frames));
         std::vector<std::vector<std::uint8_t>> frames;
         for (int i = 0; i < 40; ++i) {
             frames.push_back(marked(veth_namespace::mac_b, 1));
             frames.back()[15] = static_cast<std::uint8_t>(i);
         }
         ASSERT_TRUE(testing::send_frames("vA", frames));
         std::this_thread::sleep_for(300ms);
         std::vector<int> order;
         bool changed = false;
         const testing::packet_sink changing = [&](const unsigned char* data,
                                                   const ::pcap_pkthdr& header) {
             if (header.caplen == 100 && data[14] == 1) order.push_back(data[15]);
             if (!changed) changed = api.set_buffer(testing::new_ring_buffer_size) == 0;
         };
         ASSERT_GT(api.dispatch(-1, changing), 0);
         EXPECT_TRUE(changed);
         ASSERT_TRUE(api.set_nonblock(true));
         const auto end = clock::now() + 500ms;
         while (clock::now() < end) {
             api.dispatch(-1, changing);
             std::this_thread::sleep_for(10ms);
         }
         std::vector<int> expected(40);
         for (int i = 0; i < 40; ++i) expected[i] = i;
         EXPECT_EQ(order, expected);
     }},
    {"ABufferChangeFromTheHandlerUnderAFloodLosesNothing", true,
     [](LiveKeeps&, capture_api& api) {
         frame_flood flood("vA", veth_namespace::mac_b, 100000);
         ASSERT_TRUE(api.open("vB", 1, 10));
         ASSERT_TRUE(api.set_filter(own_frames));
         delivered got;
         bool changed = false;
         const testing::packet_sink changing = [&](const unsigned char* data,
                                                   const ::pcap_pkthdr& header) {
             into(got)(data, header);
             if (!changed && got.numbers.size() >= 1000)
                 changed = api.set_buffer(testing::new_ring_buffer_size) == 0;
         };
         const auto end = clock::now() + 1s;
         while (clock::now() < end) ASSERT_GE(api.dispatch(-1, changing), 0);
         flood.stop();
         EXPECT_TRUE(changed);
         expect_nothing_missing(api, got.numbers);
         EXPECT_EQ(stats_of(api).ps_drop, 0u);
     }},
    {"ADeletedInterfaceEndsAnIdleCapture", false,
     [](LiveKeeps& t, capture_api& api) { capture_until_deleted(t, api, {}); }},
    {"ADeletedInterfaceEndsANonBlockingCapture", false,
     [](LiveKeeps& t, capture_api& api) { capture_until_deleted(t, api, {.nonblocking = true}); }},
    {"ADeletedInterfaceEndsABusyCapture", false,
     [](LiveKeeps& t, capture_api& api) { capture_until_deleted(t, api, {.busy = true}); }},
    {"ADeletedInterfaceEndsACaptureAfterTheLinkWentDown", false,
     [](LiveKeeps& t, capture_api& api) { capture_until_deleted(t, api, {.went_down = true}); }},
    {"ADeletedInterfaceEndsACaptureAfterABufferChange", true,
     [](LiveKeeps& t, capture_api& api) { capture_until_deleted(t, api, {.new_buffer = true}); }},
    {"ADeletedInterfaceEndsAnActivatedCapture", false,
     [](LiveKeeps& t, capture_api& api) { capture_until_deleted(t, api, {.activate = true}); }},
    {"AFilterLongerThanTheKernelTakesIsJudgedInUserSpace", false,
     [](LiveKeeps&, capture_api& api) {
         std::string expression = "ether[15:2] = 1";
         for (int i = 2; i <= 2400; ++i) {
             expression += " or ether[15:2] = " + std::to_string(i);
         }
         ::bpf_program compiled = testing::compile_ethernet(expression);
         EXPECT_GT(compiled.bf_len, 4096u) << "not beyond the kernel's limit";
         ::pcap_freecode(&compiled);
         ASSERT_TRUE(api.open("vB", 1, 100));
         ASSERT_TRUE(api.set_filter(expression)) << api.error();
         std::vector<std::vector<std::uint8_t>> frames;
         for (int i = 0; i < 100; ++i) {
             // Half of them carry a number the filter names in their bytes 15 and 16.
             std::vector<std::uint8_t> frame = marked(veth_namespace::mac_b, 9);
             const int number = i < 50 ? 100 + i : 3000 + i;
             frame[15] = static_cast<std::uint8_t>(number >> 8);
             frame[16] = static_cast<std::uint8_t>(number);
             frames.push_back(frame);
         }
         ASSERT_TRUE(testing::send_frames("vA", frames));
         ASSERT_TRUE(api.set_nonblock(true));
         delivered got;
         drain_for(api, got, 1s);
         EXPECT_EQ(got.by_marker[9], 50);
     }},
    // At this rate the ring of pcap_open_live holds some 20 ms of the flood, less than
    // the kernel takes to build the new ring and switch to it.
    {"ABufferChangeUnderAFloodTheReaderKeepsUpWithDropsNothing", true,
     [](LiveKeeps&, capture_api& api) {
         frame_flood flood("vA", veth_namespace::mac_b, 100000);
         ASSERT_TRUE(api.open("vB", 1, 10));
         ASSERT_TRUE(api.set_filter(own_frames));
         delivered got;
         EXPECT_TRUE(read_for(api, got, 300ms));
         ASSERT_EQ(api.set_buffer(testing::new_ring_buffer_size), 0);
         EXPECT_TRUE(read_for(api, got, 700ms));
         flood.stop();
         expect_nothing_missing(api, got.numbers);
         EXPECT_EQ(stats_of(api).ps_drop, 0u);
     }},
};

TEST_P(LiveKeeps, WhatLibpcapKeeps) {
    if (IsSkipped() || HasFatalFailure()) return;
    slot_table_reset_for_testing();
    const auto [index, ours] = GetParam();
    const keeps_case& c = cases[index];
    std::unique_ptr<capture_api> api = testing::make_api(ours);
    if (c.needs_setbuff && !api->has_setbuff()) GTEST_SKIP() << "libpcap has no pcap_setbuff";
    c.run(*this, *api);
    api->close();
}

INSTANTIATE_TEST_SUITE_P(Table, LiveKeeps,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(cases)),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<LiveKeeps::ParamType>& param) {
                             return std::string(cases[std::get<0>(param.param)].name) +
                                    (std::get<1>(param.param) ? "_drivercap" : "_libpcap");
                         });

}  // namespace
}  // namespace drivercap
