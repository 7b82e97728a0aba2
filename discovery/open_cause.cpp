// Open refusals on POSIX systems: the driver leaves its reason in errno.
#include "discovery/open_cause.h"

#include <cerrno>

namespace drivercap {

int last_open_error() { return errno; }

void restore_open_error(int error) { errno = error; }

open_cause open_cause_of(int error) {
    switch (error) {
        case 0:
            return open_cause::unknown;
        case EPERM:
        case EACCES:
            return open_cause::no_permission;
        case ENODEV:
        case ENXIO:
            return open_cause::no_device;
        case ENETDOWN:
            return open_cause::not_up;
        default:
            return open_cause::other;
    }
}

}  // namespace drivercap
