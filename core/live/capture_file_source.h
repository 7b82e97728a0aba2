// The seam between the live half and the libpcap bridge (internal to the
// core): a capture-file handle carries the bridge's functions that read and
// close its file, so that the dispatch loops and pcap_close reach libpcap's
// reader without calling libpcap themselves. Where there is no bridge, no
// handle has them and every handle is live or dead.
#pragma once

#include "backend/pcap_types.h"

namespace drivercap {

/// What the bridge gives a capture-file handle.
struct capture_file_source {
    /// Delivers up to `count` packets (0 or less: to the end of the file) that
    /// pass the handle's `filter`; stops early, before a packet, once
    /// pcap_breakloop was called. The number delivered (0 at the end of the
    /// file), or -1 with the message in the handle's error text.
    int (*read)(pcap_t* handle, int count, pcap_handler handler, unsigned char* user);
    /// Releases the file's reader; pcap_close then frees the handle.
    void (*close)(pcap_t* handle);
    /// The descriptor of the file, libpcap's pcap_get_selectable_fd.
    int (*selectable_fd)(pcap_t* handle);
};

inline bool is_capture_file(const pcap_t* handle) { return handle->file_source != nullptr; }

}  // namespace drivercap
