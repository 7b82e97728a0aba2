// The waited object on Linux: an epoll descriptor, level-triggered, watching
// the driver's read event and an eventfd of the handle's whose count is 1
// while records are held. poll and select on an epoll descriptor report it
// readable exactly while one of its watched descriptors is.
#include "host/wait_set.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace drivercap {

namespace {

// Above the standard streams, so that a program that closed one of them does
// not find our descriptor there.
int above_standard_streams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool watch(int epoll_fd, int fd) {
    epoll_event entry{};
    entry.events = EPOLLIN;
    entry.data.fd = fd;
    return ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &entry) == 0;
}

}  // namespace

bool host_wait_set_open(host_wait_set& set, std::intptr_t driver_event) {
    const int waited = above_standard_streams(::epoll_create1(EPOLL_CLOEXEC));
    const int held = above_standard_streams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (waited < 0 || held < 0 || !watch(waited, static_cast<int>(driver_event)) ||
        !watch(waited, held)) {
        if (waited >= 0) ::close(waited);
        if (held >= 0) ::close(held);
        return false;
    }
    set = host_wait_set{waited, held, false};
    return true;
}

void host_wait_set_hold(host_wait_set& set, bool holding) {
    if (set.held < 0 || holding == set.holding) return;
    const int held = static_cast<int>(set.held);
    std::uint64_t count = 1;
    // The count only ever goes from 0 to 1 and back, so neither call can fail
    // for a full or an empty counter.
    const ssize_t moved =
        holding ? ::write(held, &count, sizeof count) : ::read(held, &count, sizeof count);
    if (moved == sizeof count) set.holding = holding;
}

void host_wait_set_close(host_wait_set& set) {
    if (set.waited >= 0) ::close(static_cast<int>(set.waited));
    if (set.held >= 0) ::close(static_cast<int>(set.held));
    set = host_wait_set{};
}

}  // namespace drivercap
