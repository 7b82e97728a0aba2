// pcap_breakloop and non-blocking reads over the Linux driver on loopback (in
// the test process's own network namespace): a signal ends an idle loop's
// wait at once, a break from the handler's signal stops a flooded loop after
// that packet, a break from another thread stops a flooded loop and wakes an
// idle one whatever its timeout, on a link that is down too (with libpcap as
// the control), a signal just before the wait is not lost, the selectable
// descriptor shows packets and wakes, and the next loop runs normally after
// each.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "backend/slot_table_testing.h"
#include "core/core.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;

// The handle that the signal handler breaks.
std::atomic<pcap_t*> breaking_handle{nullptr};
static_assert(std::atomic<pcap_t*>::is_always_lock_free);

void break_on_signal(int) {
    if (pcap_t* handle = breaking_handle.load()) pcap_breakloop(handle);
}

// Ends the test program when a loop that should have stopped has not: a
// broken break would otherwise hang the suite.
class watchdog {
  public:
    explicit watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the loop did not stop\n");
                  std::_Exit(1);
              }
          }) {}
    ~watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

struct counter {
    std::atomic<int> packets{0};
    int raise_at = 0;  ///< raise SIGUSR1 in the handler at this packet (0: never)
};

void count_packet(unsigned char* user, const pcap_pkthdr*, const unsigned char*) {
    auto* state = reinterpret_cast<counter*>(user);
    if (++state->packets == state->raise_at) ::raise(SIGUSR1);
}

unsigned char* as_user(counter& state) { return reinterpret_cast<unsigned char*>(&state); }

// Datagrams of 16 bytes sent without pause to `udp` from a thread of its own,
// until the flood goes out of scope (or two million were sent).
class datagram_flood {
  public:
    explicit datagram_flood(udp_pair& udp)
        : thread_([this, &udp] {
              for (int i = 0; i < 2000000 && !stop_.load(); ++i)
                  udp.send(numbered_payload(static_cast<std::uint32_t>(i), 16));
          }) {}
    ~datagram_flood() {
        stop_.store(true);
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class LiveBreak : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "live capture needs root";
        slot_table_reset_for_testing();
        struct sigaction action {};
        action.sa_handler = break_on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART
        ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
        installed_ = true;
    }

    void TearDown() override {
        close_handle();
        if (installed_) ::sigaction(SIGUSR1, &previous_, nullptr);
    }

    void close_handle() {
        breaking_handle.store(nullptr);
        if (handle_) {
            pcap_close_adapter(handle_);
            pcap_close(handle_);
        }
        handle_ = nullptr;
    }

    // A handle on lo that sees only the datagrams to the test's port.
    pcap_t* open_lo(int timeout_ms) {
        char error_text[PCAP_ERRBUF_SIZE] = {};
        handle_ = pcap_open_live("lo", 65535, 0, timeout_ms, error_text);
        EXPECT_NE(handle_, nullptr) << error_text;
        if (!handle_) return nullptr;
        ::bpf_program program{};
        const std::string expression = "udp dst port " + std::to_string(udp.port());
        EXPECT_EQ(pcap_compile(handle_, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN), 0)
            << pcap_geterr(handle_);
        EXPECT_EQ(pcap_setfilter(handle_, &program), 0) << pcap_geterr(handle_);
        pcap_freecode(&program);
        breaking_handle.store(handle_);
        return handle_;
    }

    void send(int datagrams) {
        for (int i = 0; i < datagrams; ++i)
            ASSERT_TRUE(udp.send(numbered_payload(static_cast<std::uint32_t>(i), 16)));
    }

    // The next loop runs normally: it delivers `count` datagrams, gives 0
    // and leaves no break asked.
    void expect_loop_delivers(int count) {
        counter next;
        {
            watchdog guard(30s);
            EXPECT_EQ(pcap_loop(handle_, count, count_packet, as_user(next)), 0);
        }
        EXPECT_EQ(next.packets.load(), count);
        EXPECT_EQ(handle_->break_requested.load(), 0);
    }

    // As expect_loop_delivers, with the datagrams sent first.
    void expect_next_loop_runs(int count) {
        send(count);
        expect_loop_delivers(count);
    }

