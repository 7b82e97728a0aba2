// pcap_breakloop and non-blocking reads over the Linux driver on loopback (in
// the test process's own network namespace): a signal ends an idle loop's
// wait at once, a break from the handler's signal stops a flooded loop after
// that packet, a break from another thread stops a flooded loop and is seen
// in an idle one within one read timeout, and the next loop runs normally
// after each.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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
        breaking_handle.store(nullptr);
        if (handle_) {
            pcap_close_adapter(handle_);
            pcap_close(handle_);
        }
        if (installed_) ::sigaction(SIGUSR1, &previous_, nullptr);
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
    // Signals until the loop returns: one that lands just before the wait
    // begins sets the flag but cannot end that wait; the next one does.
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
        pcap_breakloop(handle);  // no signal: the driver's wait ends at its timeout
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

}  // namespace
}  // namespace drivercap::testing
