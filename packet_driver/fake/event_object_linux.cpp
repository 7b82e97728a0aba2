// The fake's read event on Linux: an eventfd, which poll reports readable
// while it is set.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "packet_driver/fake/event_object.h"

namespace drivercap::fake {

namespace {

int fd_of(read_event value) { return static_cast<int>(value); }

bool readable(read_event value, int timeout_ms) {
    pollfd entry{fd_of(value), POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) == 1 && (entry.revents & POLLIN) != 0;
}

}  // namespace

bool event_object::open() {
    close();
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return false;
    value_ = fd;
    return true;
}

void event_object::close() {
    if (value_ != no_read_event) ::close(fd_of(value_));
    value_ = no_read_event;
}

bool event_object::set() const {
    const std::uint64_t one = 1;
    return value_ != no_read_event && ::write(fd_of(value_), &one, sizeof one) == sizeof one;
}

bool event_object::is_set() const { return value_ != no_read_event && readable(value_, 0); }

void event_object::wait(int timeout_ms) const {
    if (value_ != no_read_event) readable(value_, timeout_ms);
}

void event_object::clear() const {
    if (value_ == no_read_event) return;
    // Reading an eventfd takes its whole count; an empty one gives EAGAIN.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = ::read(fd_of(value_), &count, sizeof count);
}

}  // namespace drivercap::fake
