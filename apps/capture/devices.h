// -D: the adapters, numbered as tcpdump numbers them.
#pragma once

#include <string>

namespace drivercap::capture_app {

/// Prints a line "N.NAME" per adapter of pcap_findalldevs, in its order,
/// counting from 1, on standard output (the driver's list has no
/// descriptions or flags, which tcpdump would add in brackets). False with
/// the library's message in `error` when there is no list.
bool print_devices(std::string& error);

}  // namespace drivercap::capture_app
