// -r FILE: a capture file read back through the library, with the filter
// expression applied to every packet.
#pragma once

#include <string>

#include "core/core.h"

namespace drivercap::capture_app {

/// A handle reading `path` ("-" is standard input) with `expression`
/// installed when it is not empty (compiled for the file's link type, with
/// netmask 0 as tcpdump compiles for files); null with the message in
/// `error`: libpcap's, which names the file ("PATH: No such file or
/// directory"), or the compiler's. Close it with pcap_close.
pcap_t* open_input(const std::string& path, const std::string& expression, std::string& error);

/// The line tcpdump prints before it reads a file: "reading from file PATH,
/// link-type EN10MB (Ethernet), snapshot length 65535".
std::string reading_line(pcap_t* handle, const std::string& path);

}  // namespace drivercap::capture_app
