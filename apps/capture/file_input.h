// -r FILE: a capture file read back through the library, with the filter
// expression applied to every packet.
#pragma once

#include <string>

#include "core/core.h"

namespace drivercap::capture_app {

/// A handle reading `path` ("-" is standard input); null with libpcap's
/// message in `error`, which names the file ("PATH: No such file or
/// directory"). Close it with pcap_close. The caller installs the filter
/// (install_filter, netmask 0 as tcpdump compiles for files) once it has
/// printed reading_line, as tcpdump does.
pcap_t* open_input(const std::string& path, std::string& error);

/// The line tcpdump prints before it reads a file: "reading from file PATH,
/// link-type EN10MB (Ethernet), snapshot length 65535".
std::string reading_line(pcap_t* handle, const std::string& path);

}  // namespace drivercap::capture_app
