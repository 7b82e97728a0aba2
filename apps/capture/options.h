// The command line of capture (see usage below), read as tcpdump reads its
// own: options anywhere until "--", short ones bundled, a value in the rest
// of its word or in the next word; every other word belongs to the
// expression, in order.
#pragma once

#include <optional>
#include <string>

#include "apps/capture/time_stamps.h"

namespace drivercap::capture_app {

/// What the run does.
enum class action {
    capture,          ///< capture live, or read a capture file with -r
    list_devices,     ///< -D
    list_link_types,  ///< -L
    help,             ///< -h, --help
    version,          ///< --version
};

/// The largest snapshot length -s takes, tcpdump's (and what -s 0 means).
inline constexpr int largest_snapshot = 262144;

/// The read timeout when none is given. The Linux driver hands over a
/// driver block when it fills or when the read timeout has passed since it
/// began (its manual says why), so the timeout bounds how late a lone packet
/// shows: within about 50 ms, where tcpdump's defaults show one after 50 to
/// 100 ms.
inline constexpr int default_read_timeout_ms = 50;

struct options {
    action chosen = action::capture;
    std::string device;                         ///< empty: the default device
    long count = 0;                             ///< 0: until a signal (or the end of the -r file)
    int snapshot = largest_snapshot;            ///< snapshot length in bytes (tcpdump's default)
    int timeout_ms = default_read_timeout_ms;   ///< --read-timeout; 0: the driver's own wait
    bool immediate = false;                     ///< --immediate-mode: each packet at once (1 ms)
    time_stamps stamps = time_stamps::seconds;  ///< -t ... -ttttt
    bool packet_buffered = false;               ///< -U: with -w, each packet written out at once
    int buffer_kib = 2048;    ///< driver buffer in KiB: tcpdump's default of 2 MiB
    bool promiscuous = true;  ///< -p asks for directed reception
    std::string link_type;    ///< -y TYPE, a libpcap name; empty: capture's own choice
    std::string input;        ///< -r FILE; "-" is standard input; empty: live capture
    std::string output;       ///< -w FILE; "-" is standard output; empty: a line per packet
    std::string expression;   ///< the EXPRESSION words joined by spaces
};

/// The program's name as it was started: the last part of argv[0]
/// ("drivercap-capture" once installed), without a Windows ".exe";
/// "capture" when argv[0] is empty.
std::string program_name_of(const char* argv0);

/// The usage line, with the program's name.
std::string usage_line(const std::string& program);

/// A line per option: what -h and --help print after the usage line.
extern const char option_lines[];

/// The options of `argv`, or nullopt with the reason in `error` (with the
/// usage line, named by argv[0], where a word was not understood). -h,
/// --help and --version end the parse where they stand, as in tcpdump, so
/// that the words after them are not judged. -v is refused: capture decodes
/// nothing.
std::optional<options> parse_options(int argc, const char* const* argv, std::string& error);

}  // namespace drivercap::capture_app
