// Capture handles come from the C library's allocator, so that pcap_close
// frees every kind of handle the same way.
#pragma once

#include "backend/pcap_types.h"

namespace drivercap {

/// A new handle with every field at its initial value (descriptor -1); null
/// when memory runs out, with "malloc: <the C library's text>" in
/// `error_text` when one is given.
pcap_t* new_handle(char* error_text);

}  // namespace drivercap
