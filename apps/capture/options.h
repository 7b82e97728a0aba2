// The command line of capture:
//   capture [-i DEVICE] [-c COUNT] [-s SNAPLEN] [-t TIMEOUT_MS] [-B KIB] [-p]
//           [-w FILE] [EXPRESSION ...]
#pragma once

#include <optional>
#include <string>

namespace drivercap::capture_app {

struct options {
    std::string device;       ///< empty: the default device
    long count = 0;           ///< 0: until a signal
    int snapshot = 65535;     ///< snapshot length in bytes
    int timeout_ms = 1000;    ///< read timeout; 0 waits until data arrives
    int buffer_kib = 0;       ///< driver buffer in KiB; 0: the library's own
    bool promiscuous = true;  ///< -p asks for directed reception
    std::string output;       ///< -w FILE; "-" is standard output; empty: a line per packet
    std::string expression;   ///< the EXPRESSION words joined by spaces
};

inline constexpr char usage[] =
    "usage: capture [-i DEVICE] [-c COUNT] [-s SNAPLEN] [-t TIMEOUT_MS] [-B KIB] [-p] "
    "[-w FILE] [EXPRESSION ...]";

/// The options of `argv`, or nullopt with the reason in `error`.
std::optional<options> parse_options(int argc, const char* const* argv, std::string& error);

}  // namespace drivercap::capture_app