    udp_pair udp;

  private:
    pcap_t* handle_ = nullptr;
    struct sigaction previous_ {};
    bool installed_ = false;
};

TEST_F(LiveBreak, SignalEndsTheWaitOfAnIdleLoopThatWouldWaitForEver) {
    pcap_t* handle = open_lo(0);  // a timeout of 0: only data or the signal ends a wait
    ASSERT_NE(handle, nullptr);
    const pthread_t looping = ::pthread_self();
    std::atomic<bool> stopped{false};
    // Signals until the loop and the dispatch after it returned: each ends
    // the wait it lands in, or the next one when it lands just before.
    std::thread signaller([&] {
        while (!stopped.load()) {
            std::this_thread::sleep_for(50ms);
            ::pthread_kill(looping, SIGUSR1);
        }
    });
    counter idle;
    {
        watchdog guard(30s);
        EXPECT_EQ(pcap_loop(handle, -1, count_packet, as_user(idle)), PCAP_ERROR_BREAK);
        EXPECT_EQ(pcap_dispatch(handle, -1, count_packet, as_user(idle)), PCAP_ERROR_BREAK);
    }
    stopped.store(true);
    signaller.join();
    EXPECT_EQ(idle.packets.load(), 0);
    handle->break_requested.store(0);  // a last signal may have come after the loop
    expect_next_loop_runs(3);
}

TEST_F(LiveBreak, SignalFromTheHandlerStopsAFloodedLoopAfterThatPacket) {
    pcap_t* handle = open_lo(200);
    ASSERT_NE(handle, nullptr);
    const datagram_flood flood(udp);
    counter flooded;
    flooded.raise_at = 500;
    {
        watchdog guard(30s);
        EXPECT_EQ(pcap_loop(handle, -1, count_packet, as_user(flooded)), PCAP_ERROR_BREAK);
    }
    // Nothing after the packet being handed over, though the block held more.
    EXPECT_EQ(flooded.packets.load(), 500);
    EXPECT_EQ(handle->break_requested.load(), 0);
    expect_loop_delivers(300);
}

TEST_F(LiveBreak, SignalFromAnotherThreadStopsAFloodedLoop) {
    pcap_t* handle = open_lo(200);
    ASSERT_NE(handle, nullptr);
    const datagram_flood flood(udp);
    counter flooded;
    const pthread_t looping = ::pthread_self();
    std::thread signaller([&] {
        while (flooded.packets.load() < 200) std::this_thread::yield();
        ::pthread_kill(looping, SIGUSR1);
    });
    {
        watchdog guard(30s);
        EXPECT_EQ(pcap_loop(handle, -1, count_packet, as_user(flooded)), PCAP_ERROR_BREAK);
    }
    signaller.join();
    EXPECT_GE(flooded.packets.load(), 200);
    expect_loop_delivers(100);
}

TEST_F(LiveBreak, BreakFromAnotherThreadStopsAFloodedLoop) {
    pcap_t* handle = open_lo(200);
    ASSERT_NE(handle, nullptr);
    const datagram_flood flood(udp);
    counter flooded;
    std::thread breaker([&] {
        while (flooded.packets.load() < 200) std::this_thread::yield();
        pcap_breakloop(handle);  // no signal: the walk sees the flag between records
    });
    {
        watchdog guard(30s);
        EXPECT_EQ(pcap_loop(handle, -1, count_packet, as_user(flooded)), PCAP_ERROR_BREAK);
    }
    breaker.join();
    EXPECT_GE(flooded.packets.load(), 200);
    EXPECT_EQ(handle->break_requested.load(), 0);
    expect_loop_delivers(100);
}

TEST_F(LiveBreak, BreakFromAnotherThreadEndsAnIdleLoopWithinOneTimeout) {
    pcap_t* handle = open_lo(200);
    ASSERT_NE(handle, nullptr);
    std::thread breaker([handle] {
        std::this_thread::sleep_for(100ms);
        pcap_breakloop(handle);  // no signal: the wake ends the driver's wait
    });
    counter idle;
    {
        watchdog guard(30s);
        EXPECT_EQ(pcap_loop(handle, -1, count_packet, as_user(idle)), PCAP_ERROR_BREAK);
    }
    breaker.join();
    EXPECT_EQ(idle.packets.load(), 0);
    expect_next_loop_runs(2);
}

