// The last system error on Windows: GetLastError, and the system's message
// for it (FormatMessage), without its closing line break.
#include "backend/system_error.h"

#include <pcap/pcap.h>
#include <windows.h>

#include <cstdio>

namespace drivercap {

void clear_system_error() { ::SetLastError(0); }

int last_system_error() { return static_cast<int>(::GetLastError()); }

void restore_system_error(int error) { ::SetLastError(static_cast<DWORD>(error)); }

void write_system_error(char* error_text, const char* prefix, int error) {
    if (error == 0) {
        std::snprintf(error_text, PCAP_ERRBUF_SIZE, "%s", prefix);
        return;
    }
    char text[PCAP_ERRBUF_SIZE] = {};
    DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
    if (length == 0) {
        std::snprintf(error_text, PCAP_ERRBUF_SIZE, "%s: error %d", prefix, error);
        return;
    }
    std::snprintf(error_text, PCAP_ERRBUF_SIZE, "%s: %s", prefix, text);
}

}  // namespace drivercap
