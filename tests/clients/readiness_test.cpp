// The readiness table: a program waits on pcap_get_selectable_fd with
// select, poll or level-triggered epoll, then makes one read per readiness,
// pcap_dispatch(h, 1, ...) as dumpcap does or pcap_next_ex, in blocking,
// non-blocking and immediate mode; bursts of datagrams on lo, over libpcap
// and over the ABI library in the same process. Every datagram must arrive
// through readiness alone, and once all were read the descriptor must not
// be readable. Each test process has a network namespace of its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <tuple>

#include "tests/clients/libraries.h"
#include "tests/support/network_namespace.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {
namespace {

enum class waiting { select, poll, epoll };
enum class reading { dispatch_one, next_ex };
enum class mode { blocking, nonblocking, immediate };

constexpr int bursts = 5;
constexpr int per_burst = 20;
constexpr int read_timeout_ms = 100;

std::string name_of(waiting how) {
    return how == waiting::select ? "Select" : how == waiting::poll ? "Poll" : "Epoll";
}
std::string name_of(reading how) { return how == reading::dispatch_one ? "DispatchOne" : "NextEx"; }
std::string name_of(mode how) {
    return how == mode::blocking      ? "Blocking"
           : how == mode::nonblocking ? "NonBlocking"
                                      : "Immediate";
}

// Waits up to `limit_ms` for the descriptor to turn readable.
class waiter {
  public:
    waiter(waiting how, int fd) : how_(how), fd_(fd) {
        if (how_ != waiting::epoll) return;
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event entry{};
        entry.events = EPOLLIN;  // level-triggered
        entry.data.fd = fd;
        EXPECT_EQ(::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &entry), 0);
    }
    ~waiter() {
        if (epoll_ >= 0) ::close(epoll_);
    }
    waiter(const waiter&) = delete;
    waiter& operator=(const waiter&) = delete;

    bool readable(int limit_ms) const {
        switch (how_) {
            case waiting::select: {
                fd_set set;
                FD_ZERO(&set);
                FD_SET(fd_, &set);
                timeval limit{limit_ms / 1000, (limit_ms % 1000) * 1000};
                return ::select(fd_ + 1, &set, nullptr, nullptr, &limit) == 1;
            }
            case waiting::poll: {
                pollfd entry{fd_, POLLIN, 0};
                return ::poll(&entry, 1, limit_ms) == 1;
            }
            case waiting::epoll: {
                epoll_event event{};
                return ::epoll_wait(epoll_, &event, 1, limit_ms) == 1;
            }
        }
        return false;
    }

  private:
    waiting how_;
    int fd_;
    int epoll_ = -1;
};

void count_one(u_char* user, const pcap_pkthdr*, const u_char*) { ++*reinterpret_cast<int*>(user); }

// One read; the packets it delivered.
int read_once(const pcap_library& library, pcap_t* handle, reading how) {
    if (how == reading::dispatch_one) {
        int count = 0;
        const int result =
            library.dispatch(handle, 1, count_one, reinterpret_cast<u_char*>(&count));
        EXPECT_GE(result, 0) << library.geterr(handle);
        return count;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    const int result = library.next_ex(handle, &header, &data);
    EXPECT_GE(result, 0) << library.geterr(handle);
    return result == 1 ? 1 : 0;
}

pcap_t* open_on_lo(const pcap_library& library, mode how, std::uint16_t port) {
    char error_text[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = library.create("lo", error_text);
    EXPECT_NE(handle, nullptr) << error_text;
    if (!handle) return nullptr;
    library.set_snaplen(handle, 65535);
    library.set_timeout(handle, read_timeout_ms);
    if (how == mode::immediate) library.set_immediate_mode(handle, 1);
    EXPECT_EQ(library.activate(handle), 0) << library.geterr(handle);
    if (how == mode::nonblocking) {
        EXPECT_EQ(library.setnonblock(handle, 1, error_text), 0) << error_text;
    }
    bpf_program program{};
    const std::string filter = "udp dst port " + std::to_string(port);
    EXPECT_EQ(library.compile(handle, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN), 0);
    EXPECT_EQ(library.setfilter(handle, &program), 0) << library.geterr(handle);
    library.freecode(&program);
    return handle;
}

using table_case = std::tuple<waiting, reading, mode>;

class Readiness : public ::testing::TestWithParam<table_case> {};

TEST_P(Readiness, EveryDatagramOfEveryBurstArrivesThroughReadinessAlone) {
    if (!is_root()) GTEST_SKIP() << "needs root to capture";
    const auto [wait_how, read_how, mode_how] = GetParam();
    for (const pcap_library* library : {&libpcap_library(), &drivercap_library()}) {
        SCOPED_TRACE(library->name);
        ASSERT_NE(library->opened, nullptr);
        const udp_pair target;
        pcap_t* handle = open_on_lo(*library, mode_how, target.port());
        ASSERT_NE(handle, nullptr);
        const int fd = library->get_selectable_fd(handle);
        ASSERT_GE(fd, 0);
        // libpcap on Linux needs no timeout beside its descriptor, nor do we.
        EXPECT_EQ(library->get_required_select_timeout(handle), nullptr);
        const waiter wait(wait_how, fd);
        int delivered = 0;
        int reads = 0;
        for (int burst = 1; burst <= bursts; ++burst) {
            for (int i = 0; i < per_burst; ++i)
                ASSERT_TRUE(target.send(numbered_payload(static_cast<std::uint32_t>(i), 60)));
            target.drain();
            // A bound on the reads: one that gives 0 now and then is allowed
            // (a block handed over empty), not a spin.
            while (delivered < burst * per_burst && reads < 10 * bursts * per_burst) {
                // The longest wait is the read timeout, after which the driver
                // hands its block over; far more means readiness was lost.
                if (!wait.readable(10 * read_timeout_ms)) break;
                delivered += read_once(*library, handle, read_how);
                ++reads;
            }
            // Measured: libpcap 1.10 itself delivers only 16 of each 20 in
            // immediate mode through readiness alone; there it is shown, not
            // held to the rule.
            if (library == &libpcap_library() && mode_how == mode::immediate) {
                EXPECT_GT(delivered, (burst - 1) * per_burst);
                delivered = burst * per_burst;
                continue;
            }
            EXPECT_EQ(delivered, burst * per_burst) << "after burst " << burst;
        }
        // Nothing held, nothing ready: not readable.
        EXPECT_FALSE(wait.readable(3 * read_timeout_ms));
        library->close(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Readiness,
    ::testing::Combine(::testing::Values(waiting::select, waiting::poll, waiting::epoll),
                       ::testing::Values(reading::dispatch_one, reading::next_ex),
                       ::testing::Values(mode::blocking, mode::nonblocking, mode::immediate)),
    [](const ::testing::TestParamInfo<table_case>& tested) {
        return name_of(std::get<0>(tested.param)) + name_of(std::get<1>(tested.param)) +
               name_of(std::get<2>(tested.param));
    });

}  // namespace
}  // namespace drivercap::testing
