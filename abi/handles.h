// The handles this library made: a registry that tells them from libpcap's.
// A program holds a ::pcap_t* of either kind; only ours are in the registry,
// and every call on a handle asks it first. Internal to the library.
#pragma once

#include <pcap/pcap.h>

#include "backend/pcap_types.h"

namespace drivercap::abi {

/// One of our handles as the program sees it: the core's handle and what
/// libpcap's ABI needs beside it.
struct live_handle {
    drivercap::pcap_t* core = nullptr;
    /// The 24-byte header pcap_next_ex hands out, valid until the next read.
    ::pcap_pkthdr next_header{};
    /// pcap_setnonblock's choice before activation, which pcap_activate
    /// applies, as libpcap's does.
    bool nonblock_on_activation = false;
};

/// Ours when `handle` is one of ours, else null (a handle libpcap made, or
/// none). It takes no lock and allocates nothing, so pcap_breakloop may ask
/// from a signal handler.
live_handle* ours(::pcap_t* handle);

/// Registers a handle of the core and gives the program's name for it; null
/// with a message in `error_text` when memory or the registry runs out (the
/// core's handle is then still the caller's).
::pcap_t* adopt(drivercap::pcap_t* core, char* error_text);

/// Takes a handle out of the registry and frees its wrapper (not the core's
/// handle).
void forget(live_handle* handle);

}  // namespace drivercap::abi