TEST_F(LiveBreak, NonBlockingReadOfAnIdleHandleDoesNotWait) {
    pcap_t* handle = open_lo(0);  // blocking reads would wait for ever
    ASSERT_NE(handle, nullptr);
    char error_text[PCAP_ERRBUF_SIZE] = {};
    ASSERT_EQ(pcap_setnonblock(handle, 1, error_text), 0) << error_text;
    counter seen;
    {
        watchdog guard(30s);
        EXPECT_EQ(pcap_dispatch(handle, -1, count_packet, as_user(seen)), 0);
        pcap_pkthdr* header = nullptr;
        const unsigned char* data = nullptr;
        EXPECT_EQ(pcap_next_ex(handle, &header, &data), 0);
        // Data still arrives: the kernel hands a block over at its retire
        // timeout (1000 ms for a read timeout of 0).
        send(2);
        for (int tries = 0; tries < 1000 && seen.packets.load() < 2; ++tries) {
            ASSERT_GE(pcap_dispatch(handle, -1, count_packet, as_user(seen)), 0);
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_EQ(seen.packets.load(), 2);
    ASSERT_EQ(pcap_setnonblock(handle, 0, error_text), 0);
    expect_next_loop_runs(1);
}

// Whether `fd` is readable within `timeout_ms`.
bool readable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) == 1 && (entry.revents & POLLIN) != 0;
}

// The time from a break, given by another thread 200 ms into `loop`, to the
// loop's return, and what the loop returned.
template <typename Loop>
std::pair<int, std::chrono::steady_clock::duration> break_after_200ms(Loop loop,
                                                                      void (*breaker)(void*),
                                                                      void* handle) {
    std::atomic<std::chrono::steady_clock::time_point> broken_at{};
    std::thread thread([&] {
        std::this_thread::sleep_for(200ms);
        broken_at.store(std::chrono::steady_clock::now());
        breaker(handle);
    });
    int result = 0;
    {
        watchdog guard(30s);
        result = loop();
    }
    const auto returned_at = std::chrono::steady_clock::now();
    thread.join();
    return {result, returned_at - broken_at.load()};
}

void our_break(void* handle) { pcap_breakloop(static_cast<pcap_t*>(handle)); }
void libpcap_break(void* handle) { ::pcap_breakloop(static_cast<::pcap_t*>(handle)); }
void ignore_packet(unsigned char*, const ::pcap_pkthdr*, const unsigned char*) {}

