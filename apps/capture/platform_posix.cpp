// The stop signals and the watch on standard output with POSIX calls.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "apps/capture/platform.h"

namespace drivercap::capture_app {
namespace {

// The handle whose loop a stop signal ends; pcap_breakloop only stores to a
// lock-free flag, so the handler may call it.
std::atomic<pcap_t*> handle_to_stop{nullptr};
volatile sig_atomic_t stop_arrived = 0;
static_assert(std::atomic<pcap_t*>::is_always_lock_free);

void on_stop_signal(int) {
    stop_arrived = 1;
    if (pcap_t* handle = handle_to_stop.load()) pcap_breakloop(handle);
}

constexpr int stop_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};

bool is_pipe_or_socket(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

}  // namespace

// The Linux driver refuses an adapter to a process without CAP_NET_RAW.
const char permission_hint[] = " (CAP_NET_RAW)";

// Without SA_RESTART the driver's wait ends at the signal, so the loop sees
// the break at once rather than after the read timeout. SIGPIPE keeps the
// disposition the parent gave it: by default a write to a closed pipe ends
// the program there, as for any filter of a pipeline; ignored, the write
// fails with EPIPE and the capture ends as after any failed write.
stop_signals::stop_signals(pcap_t* handle) {
    handle_to_stop.store(handle);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signal : stop_signal_numbers) sigaction(signal, &action, nullptr);
}

stop_signals::~stop_signals() { handle_to_stop.store(nullptr); }

bool stop_signals::arrived() { return stop_arrived != 0; }

// The watch is woken to end by a signal of its own, which needs no
// descriptor: a capture needs no more of them than tcpdump. SIGURG is ignored
// by default, so one sent from elsewhere does no harm.
namespace {

constexpr int wake_signal = SIGURG;

void on_wake_signal(int) {}

}  // namespace

reader_watch::reader_watch(pcap_t* handle) {
    if (!is_pipe_or_socket(STDOUT_FILENO)) return;
    struct sigaction action {};
    action.sa_handler = on_wake_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(wake_signal, &action, nullptr);
    // The watch takes the stop signals never, and its wake only in its poll.
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    for (const int signal : stop_signal_numbers) sigaddset(&blocked, signal);
    sigaddset(&blocked, wake_signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    try {
        thread_ = std::thread([this, handle] { watch(handle); });
    } catch (const std::system_error&) {
        // No thread to spare: the capture still ends at its next write.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

reader_watch::~reader_watch() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    // Blocked outside the poll, a wake sent before the poll waits for it.
    pthread_kill(thread_.native_handle(), wake_signal);
    thread_.join();
}

// A pipe whose reader has gone reports POLLERR to its writer, a socket
// POLLHUP, whatever events were asked for; none were, so the poll waits
// for that or for the wake.
void reader_watch::watch(pcap_t* handle) {
    sigset_t in_poll;
    pthread_sigmask(SIG_SETMASK, nullptr, &in_poll);
    sigdelset(&in_poll, wake_signal);
    ::pollfd watched = {STDOUT_FILENO, 0, 0};
    for (;;) {
        const int ready = ::ppoll(&watched, 1, nullptr, &in_poll);
        if (stopping_.load()) return;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if ((watched.revents & (POLLERR | POLLHUP)) != 0) {
            gone_.store(true);
            pcap_breakloop(handle);
        }
        if (watched.revents != 0) return;
    }
}

}  // namespace drivercap::capture_app
