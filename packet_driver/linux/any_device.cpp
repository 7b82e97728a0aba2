// The kernel filter of the "any" adapter's cooked socket.
#include "packet_driver/linux/any_device.h"

#include <linux/if_packet.h>

#include "packet_driver/linux/cooked_program.h"

namespace drivercap::linux_driver {

std::vector<sock_filter> cooked_kernel_program(const socket_config& config) {
    if (config.mode == receive_mode::nothing) {
        return kernel_program(receive_mode::nothing, false, capture_direction::both, {});
    }
    std::vector<sock_filter> program;
    if (config.loopback_index > 0) {
        // An outgoing packet (skb->pkt_type) of the loopback interface
        // (skb->dev's index) is refused; every other packet goes on.
        program.push_back(statement(BPF_LD | BPF_B | BPF_ABS, SKF_AD_OFF + SKF_AD_PKTTYPE));
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 0, 3));
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, SKF_AD_OFF + SKF_AD_IFINDEX));
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K,
                               static_cast<std::uint32_t>(config.loopback_index), 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, 0));
    }
    // The promiscuous mode's test without its refusal of outgoing packets is
    // no test: what follows is the direction's, and the acceptance.
    const std::vector<sock_filter> rest =
        kernel_program(receive_mode::promiscuous, false, config.direction,
                       cooked_kernel_form(config.program, config.cooked_link_type)
                           .value_or(std::vector<sock_filter>{}));
    program.insert(program.end(), rest.begin(), rest.end());
    return program;
}

}  // namespace drivercap::linux_driver
