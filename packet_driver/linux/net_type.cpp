// PacketGetNetType: the hardware type and the link speed of the adapter's
// interface, asked by its index (interface_query.h) through the adapter's own
// socket, so that they name the interface of the socket's network namespace
// under whatever name it bears now.
#include "packet_driver/linux/net_type.h"

#include <linux/ethtool.h>
#include <net/if_arp.h>

#include <optional>

#include "packet_driver/linux/adapter.h"
#include "packet_driver/linux/interface_query.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace linux_driver {
namespace {

// The C library's header lacks the kernel's newest type.
constexpr unsigned arphrd_ip6gre = 823;

}  // namespace

std::uint32_t medium_of_hardware_type(unsigned hardware_type) {
    switch (hardware_type) {
        case ARPHRD_ETHER:
        case ARPHRD_EETHER:
            return ndis_medium_802_3;
        case ARPHRD_LOOPBACK:
            return ndis_medium_loopback;
        case ARPHRD_IEEE802:
        case ARPHRD_IEEE802_TR:
            return ndis_medium_802_5;
        case ARPHRD_FDDI:
            return ndis_medium_fddi;
        case ARPHRD_ARCNET:
            return ndis_medium_arcnet_raw;
        case ARPHRD_ATM:
            return ndis_medium_atm;
        case ARPHRD_IRDA:
            return ndis_medium_irda;
        case ARPHRD_IEEE1394:
            return ndis_medium_1394;
        case ARPHRD_INFINIBAND:
            return ndis_medium_infiniband;
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case arphrd_ip6gre:
            return ndis_medium_tunnel;
        case ARPHRD_IEEE80211:
        case ARPHRD_IEEE80211_PRISM:
        case ARPHRD_IEEE80211_RADIOTAP:
            return ndis_medium_native_802_11;
        case ARPHRD_PPP:
        case ARPHRD_SLIP:
        case ARPHRD_CSLIP:
        case ARPHRD_SLIP6:
        case ARPHRD_CSLIP6:
        case ARPHRD_CISCO:
        case ARPHRD_FRAD:
        case ARPHRD_DLCI:
        case ARPHRD_X25:
        case ARPHRD_RAWIP:
        case ARPHRD_NONE:
            return ndis_medium_wan;
        default:
            return ndis_medium_802_3;
    }
}

std::uint32_t bits_per_second(std::uint32_t megabits) {
    if (megabits == 0 || megabits == static_cast<std::uint32_t>(SPEED_UNKNOWN)) return 0;
    const std::uint64_t bits = std::uint64_t{megabits} * 1000000u;
    return bits > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bits);
}

}  // namespace linux_driver

driver_bool PacketGetNetType(ADAPTER* adapter, net_type* type) {
    if (adapter == nullptr || type == nullptr) return 0;
    if (adapter->config.cooked) {
        // Every link at once: no one hardware type or speed.
        *type = {medium_cooked_links, 0};
        return 1;
    }
    const std::optional<linux_driver::interface_facts> facts = linux_driver::interface_at(
        linux_driver::socket_fd(*adapter), adapter->config.interface_index);
    if (!facts) return 0;
    type->medium = linux_driver::medium_of_hardware_type(facts->hardware_type);
    type->speed = linux_driver::bits_per_second(
        linux_driver::interface_megabits(linux_driver::socket_fd(*adapter), *facts));
    return 1;
}

}  // namespace drivercap
