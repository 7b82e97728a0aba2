// A handle captures from its open on: one table of cases on the test's own
// `lo`, run through drivercap's capture API over the Linux driver and, where
// libpcap has the call, through the installed libpcap as the control, in the
// same program. Each case sends numbered datagrams to a port P and to a port
// Q, sets filters and buffers at its moments, and reads without waiting, with
// short pauses (libpcap's read timeout on Linux starts only with a packet).
// Deliveries must match libpcap's; drivercap's counters are checked exactly.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/live_capture.h"
#include "backend/slot_table_testing.h"
#include "core/core.h"
#include "tests/linux_driver/capture_api.h"
#include "tests/support/traffic.h"

namespace drivercap {
namespace {

using namespace std::chrono_literals;
using testing::new_ring_buffer_size;
using testing::numbered_payload;
using testing::udp_flood;
using testing::udp_pair;

// What one delivered packet says: its UDP destination port and the number
// that starts its payload.
struct seen {
    std::uint16_t port = 0;
    std::uint32_t sequence = 0;
};

seen seen_in(const unsigned char* data, std::uint32_t caplen) {
    seen packet;
    if (caplen >= testing::udp_headers + 4) {
        packet.port = static_cast<std::uint16_t>(data[36] << 8 | data[37]);
        std::memcpy(&packet.sequence, data + testing::udp_headers, 4);
    }
    return packet;
}

// A sink that keeps what each packet says.
testing::packet_sink into(std::vector<seen>& kept) {
    return [&kept](const unsigned char* data, const ::pcap_pkthdr& header) {
        kept.push_back(seen_in(data, header.caplen));
    };
}

using testing::capture_api;
using testing::make_api;

// The ports and the numbering of one case's traffic.
struct traffic {
    udp_pair p;
    udp_pair q;
    std::uint32_t next = 0;

