// What the bridge takes from libpcap's capture-file reader (internal to the
// core): the source that a capture-file handle reads and closes through, and
// the file's state for the getters.
#pragma once

#include "backend/pcap_types.h"
#include "core/live/capture_file_source.h"

namespace drivercap {

/// Reads the handle's `offline_file` through libpcap, converting each header
/// to ours, and closes it.
extern const capture_file_source libpcap_file_source;

/// Takes the stream, byte order and format version of the capture file just
/// opened into the handle's fields, for the getters.
void keep_capture_file_state(pcap_t* handle, ::pcap_t* file);

}  // namespace drivercap
