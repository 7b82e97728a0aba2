// The fake's read event on Windows: a manual-reset event object, as the
// library's read event is one that a program may wait on and set.
#include <windows.h>

#include "packet_driver/fake/event_object.h"

namespace drivercap::fake {

namespace {

HANDLE handle_of(read_event value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

bool event_object::open() {
    close();
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return false;
    value_ = reinterpret_cast<read_event>(event);
    return true;
}

void event_object::close() {
    if (value_ != no_read_event) ::CloseHandle(handle_of(value_));
    value_ = no_read_event;
}

bool event_object::set() const { return value_ != no_read_event && ::SetEvent(handle_of(value_)); }

bool event_object::is_set() const {
    return value_ != no_read_event && ::WaitForSingleObject(handle_of(value_), 0) == WAIT_OBJECT_0;
}

void event_object::wait(int timeout_ms) const {
    if (value_ != no_read_event)
        ::WaitForSingleObject(handle_of(value_), static_cast<DWORD>(timeout_ms));
}

void event_object::clear() const {
    if (value_ != no_read_event) ::ResetEvent(handle_of(value_));
}

}  // namespace drivercap::fake
