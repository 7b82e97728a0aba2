// PacketGetReadEvent and wake_receive. A wake needs no packets and starts no
// capture, so that it stays one write, safe in a signal handler. A wake is a write to the adapter's
// eventfd: the waiting receive polls it beside the capture socket, so the
// write ends the wait at once, and a write that comes before the poll begins
// makes that poll return at once (the eventfd stays readable until a receive
// reads it), so no wake falls between a caller's last look at its own flag
// and the wait.
#include "packet_driver/linux/read_event.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "packet_driver/linux/adapter.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace linux_driver {

namespace {

bool watch(int epoll_fd, int fd) {
    epoll_event entry{};
    entry.events = EPOLLIN;
    entry.data.fd = fd;
    // The kernel keys a watch by file and number: EEXIST is this very socket.
    return ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &entry) == 0 || errno == EEXIST;
}

}  // namespace

bool read_event_pair::open() {
    unique_fd wake = above_standard_streams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    unique_fd watcher = above_standard_streams(::epoll_create1(EPOLL_CLOEXEC));
    if (!wake.is_open() || !watcher.is_open()) return false;
    if (!watch(watcher.get(), wake.get())) return false;
    wake_ = std::move(wake);
    watch_ = std::move(watcher);
    return true;
}

bool read_event_pair::follow(int socket_fd) { return watch(watch_.get(), socket_fd); }

bool read_event_pair::show_held(int socket_fd, bool held) {
    epoll_event entry{};
    entry.events = held ? std::uint32_t{EPOLLIN | EPOLLOUT} : std::uint32_t{EPOLLIN};
    entry.data.fd = socket_fd;
    return ::epoll_ctl(watch_.get(), EPOLL_CTL_MOD, socket_fd, &entry) == 0;
}

bool read_event_pair::wake() const {
    const std::uint64_t one = 1;
    // A full counter (never reached) fails with EAGAIN, and is set all the same.
    return ::write(wake_.get(), &one, sizeof one) == sizeof one || errno == EAGAIN;
}

void read_event_pair::clear_wake() const {
    std::uint64_t count = 0;
    // Reading an eventfd takes its whole count; an empty one gives EAGAIN.
    [[maybe_unused]] const ssize_t taken = ::read(wake_.get(), &count, sizeof count);
}

}  // namespace linux_driver

// A caller that waits on the event waits for packets: the capture starts
// here at the latest.
read_event PacketGetReadEvent(ADAPTER* adapter) {
    if (adapter == nullptr) return no_read_event;
    try {
        linux_driver::start_capture(*adapter);
    } catch (...) {
    }
    return adapter->events.selectable_fd();
}

driver_bool wake_receive(ADAPTER* adapter) {
    if (adapter == nullptr) return 0;
    return adapter->events.wake() ? 1 : 0;
}

}  // namespace drivercap
