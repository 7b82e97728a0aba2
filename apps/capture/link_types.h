// Link types as capture shows and chooses them: libpcap's names in the lines
// tcpdump prints, the list of -L, the type given with -y, and the switch to
// DLT_EN10MB on adapters whose own type libpcap cannot use.
#pragma once

#include <optional>
#include <string>

#include "core/core.h"

namespace drivercap::capture_app {

/// The words of a link type in the listening and reading lines:
/// "EN10MB (Ethernet)", or the bare number for a type libpcap has no name for.
std::string link_type_words(int type);

/// The -L list, on standard output: "Data link types for DEVICE (use option
/// -y to set):", then a line per type the handle offers ("  EN10MB
/// (Ethernet)"; "  DLT 101" for a type libpcap has no name for), ending in
/// " (filters and capture files not supported)" for a type libpcap's compiler
/// refuses. False with the message in `error` when the list cannot be had.
bool print_link_types(pcap_t* handle, const std::string& device, std::string& error);

/// The type named by -y (libpcap's names, in any case), or nullopt with
/// "invalid data link type NAME" in `error`, as tcpdump says it.
std::optional<int> link_type_by_name(const std::string& name, std::string& error);

/// Sets the handle's link type: `wanted` when it is given (-y), else
/// DLT_EN10MB when the handle offers it and libpcap's compiler refuses the
/// handle's own type (the adapters of 100 and 101, whose frames are Ethernet
/// frames). False with "NAME is not one of the DLTs supported by this device"
/// (libpcap's words) in `error` when the handle does not offer `wanted`.
bool choose_link_type(pcap_t* handle, std::optional<int> wanted, std::string& error);

}  // namespace drivercap::capture_app
