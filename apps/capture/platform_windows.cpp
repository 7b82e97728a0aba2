// The stop signals on Windows: the console's control events (Ctrl+C,
// Ctrl+Break, the console closing) end the loop with pcap_breakloop. The
// system calls the handler on a thread of its own, which the library allows;
// the break sets the library's read event, which ends the driver's wait at
// once (within one read timeout, -t, with a PACKET.DLL that has no read
// event). There is no watch on standard output's reader: a reader
// that went away is noticed at the next write.
#include <windows.h>

#include <atomic>

#include "apps/capture/platform.h"

namespace drivercap::capture_app {
namespace {

std::atomic<pcap_t*> handle_to_stop{nullptr};
std::atomic<bool> stop_arrived{false};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            stop_arrived.store(true);
            if (pcap_t* handle = handle_to_stop.load()) pcap_breakloop(handle);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// The packet driver's refusals name no right to ask for.
const char permission_hint[] = "";

stop_signals::stop_signals(pcap_t* handle) {
    handle_to_stop.store(handle);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

stop_signals::~stop_signals() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    handle_to_stop.store(nullptr);
}

bool stop_signals::arrived() { return stop_arrived.load(); }

reader_watch::reader_watch(pcap_t*) {}

reader_watch::~reader_watch() = default;

}  // namespace drivercap::capture_app
