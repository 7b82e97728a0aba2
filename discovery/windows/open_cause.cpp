// Open refusals on Windows: the driver library leaves its reason in
// GetLastError.
#include "discovery/open_cause.h"

#include <windows.h>

namespace drivercap {

int last_open_error() { return static_cast<int>(::GetLastError()); }

void restore_open_error(int error) { ::SetLastError(static_cast<DWORD>(error)); }

open_cause open_cause_of(int error) {
    switch (error) {
        case 0:
            return open_cause::unknown;
        case ERROR_ACCESS_DENIED:
            return open_cause::no_permission;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_BAD_UNIT:
            return open_cause::no_device;
        case ERROR_NOT_READY:
            return open_cause::not_up;
        default:
            return open_cause::other;
    }
}

}  // namespace drivercap
