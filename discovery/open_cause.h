// What the system error a refused open left says of its cause (internal to
// discovery): each platform reads its own errors (open_cause.cpp with errno,
// windows/open_cause.cpp with GetLastError).
#pragma once

namespace drivercap {

enum class open_cause {
    unknown,        ///< the driver left no error
    no_device,      ///< no such interface
    no_permission,  ///< no right to capture
    not_up,         ///< the interface is down
    other,          ///< any other cause: a descriptor limit, memory, a refused ring
};

/// The thread's last system error, as the driver left it.
int last_open_error();
/// Sets the thread's last system error back to `error`.
void restore_open_error(int error);
/// The cause `error` names.
open_cause open_cause_of(int error);

}  // namespace drivercap