    std::string port(const udp_pair& pair) const { return std::to_string(pair.port()); }
    void send(const udp_pair& to, int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(to.send(numbered_payload(next++, 64)));
        to.drain();
    }
};

// Reads without waiting until `wanted` packets came, or until 600 ms passed
// with nothing new (blocks retire after the 100 ms read timeout), or 5 s.
std::vector<seen> read_until(capture_api& api, std::size_t wanted) {
    std::vector<seen> all;
    EXPECT_TRUE(api.set_nonblock(true));
    const auto end = std::chrono::steady_clock::now() + 5s;
    auto idle_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        const std::size_t before = all.size();
        if (api.dispatch(-1, into(all)) < 0) {
            ADD_FAILURE() << api.name() << ": dispatch failed";
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (all.size() != before) idle_since = now;
        if (all.size() > wanted || (all.size() == wanted && now - idle_since > 300ms)) break;
        if (now - idle_since > 600ms) break;
        std::this_thread::sleep_for(10ms);
    }
    return all;
}

struct expected {
    std::size_t delivered = 0;
    std::uint16_t port = 0;      ///< every packet's destination port (0: not checked)
    std::uint32_t received = 0;  ///< drivercap's exact counters
    std::uint32_t dropped = 0;
    bool in_order = true;  ///< payload numbers rise
};

void check(capture_api& api, const std::vector<seen>& got, const expected& want) {
    SCOPED_TRACE(api.name());
    EXPECT_EQ(got.size(), want.delivered);
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (want.port != 0) {
            EXPECT_EQ(got[i].port, want.port) << "packet " << i;
        }
        if (want.in_order && i > 0) {
            EXPECT_LT(got[i - 1].sequence, got[i].sequence) << "packet " << i;
        }
    }
    ::pcap_stat counted{};
    ASSERT_TRUE(api.stats(counted));
    if (std::string(api.name()) == "drivercap") {
        EXPECT_EQ(counted.ps_recv, want.received);
        EXPECT_EQ(counted.ps_drop, want.dropped);
    }
}

// One case: the steps on an open handle, and what they must give.
struct table_case {
    const char* name;
    bool needs_setbuff;
    std::function<void(capture_api&, traffic&)> run;
};

const table_case cases[] = {
    {"PacketsBeforeTheFirstReadAreKept", false,
     [](capture_api& api, traffic& t) {
         t.send(t.p, 40);
         check(api, read_until(api, 40), {40, t.p.port(), 40, 0});
     }},
    {"AFilterSetBeforeTheTrafficJudgesIt", false,
     [](capture_api& api, traffic& t) {
         EXPECT_TRUE(api.set_filter("udp port " + t.port(t.p)));
         t.send(t.p, 20);
         t.send(t.q, 40);
         t.send(t.p, 20);
         check(api, read_until(api, 40), {40, t.p.port(), 40, 0});
     }},
    {"AFilterSetWhilePacketsWaitReJudgesThem", false,
     [](capture_api& api, traffic& t) {
         t.send(t.p, 15);
         t.send(t.q, 30);
         t.send(t.p, 15);
         std::this_thread::sleep_for(50ms);
         EXPECT_TRUE(api.set_filter("udp port " + t.port(t.p)));
         // Those judged away were counted as they came.
         check(api, read_until(api, 30), {30, t.p.port(), 60, 0});
     }},
    {"AFilterChangedWhilePacketsWaitReJudgesThem", false,
     [](capture_api& api, traffic& t) {
         EXPECT_TRUE(api.set_filter("udp"));
         EXPECT_TRUE(read_until(api, 0).empty());
         t.send(t.p, 20);
         t.send(t.q, 20);
         std::this_thread::sleep_for(50ms);
         EXPECT_TRUE(api.set_filter("udp port " + t.port(t.q)));
         check(api, read_until(api, 20), {20, t.q.port(), 40, 0});
     }},
    // Records a read with a count left in the handle are judged by the new
    // filter too: libpcap delivers none of the refused port after the change.
    {"AFilterChangedWithRecordsHeldJudgesThemToo", false,
     [](capture_api& api, traffic& t) {
         EXPECT_TRUE(api.set_filter("udp port " + t.port(t.p) + " or udp port " + t.port(t.q)));
         for (int i = 0; i < 10; ++i) {
             t.send(t.p, 1);
             t.send(t.q, 1);
         }
         EXPECT_TRUE(api.set_nonblock(true));
         std::vector<seen> first;
         const auto end = std::chrono::steady_clock::now() + 3s;
         while (first.empty() && std::chrono::steady_clock::now() < end) {
             ASSERT_GE(api.dispatch(1, into(first)), 0);
             std::this_thread::sleep_for(10ms);
         }
         ASSERT_EQ(first.size(), 1u);
         EXPECT_EQ(first[0].port, t.p.port());
         EXPECT_TRUE(api.set_filter("udp port " + t.port(t.q)));
         const std::vector<seen> rest = read_until(api, 10);
         SCOPED_TRACE(api.name());
         EXPECT_EQ(rest.size(), 10u);
         for (const seen& packet : rest) EXPECT_EQ(packet.port, t.q.port());
     }},
    // A snapshot of 1 byte cuts every packet the filter takes, and loses
    // none: libpcap counts them all (and loses most of them itself, which is
    // no target); drivercap delivers and counts them all.
    {"ASnapshotOfOneByteCutsAndLosesNothing", false,
     [](capture_api& api, traffic& t) {
         api.close();
         ASSERT_TRUE(api.open("lo", 1, 100, 1));
         EXPECT_TRUE(api.set_filter("udp port " + t.port(t.p)));
         t.send(t.p, 30);
         t.send(t.q, 10);
         if (api.is_drivercap()) {
             check(api, read_until(api, 30), {30, 0, 30, 0, false});
             return;
         }
         read_until(api, 30);
         ::pcap_stat counted{};
         ASSERT_TRUE(api.stats(counted));
         // On lo libpcap's socket takes each packet twice.
         EXPECT_GE(counted.ps_recv, 30u) << "libpcap";
     }},
    {"ALoopStartedAfterTheSenderReturnsItsCount", false,
     [](capture_api& api, traffic& t) {
         EXPECT_TRUE(api.set_filter("udp port " + t.port(t.p)));
         std::thread sender([&] { t.send(t.p, 200); });
         std::atomic<bool> done{false};
         std::thread watchdog([&] {
             for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(100ms);
             if (!done) api.break_loop();
         });
         std::vector<seen> got;
         const int result = api.loop(200, into(got));
         done = true;
         sender.join();
         watchdog.join();
         EXPECT_EQ(result, 0) << "the loop did not end with its count";
         check(api, got, {200, t.p.port(), 200, 0});
     }},
    {"ASecondHandleBesideAFirstCapturesFromItsOpen", false,
     [](capture_api& api, traffic& t) {
         std::unique_ptr<capture_api> first = make_api(api.is_drivercap());
         EXPECT_TRUE(first->open("lo", 1, 100));
         EXPECT_TRUE(first->set_filter("udp port " + t.port(t.q)));
         EXPECT_TRUE(api.set_filter("udp port " + t.port(t.p)));
         t.send(t.p, 30);
         t.send(t.q, 10);
         check(api, read_until(api, 30), {30, t.p.port(), 30, 0});
         check(*first, read_until(*first, 10), {10, t.q.port(), 10, 0});
     }},
    {"ABufferChangeWithPacketsWaitingLosesNone", true,
     [](capture_api& api, traffic& t) {
         EXPECT_TRUE(api.set_filter("udp port " + t.port(t.p)));
         t.send(t.p, 30);
         t.send(t.q, 10);
         std::this_thread::sleep_for(20ms);
         EXPECT_EQ(api.set_buffer(new_ring_buffer_size), 0);
         t.send(t.p, 30);
         std::this_thread::sleep_for(20ms);
         EXPECT_EQ(api.set_buffer(2 * new_ring_buffer_size), 0);
         t.send(t.p, 30);
         check(api, read_until(api, 90), {90, t.p.port(), 90, 0});
     }},
    {"AFilterThatMatchesNothingOnAFloodedLoCountsNoMore", false,
     [](capture_api& api, traffic& t) {
         udp_flood noise(t.q);
         std::this_thread::sleep_for(50ms);
         if (api.has_setbuff()) {
             EXPECT_EQ(api.set_buffer(new_ring_buffer_size), 0);
         }
         ::pcap_stat before{};
         ASSERT_TRUE(api.stats(before));
         EXPECT_TRUE(api.set_filter("udp port " + t.port(t.p)));
         ::pcap_stat at_filter{};
         ASSERT_TRUE(api.stats(at_filter));
         std::vector<seen> got;
         EXPECT_TRUE(api.set_nonblock(true));
         const auto end = std::chrono::steady_clock::now() + 1s;
         while (std::chrono::steady_clock::now() < end) {
             api.dispatch(-1, into(got));
             std::this_thread::sleep_for(5ms);
         }
         EXPECT_GT(noise.stop(), 1000u) << "the flood did not flow";
         EXPECT_TRUE(got.empty());
         // The counters never go back, and count only the packets on their
         // way at the swap after it.
         ::pcap_stat after{};
         ASSERT_TRUE(api.stats(after));
         EXPECT_GE(at_filter.ps_recv, before.ps_recv);
         EXPECT_GE(after.ps_recv, at_filter.ps_recv);
         EXPECT_GE(after.ps_drop, at_filter.ps_drop);
         EXPECT_LE(after.ps_recv - at_filter.ps_recv,
                   static_cast<std::uint32_t>(std::max(::sysconf(_SC_NPROCESSORS_CONF), 1L)));
     }},
};

class CaptureFromOpen : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(CaptureFromOpen, DeliversWhatLibpcapDeliversWithExactCounters) {
    if (!testing::is_root()) GTEST_SKIP() << "needs root (CAP_NET_RAW) to capture";
    slot_table_reset_for_testing();
    const auto [index, ours] = GetParam();
    const table_case& c = cases[index];
    std::unique_ptr<capture_api> api = make_api(ours);
    if (c.needs_setbuff && !api->has_setbuff()) GTEST_SKIP() << "libpcap has no pcap_setbuff";
    traffic t;
    ASSERT_NE(t.p.port(), 0);
    ASSERT_NE(t.q.port(), 0);
    ASSERT_TRUE(api->open("lo", 1, 100));
    c.run(*api, t);
    api->close();
}

INSTANTIATE_TEST_SUITE_P(Table, CaptureFromOpen,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(cases)),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<CaptureFromOpen::ParamType>& param) {
                             return std::string(cases[std::get<0>(param.param)].name) +
                                    (std::get<1>(param.param) ? "_drivercap" : "_libpcap");
                         });

}  // namespace
}  // namespace drivercap
