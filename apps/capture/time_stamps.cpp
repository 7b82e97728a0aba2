#include "apps/capture/time_stamps.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace drivercap::capture_app {
namespace {

std::int64_t microseconds_of(const pcap_timeval& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1000000 + at.tv_usec;
}

// tcpdump's text of a difference: its sign, then hours (of the day: tcpdump
// keeps no days), minutes, seconds and microseconds.
void format_difference(std::int64_t microseconds, char* text, std::size_t room) {
    const char sign = microseconds < 0 ? '-' : ' ';
    const std::int64_t size = microseconds < 0 ? -microseconds : microseconds;
    const std::int64_t seconds = size / 1000000;
    std::snprintf(text, room, "%c%02d:%02d:%02d.%06d", sign, static_cast<int>(seconds / 3600 % 24),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  static_cast<int>(size % 1000000));
}

}  // namespace

time_stamps time_stamps_of_t_count(int count) {
    switch (count) {
        case 1:
            return time_stamps::none;
        case 3:
            return time_stamps::since_previous;
        case 4:
            return time_stamps::date_and_time;
        case 5:
            return time_stamps::since_first;
        default:
            return time_stamps::seconds;
    }
}

void format_time_stamp(time_stamps format, const pcap_timeval& at, time_reference& reference,
                       char* text, std::size_t room) {
    if (!reference.seen_one) {
        reference.seen_one = true;
        reference.first = at;
        reference.previous = at;
    }
    const std::int64_t now = microseconds_of(at);
    switch (format) {
        case time_stamps::seconds:
            std::snprintf(text, room, "%u.%06u", at.tv_sec, at.tv_usec);
            break;
        case time_stamps::none:
            if (room > 0) text[0] = '\0';
            break;
        case time_stamps::since_previous:
            format_difference(now - microseconds_of(reference.previous), text, room);
            break;
        case time_stamps::since_first:
            format_difference(now - microseconds_of(reference.first), text, room);
            break;
        case time_stamps::date_and_time: {
            // Local time, as tcpdump prints it; the loop is the only caller.
            const std::time_t seconds = static_cast<std::time_t>(at.tv_sec);
            const std::tm* local = std::localtime(&seconds);
            char date[32] = "";
            if (local != nullptr) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", local);
            std::snprintf(text, room, "%s.%06u", date, at.tv_usec);
            break;
        }
    }
    reference.previous = at;
}

}  // namespace drivercap::capture_app
