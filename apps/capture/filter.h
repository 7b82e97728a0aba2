// The filter expression, compiled by libpcap's compiler and installed on the
// handle; and whether that compiler takes a link type at all.
#pragma once

#include <cstdint>
#include <string>

#include "core/core.h"

namespace drivercap::capture_app {

/// Compiles `expression` for the handle's link type and snapshot length and
/// installs it; false with the message in `error` (libpcap's words, or "out
/// of memory" when the compiler ran out).
bool install_filter(pcap_t* handle, const std::string& expression, std::uint32_t netmask,
                    std::string& error);

/// True when libpcap's compiler refuses `link_type`, as it refuses 100 and
/// 101 ("unknown data link type"): compiling the empty expression for a
/// handle with no source of that type fails. libpcap's capture-file writer
/// takes every type its compiler takes.
bool compiler_refuses(int link_type);

}  // namespace drivercap::capture_app
