// -D: the adapters, numbered and described as tcpdump lists them; -i N: the
// adapter of number N.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace drivercap::capture_app {

/// The line of -D for adapter `number` (from 1): "N.NAME", its description
/// in parentheses where it has one, and its flags in brackets as tcpdump
/// writes them ("1.lo [Up, Running, Loopback]", "[none, Disconnected]",
/// "3.any (Pseudo-device that captures on all interfaces) [Up, Running]"); no
/// brackets when the host knows no flag.
std::string device_line(int number, const char* name, std::uint32_t flags,
                        const char* description = nullptr);

/// Prints device_line for every adapter of pcap_findalldevs, in its order, on
/// standard output. False with the library's message in `error` when there
/// is no list.
bool print_devices(std::string& error);

/// For a device name that is a number, as tcpdump reads it: the name of that
/// adapter of -D's list. Nothing when `device` is no number. A number of no
/// adapter gives "Invalid adapter index" in `error`, a list that cannot be
/// had the library's message, both with an empty name.
std::optional<std::string> device_by_number(const std::string& device, std::string& error);

}  // namespace drivercap::capture_app