TEST_F(LiveBreak, BreakFromAnotherThreadWakesALoopThatWouldWaitForEver) {
    // An idle link, and one that is down (the driver waits in slices there);
    // libpcap is the control on the idle one (it reports a link gone down as
    // an error).
    const struct {
        const char* name;
        bool link_down;
    } cases[] = {{"idle lo", false}, {"lo down", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pcap_t* handle = open_lo(0);
        ASSERT_NE(handle, nullptr);
        // The first read joins the traffic while the link is up.
        ASSERT_EQ(pcap_setnonblock(handle, 1, nullptr), 0);
        counter idle;
        ASSERT_EQ(pcap_dispatch(handle, -1, count_packet, as_user(idle)), 0);
        ASSERT_EQ(pcap_setnonblock(handle, 0, nullptr), 0);
        if (c.link_down) {
            ASSERT_EQ(run_command("ip link set lo down"), 0);
        }
        const auto [result, after_break] = break_after_200ms(
            [&] { return pcap_loop(handle, -1, count_packet, as_user(idle)); }, our_break, handle);
        EXPECT_EQ(result, PCAP_ERROR_BREAK);
        EXPECT_LT(after_break, 1s);
        EXPECT_EQ(idle.packets.load(), 0);
        EXPECT_EQ(handle->break_requested.load(), 0);
        if (c.link_down) {
            ASSERT_EQ(run_command("ip link set lo up"), 0);
        }
        expect_next_loop_runs(2);
        close_handle();
    }

    char error_text[PCAP_ERRBUF_SIZE] = {};
    ::pcap_t* theirs = ::pcap_open_live("lo", 65535, 0, 0, error_text);
    ASSERT_NE(theirs, nullptr) << error_text;
    const auto [result, after_break] = break_after_200ms(
        [&] { return ::pcap_loop(theirs, -1, ignore_packet, nullptr); }, libpcap_break, theirs);
    EXPECT_EQ(result, PCAP_ERROR_BREAK) << "libpcap, the control";
    EXPECT_LT(after_break, 1s) << "libpcap, the control";
    ::pcap_close(theirs);
}

TEST_F(LiveBreak, SignalJustBeforeTheWaitIsNotLost) {
    pcap_t* handle = open_lo(0);
    ASSERT_NE(handle, nullptr);
    counter idle;
    // The read alone, with the break already given: as a loop that looked at
    // the flag just before the signal came.
    pcap_breakloop(handle);
    {
        watchdog guard(30s);
        EXPECT_EQ(pcap_read(handle, -1, count_packet, as_user(idle)), 0);
    }
    EXPECT_EQ(pcap_dispatch(handle, -1, count_packet, as_user(idle)), PCAP_ERROR_BREAK);

    // One signal per read, at times spread over the read's start, so that
    // some land between the loop's look at the flag and the driver's wait: a
    // lost one would leave the read waiting for ever.
    const pthread_t looping = ::pthread_self();
    std::mt19937 random(20);
    std::uniform_int_distribution<int> delay_us(0, 400);
    for (int round = 0; round < 200; ++round) {
        const int delay = delay_us(random);
        std::thread signaller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            ::pthread_kill(looping, SIGUSR1);
        });
        int result = 0;
        {
            watchdog guard(30s);
            result = pcap_dispatch(handle, -1, count_packet, as_user(idle));
            // A signal of the round before that came before its read left its
            // wake to this read, which it ends at once; this round's signal
            // then ends the next.
            if (result == 0) result = pcap_dispatch(handle, -1, count_packet, as_user(idle));
        }
        signaller.join();
        ASSERT_EQ(result, PCAP_ERROR_BREAK) << "round " << round;
    }
    EXPECT_EQ(idle.packets.load(), 0);
    expect_next_loop_runs(3);
}

TEST_F(LiveBreak, SelectableDescriptorShowsPacketsAndWakesForTheHandlesLife) {
    pcap_t* handle = open_lo(200);
    ASSERT_NE(handle, nullptr);
    const int fd = pcap_get_selectable_fd(handle);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pcap_fileno(handle), fd);
    EXPECT_FALSE(readable(fd, 0)) << "an idle link";
    counter seen;
    // Packets sent before any read, then after a new driver buffer (a new
    // socket in the driver): the same descriptor shows both.
    for (const int buffer : {0, new_ring_buffer_size}) {
        SCOPED_TRACE(::testing::Message() << "buffer " << buffer);
        if (buffer) {
            ASSERT_EQ(pcap_setbuff(handle, buffer), 0);
        }
        EXPECT_EQ(pcap_get_selectable_fd(handle), fd);
        const int before = seen.packets.load();
        send(3);
        EXPECT_TRUE(readable(fd, 5000));
        while (seen.packets.load() < before + 3)
            ASSERT_GT(pcap_dispatch(handle, -1, count_packet, as_user(seen)), 0);
        EXPECT_FALSE(readable(fd, 0)) << "everything was read";
    }
    pcap_breakloop(handle);
    EXPECT_TRUE(readable(fd, 0)) << "a wake";
    EXPECT_EQ(pcap_dispatch(handle, -1, count_packet, as_user(seen)), PCAP_ERROR_BREAK);
    // The read that takes the wake back returns at once.
    {
        watchdog guard(30s);
        EXPECT_EQ(pcap_dispatch(handle, -1, count_packet, as_user(seen)), 0);
    }
    EXPECT_FALSE(readable(fd, 0));
    EXPECT_EQ(seen.packets.load(), 6);
    pcap_close_adapter(handle);
    EXPECT_EQ(pcap_get_selectable_fd(handle), -1);
}

}  // namespace
}  // namespace drivercap::testing
