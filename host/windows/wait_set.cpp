// The waited object on Windows: the driver's event object itself, which a
// program waits on with WaitForSingleObject (or several handles' events at
// once). Records held in the handle set it, as a wake does: no second
// object can stand for the two, as an event object cannot watch another.
#include "host/wait_set.h"

#include <windows.h>

namespace drivercap {

bool host_wait_set_open(host_wait_set& set, std::intptr_t driver_event) {
    if (driver_event == -1 || driver_event == 0) return false;
    set = host_wait_set{driver_event, -1, false};
    return true;
}

// Set after every read that leaves records held, not only the first: a wait
// that takes the event back (an auto-reset event) must find it set again.
void host_wait_set_hold(host_wait_set& set, bool holding) {
    set.holding = holding;
    if (holding && set.waited != -1) ::SetEvent(reinterpret_cast<HANDLE>(set.waited));
}

// The event is the driver's, closed with the adapter.
void host_wait_set_close(host_wait_set& set) { set = host_wait_set{}; }

}  // namespace drivercap
