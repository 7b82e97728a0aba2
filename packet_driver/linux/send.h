// The frames PacketSendPacket takes on a link: the judgement of one frame,
// a function of its bytes and the link alone (send.cpp sends what it passes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace drivercap::linux_driver {

/// What the driver knows of a link's frames, from its hardware type.
struct send_link {
    bool known = false;           ///< the driver knows the link's header
    std::uint32_t header = 0;     ///< bytes of its link header
    bool vlan_allowance = false;  ///< an 802.1Q-tagged frame may be 4 bytes longer
};

/// The link of a kernel hardware type (ARPHRD_*): Ethernet and loopback have
/// a 14-byte header (Ethernet alone the kernel's allowance for a VLAN tag),
/// links without one (ARPHRD_NONE, ARPHRD_RAWIP) a header of 0 bytes; on any
/// other link the driver knows no header and leaves the lengths to the kernel.
send_link send_link_of(unsigned hardware_type);

/// 0 when a frame of `length` bytes at `frame` may be sent on a link whose MTU
/// is `mtu`, else the error number of its refusal: EINVAL for an empty frame or
/// one shorter than the link header, EMSGSIZE for one longer than the MTU plus
/// the link header (plus 4 for a frame tagged 802.1Q where the link allows it).
/// These are the kernel's own limits (packet_snd), checked before anything is
/// sent.
int frame_refusal(const unsigned char* frame, std::size_t length, const send_link& link, int mtu);

}  // namespace drivercap::linux_driver
