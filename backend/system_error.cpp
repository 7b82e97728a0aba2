// The last system error on POSIX systems: errno, and the C library's text
// for it.
#include "backend/system_error.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>

#include "backend/live_capture.h"

namespace drivercap {

void clear_system_error() { errno = 0; }

int last_system_error() { return errno; }

void restore_system_error(int error) { errno = error; }

void write_system_error(char* error_text, const char* prefix, int error) {
    if (error == 0) {
        std::snprintf(error_text, PCAP_ERRBUF_SIZE, "%s", prefix);
        return;
    }
    std::snprintf(error_text, PCAP_ERRBUF_SIZE, "%s: %s", prefix, pcap_strerror(error));
}

}  // namespace drivercap
