#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "startup/standard_streams.h"

namespace drivercap {
namespace {

bool is_open(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF; }

// open() gives the lowest free descriptor; the lower ones are open already,
// so that is `descriptor` itself, unless a signal handler or another thread
// raced us, which dup2 mends.
bool fill(int descriptor) {
    int opened = ::open("/dev/null", O_RDWR);
    // The root folder read-only: reads and writes on it fail, and nothing
    // written reaches anyone.
    if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
    if (opened < 0) return false;
    if (opened == descriptor) return true;
    const bool moved = ::dup2(opened, descriptor) == descriptor;
    ::close(opened);
    return moved;
}

}  // namespace

bool open_standard_streams() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (!is_open(descriptor) && !fill(descriptor)) return false;
    }
    return true;
}

}  // namespace drivercap
