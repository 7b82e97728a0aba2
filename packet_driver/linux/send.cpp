// PacketSendPacket: one whole frame on the adapter's AF_PACKET socket, the
// same socket that captures. The kernel never hands a socket the frames it
// sent itself (skb_loop_sk in dev_queue_xmit_nit), so a capture on the
// adapter counts and delivers what it did before; a send does not touch the
// ring. The socket needs no bind for it: the address of each send names the
// interface, so a send works before the first receive, in any receive mode.
#include "packet_driver/linux/send.h"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "packet_driver/linux/adapter.h"
#include "packet_driver/linux/interface_query.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace linux_driver {

namespace {

// Where the adapter's socket and interface live: the one place a change to
// the adapter's layout touches here.
int socket_of(const ADAPTER& adapter) { return linux_driver::socket_fd(adapter); }
int interface_index_of(const ADAPTER& adapter) { return adapter.config.interface_index; }

constexpr std::uint32_t ethernet_header = ETH_HLEN;
constexpr std::size_t vlan_tag = 4;

// The interface now, asked by its index: a rename keeps the adapter sending.
std::optional<interface_facts> interface_now(const ADAPTER& adapter) {
    return interface_at(socket_of(adapter), interface_index_of(adapter));
}

bool is_vlan_tagged(const unsigned char* frame, std::size_t length) {
    return length >= ethernet_header && frame[12] == 0x81 && frame[13] == 0x00;
}

// The link's header, asked of the kernel once per adapter: an interface keeps
// its hardware type for its life.
bool learn_link(ADAPTER& adapter) {
    if (adapter.link_for_send) return true;
    const std::optional<interface_facts> facts = interface_now(adapter);
    if (!facts) return false;
    adapter.link_for_send = send_link_of(facts->hardware_type);
    return true;
}

// The interface's MTU now: a frame above the one of the open is judged again
// by the current one, which may have grown since.
int current_mtu(const ADAPTER& adapter) {
    return interface_mtu_at(socket_of(adapter), interface_index_of(adapter)).value_or(-1);
}

bool link_is_up(const ADAPTER& adapter) {
    const std::optional<interface_facts> facts = interface_now(adapter);
    return facts && facts->up;
}

// The error number of the send's refusal, 0 when the frame went.
int send_frame(ADAPTER& adapter, const unsigned char* frame, std::size_t length, bool wait) {
    // The "any" adapter has no one link to send on, as libpcap's has none.
    if (adapter.config.cooked) return EOPNOTSUPP;
    if (!learn_link(adapter)) return errno;
    int refusal = frame_refusal(frame, length, *adapter.link_for_send, adapter.mtu);
    if (refusal == EMSGSIZE) {
        const int mtu = current_mtu(adapter);
        if (mtu < 0) return errno;
        refusal = frame_refusal(frame, length, *adapter.link_for_send, mtu);
    }
    if (refusal != 0) return refusal;

    // Protocol 0: the kernel reads it from the frame's own header
    // (packet_parse_headers).
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = interface_index_of(adapter);
    const int flags = wait ? 0 : MSG_DONTWAIT;
    bool retried = false;
    while (true) {
        // A packet socket sends a frame whole or not at all.
        const ssize_t sent = ::sendto(socket_of(adapter), frame, length, flags,
                                      reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (sent >= 0) return static_cast<std::size_t>(sent) == length ? 0 : EIO;
        // A signal while waiting for room sent nothing: the frame is still to go.
        if (errno == EINTR) continue;
        // The capture socket is bound, so the kernel leaves it a report of a
        // link that went down, which the next send takes and fails with: once
        // the link is up again, that report is stale and the frame goes.
        if (errno == ENETDOWN) adapter.link_down = true;  // see receive.cpp
        if (errno != ENETDOWN || retried || !link_is_up(adapter)) return errno;
        retried = true;
    }
}

}  // namespace

send_link send_link_of(unsigned hardware_type) {
    switch (hardware_type) {
        case ARPHRD_ETHER:
            return {true, ethernet_header, true};
        case ARPHRD_LOOPBACK:
            return {true, ethernet_header, false};
        case ARPHRD_NONE:
        case ARPHRD_RAWIP:
            return {true, 0, false};
        default:
            return {};
    }
}

int frame_refusal(const unsigned char* frame, std::size_t length, const send_link& link, int mtu) {
    if (length == 0) return EINVAL;
    if (!link.known) return 0;
    if (length < link.header) return EINVAL;
    std::size_t longest = static_cast<std::size_t>(mtu < 0 ? 0 : mtu) + link.header;
    if (link.vlan_allowance && is_vlan_tagged(frame, length)) longest += vlan_tag;
    return length > longest ? EMSGSIZE : 0;
}

}  // namespace linux_driver

driver_bool PacketSendPacket(ADAPTER* adapter, PACKET* packet, driver_bool sync) {
    if (adapter == nullptr || packet == nullptr) {
        errno = EINVAL;
        return 0;
    }
    if (packet->buffer == nullptr && packet->length != 0) {
        errno = EFAULT;
        return 0;
    }
    const int refusal = linux_driver::send_frame(
        *adapter, static_cast<const unsigned char*>(packet->buffer), packet->length, sync != 0);
    if (refusal == 0) return 1;
    errno = refusal;
    return 0;
}

}  // namespace drivercap
