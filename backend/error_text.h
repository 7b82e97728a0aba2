// Writing a fixed message into an error text area (internal to the backend).
#pragma once

#include <cstring>

namespace drivercap {

// Every fixed message of the backend is far shorter than PCAP_ERRBUF_SIZE, so
// it is copied whole with its terminating zero.
inline void copy_message(char* error_text, const char* message) {
    std::memcpy(error_text, message, std::strlen(message) + 1);
}

}  // namespace drivercap
