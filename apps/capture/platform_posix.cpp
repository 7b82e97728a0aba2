// The stop signals and the watch on standard output with POSIX calls.
#include <fcntl.h>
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

reader_watch::reader_watch(pcap_t* handle) {
    if (!is_pipe_or_socket(STDOUT_FILENO) || ::pipe2(wake_, O_CLOEXEC) != 0) return;
    sigset_t stop;
    sigset_t before;
    sigemptyset(&stop);
    for (const int signal : stop_signal_numbers) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, &before);
    try {
        thread_ = std::thread([this, handle] { watch(handle); });
    } catch (const std::system_error&) {
        // No thread to spare: the capture still ends at its next write.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

reader_watch::~reader_watch() {
    if (thread_.joinable()) {
        const char wake = 0;
        while (::write(wake_[1], &wake, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (const int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

// A pipe whose reader has gone reports POLLERR to its writer, a socket
// POLLHUP, whatever events were asked for; none were, so the poll waits
// for that or for the wake-up.
void reader_watch::watch(pcap_t* handle) {
    ::pollfd watched[2] = {{STDOUT_FILENO, 0, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || watched[1].revents != 0) return;
        if ((watched[0].revents & (POLLERR | POLLHUP)) != 0) {
            gone_.store(true);
            pcap_breakloop(handle);
        }
        if (watched[0].revents != 0) return;
    }
}

}  // namespace drivercap::capture_app
