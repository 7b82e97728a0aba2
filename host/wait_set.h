// What a program waits on for a live capture handle: one object of the
// system's, ready whenever a read of the handle would deliver without
// waiting: while the driver's read event is set (a ready block, a pending
// wake), or while the handle holds records that a read left over. The core
// makes it from the driver's read event and tells it when records are held;
// it knows nothing of the driver. Unlike the rest of the host layer it is
// the system's own everywhere, tests included (drivercap_host_wait).
#pragma once

#include <cstdint>

namespace drivercap {

/// The waited object and what it watches. All -1 until host_wait_set_open.
struct host_wait_set {
    /// What the program waits on: on Linux an epoll descriptor watching the
    /// driver's read event and `held`; on Windows the driver's event object.
    std::intptr_t waited = -1;
    /// On Linux an eventfd, readable while records are held; unused on Windows.
    std::intptr_t held = -1;
    bool holding = false;
};

/// Makes the waited object over `driver_event` (the driver's read event: a
/// descriptor on Linux, an event object on Windows). False when the system
/// refuses, with nothing made.
bool host_wait_set_open(host_wait_set& set, std::intptr_t driver_event);

/// Tells whether the handle holds records after a read: the waited object is
/// then ready until a later call says they are gone. On Windows the driver's
/// event is set (as a wake sets it), and once the records are gone the next
/// receive takes it back, so a wait then returns at once, and one read may
/// give 0.
void host_wait_set_hold(host_wait_set& set, bool holding);

/// Closes what host_wait_set_open made (not the driver's event); nothing for
/// a set never opened.
void host_wait_set_close(host_wait_set& set);

}  // namespace drivercap
