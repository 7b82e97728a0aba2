// The socket filter the driver gives the kernel: the receive mode and the
// caller's filter program joined into one classic BPF program.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <vector>

#include "packet_driver/packet_driver.h"

namespace drivercap::linux_driver {

/// The receive modes the driver accepts (NDIS packet filter values).
enum class receive_mode : std::uint32_t {
    nothing = 0,
    directed = 0x1,
    promiscuous = 0x20,
};

/// One classic BPF instruction: a statement, or a jump with its two offsets.
constexpr sock_filter statement(std::uint16_t code, std::uint32_t k) {
    return sock_filter{code, 0, 0, k};
}
constexpr sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
    return sock_filter{code, jt, jf, k};
}

/// True for the values PacketSetHwFilter accepts: 0, 1 and 0x20.
bool is_receive_mode(std::uint32_t value);

/// Whether libpcap's interpreter (bpf_filter) can run `program`: what a
/// caller's program must be, whether the kernel takes it or not.
bool is_valid_program(const std::vector<sock_filter>& program);

/// The program that accepts every packet whole.
std::vector<sock_filter> accept_all_program();

/// The program the socket runs: the mode's test first (outgoing packets
/// refused too when `refuse_outgoing`), the direction's next, then, when the
/// caller installed a program, a pass for every frame whose VLAN tag the
/// kernel took off (the driver judges those once the tag is back in the
/// frame), then `user`, the caller's program (accept_all_program() when the
/// caller installed none).
std::vector<sock_filter> kernel_program(receive_mode mode, bool refuse_outgoing,
                                        capture_direction direction,
                                        const std::vector<sock_filter>& user);

/// Whether the mode lets through a packet of the kernel's packet type
/// `packet_type` (sockaddr_ll's sll_pkttype), as the mode's test does in the
/// kernel.
bool mode_accepts(receive_mode mode, bool refuse_outgoing, unsigned char packet_type);

/// Whether the direction takes a packet of the kernel's packet type: out is
/// PACKET_OUTGOING, every other type is in; as the direction's test does in
/// the kernel.
bool direction_accepts(capture_direction direction, unsigned char packet_type);

}  // namespace drivercap::linux_driver
