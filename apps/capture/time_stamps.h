// The time stamp that starts each line of capture, in tcpdump's formats: its
// -t, -tt, -ttt, -tttt and -ttttt give the same text here as in tcpdump.
#pragma once

#include <cstddef>

#include "core/core.h"

namespace drivercap::capture_app {

/// How a line shows its packet's time, by tcpdump's option.
enum class time_stamps {
    seconds,         ///< -tt, and capture's default: "1798026213.425214"
    none,            ///< -t: no time stamp
    since_previous,  ///< -ttt: " 00:00:00.500086" since the previous packet
    date_and_time,   ///< -tttt: "2026-12-23 11:43:33.425214", local time
    since_first,     ///< -ttttt: " 01:03:05.574791" since the first packet
};

/// The time stamps tcpdump's count of -t asks for (1 to 5).
time_stamps time_stamps_of_t_count(int count);

/// What a line's time text depends on beyond its own packet: the time of
/// the packet before and of the first one.
struct time_reference {
    bool seen_one = false;
    pcap_timeval first{};
    pcap_timeval previous{};
};

/// Writes the time text of a packet captured at `at` into `text` (room for
/// 40 characters; empty for time_stamps::none) and moves `reference` on to
/// it. A difference is signed, as in tcpdump: a space, or '-' for a packet
/// older than the one it is measured from.
void format_time_stamp(time_stamps format, const pcap_timeval& at, time_reference& reference,
                       char* text, std::size_t room);

}  // namespace drivercap::capture_app
