// The caller's filter program, compiled for a cooked header, in the form the
// kernel can run on the "any" adapter's cooked socket, whose packets start at
// their network layer: so that the kernel keeps out of the ring, and out of
// the counters, what the program refuses, as it does on every other adapter.
#pragma once

#include <linux/filter.h>

#include <optional>
#include <vector>

namespace drivercap::linux_driver {

/// `program` (compiled for `link_type`, DLT_LINUX_SLL or DLT_LINUX_SLL2)
/// rewritten for the kernel: a load from the packet past the cooked header
/// (absolute, indexed, or the IP header length of BPF_MSH) moves back by the
/// header's length; a load of one of the header's fields the kernel knows of
/// the packet (protocol, packet type, hardware type, interface index, as
/// libpcap's headers hold them, and SLL2's reserved zero) becomes the
/// kernel's ancillary load of it; every return that keeps a packet keeps it
/// whole (the driver judges the record with `program` again and cuts it).
/// So the kernel takes exactly the packets `program` takes. nullopt when the
/// program reads what the kernel cannot give the same (the header's address
/// or its length, part of a field, the packet's length, an ancillary load of
/// its own) or returns A: then the kernel runs no program of the caller's.
std::optional<std::vector<sock_filter>> cooked_kernel_form(const std::vector<sock_filter>& program,
                                                           int link_type);

}  // namespace drivercap::linux_driver
