// The receive mode and the caller's filter program both apply, and both in
// the kernel: the mode becomes a short prefix of the socket filter, and the
// caller's program follows it unchanged. So a packet the mode excludes is
// neither copied into the ring nor counted by PACKET_STATISTICS (which counts
// only what the filter passes), and what the mode lets through is judged and
// cut by the caller's program, whose return value is the snapshot length the
// kernel applies (af_packet's run_filter). Classic BPF jumps are relative and
// only go forward, so a program keeps its meaning behind a prefix.
//
// Outgoing packets are dealt with apart from the filter: the socket asks the
// kernel not to hand them over (PACKET_IGNORE_OUTGOING) on loopback, where
// every packet would otherwise be seen twice, and in every mode but
// promiscuous (see capture_socket.cpp).
#include "packet_driver/linux/kernel_filter.h"

#include <linux/if_packet.h>

namespace drivercap::linux_driver {
namespace {

constexpr sock_filter statement(std::uint16_t code, std::uint32_t k) {
    return sock_filter{code, 0, 0, k};
}

constexpr sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
    return sock_filter{code, jt, jf, k};
}

// The largest return value: the kernel cuts it to the packet's length.
constexpr std::uint32_t whole_packet = 0xFFFFFFFFu;

static_assert(PACKET_HOST == 0, "the directed prefix leaves A at PACKET_HOST, taken to be 0");

}  // namespace

bool is_receive_mode(std::uint32_t value) {
    return value == static_cast<std::uint32_t>(receive_mode::nothing) ||
           value == static_cast<std::uint32_t>(receive_mode::directed) ||
           value == static_cast<std::uint32_t>(receive_mode::promiscuous);
}

std::vector<sock_filter> accept_all_program() { return {statement(BPF_RET | BPF_K, whole_packet)}; }

std::vector<sock_filter> kernel_program(receive_mode mode, const std::vector<sock_filter>& user) {
    std::vector<sock_filter> program;
    program.reserve(user.size() + 3);
    switch (mode) {
        case receive_mode::nothing:
            // The caller's program stays behind the refusal, unreachable, so
            // that the kernel still checks it.
            program.push_back(statement(BPF_RET | BPF_K, 0));
            break;
        case receive_mode::directed:
            // The kernel's packet type (skb->pkt_type) is an ancillary load:
            // only PACKET_HOST, unicast addressed to this host, passes. It
            // leaves A at PACKET_HOST, which is 0, as a program expects A at
            // its start.
            program.push_back(statement(BPF_LD | BPF_B | BPF_ABS, SKF_AD_OFF + SKF_AD_PKTTYPE));
            program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_HOST, 1, 0));
            program.push_back(statement(BPF_RET | BPF_K, 0));
            break;
        case receive_mode::promiscuous:
            break;
    }
    if (user.empty()) {
        program.push_back(statement(BPF_RET | BPF_K, whole_packet));
    } else {
        program.insert(program.end(), user.begin(), user.end());
    }
    return program;
}

}  // namespace drivercap::linux_driver
