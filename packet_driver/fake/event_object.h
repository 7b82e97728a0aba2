// The fake's read event of one adapter: an eventfd on Linux, an event object
// (manual reset) on Windows, chosen by the fake's source list. Tests see it
// through the fake's controls; wake_receive and the Windows loader's SetEvent
// set it from any thread or a signal handler.
#pragma once

#include "packet_driver/packet_driver.h"

namespace drivercap::fake {

class event_object {
  public:
    event_object() = default;
    event_object(const event_object&) = delete;
    event_object& operator=(const event_object&) = delete;
    ~event_object() { close(); }

    /// Makes the event, not set; false when the system refuses.
    bool open();
    void close();
    /// The descriptor or HANDLE; no_read_event when not open.
    read_event value() const { return value_; }

    /// Sets it: one system call, no lock, no allocation.
    bool set() const;
    bool is_set() const;
    /// Waits up to `timeout_ms` until it is set; leaves it as it is.
    void wait(int timeout_ms) const;
    void clear() const;

  private:
    read_event value_ = no_read_event;
};

}  // namespace drivercap::fake
