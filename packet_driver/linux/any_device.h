// The "any" adapter: libpcap's pseudo-device of Linux, which captures on
// every interface of the network namespace at once. It is an adapter like
// the others, on a cooked packet socket (SOCK_DGRAM, bound to interface 0):
// the kernel hands its packets over from their network layer on, with the
// link they came by in the frame's sockaddr_ll, and the record copy puts
// libpcap's cooked header before each (cooked_header.h). PacketGetNetType
// reports medium_cooked_links for it.
//
// Its filter: the kernel runs a cooked socket's filter on the packet without
// any link header, where the caller's program (compiled for the cooked
// header) would read the wrong bytes. So the kernel gets the program
// rewritten for the packet as it sees it (cooked_program.h), which takes the
// same packets, or none of the caller's where it cannot be rewritten; and
// the driver judges every packet with the caller's program itself (libpcap's
// bpf_filter) on the record it built, header included, as libpcap judges the
// packets of its own "any" device, and cuts it by the program's return.
#pragma once

#include <linux/filter.h>

#include <cstring>
#include <vector>

#include "packet_driver/linux/capture_socket.h"

namespace drivercap::linux_driver {

inline constexpr char any_device_name[] = "any";

/// The MTU the "any" adapter sizes its ring for: loopback's, the largest of
/// the usual links (the kernel answers no interface question about "any").
inline constexpr int any_device_mtu = 65536;

inline bool is_any_device(const char* name) { return std::strcmp(name, any_device_name) == 0; }

/// The socket filter of a cooked socket (`config.cooked`): outgoing packets
/// of the loopback interface refused (each packet there is seen going out and
/// coming in, and libpcap's "any" device takes it once, as it comes in), then
/// the direction's test, then the caller's program in the kernel's form
/// (cooked_kernel_form), when it has one; the mode "nothing" refuses every
/// packet, the directed mode takes every packet the interfaces hand the host
/// (as libpcap's non-promiscuous capture on "any" does).
std::vector<sock_filter> cooked_kernel_program(const socket_config& config);

}  // namespace drivercap::linux_driver
