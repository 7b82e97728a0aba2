// What capture needs of the operating system while a loop runs: the stop
// signals and a watch on standard output's reader. platform_posix.cpp holds
// the POSIX calls (sigaction, poll, a thread); another system gives its own
// file of these functions.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "core/core.h"

namespace drivercap::capture_app {

/// What follows "You don't have permission to capture on that device": the
/// right the system's driver asks for (" (CAP_NET_RAW)"), or nothing.
extern const char permission_hint[];

/// While it lives, SIGINT, SIGTERM and SIGHUP end the loop of `handle` with
/// pcap_breakloop. The handler is installed without SA_RESTART, so that a
/// signal ends the driver's wait at once. Destroy it before the handle is
/// closed; afterwards a stop signal only counts as asked for.
class stop_signals {
  public:
    explicit stop_signals(pcap_t* handle);
    ~stop_signals();
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

    /// True once one of the signals arrived.
    static bool arrived();
};

/// Watches standard output, when it is a pipe or a socket, for its reader's
/// end while a loop runs, and then ends the loop of `handle` with
/// pcap_breakloop, which wakes the driver's wait. An idle capture thus ends
/// at once after its reader went, whatever its read timeout, not only at its
/// next write (with SIGPIPE ignored, or
/// when the lines sit in a capture file's buffer). The stop signals are
/// blocked in the watch, so that they reach the thread waiting in the
/// driver.
class reader_watch {
  public:
    explicit reader_watch(pcap_t* handle);
    ~reader_watch();
    reader_watch(const reader_watch&) = delete;
    reader_watch& operator=(const reader_watch&) = delete;

    /// True once the reader was found gone.
    bool reader_gone() const { return gone_.load(); }

  private:
    void watch(pcap_t* handle);

    std::atomic<bool> gone_{false};
    std::atomic<bool> stopping_{false};  ///< set before the watch is woken to end
    std::thread thread_;
};

}  // namespace drivercap::capture_app
