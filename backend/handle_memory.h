// The one owner of a capture handle's memory: every handle comes from
// new_handle and goes back through delete_handle, whoever made it.
#pragma once

#include "backend/pcap_types.h"

namespace drivercap {

/// A new handle with every field at its initial value (descriptor -1); null
/// when memory runs out, with "malloc: <the C library's text>" in
/// `error_text` when one is given.
pcap_t* new_handle(char* error_text);

/// Frees what a handle owns in memory (its buffer, the instructions of its
/// `filter` and pcap_create's copy of the device name) and the handle
/// itself; null is accepted. It releases no adapter and no capture file:
/// pcap_close calls pcap_close_adapter and closes the file first. A program
/// that links the backend without the core releases a live handle with
/// pcap_close_adapter, then delete_handle.
void delete_handle(pcap_t* handle);

}  // namespace drivercap
