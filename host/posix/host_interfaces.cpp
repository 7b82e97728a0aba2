// The host's interfaces from getifaddrs, with the link state from the
// kernel's ioctls, gathered as libpcap gathers them on Linux: each entry of
// getifaddrs adds its address to the interface it names, a labelled address
// ("eth0:1") to the interface under the label.
#include "host/host_interfaces.h"

#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace drivercap {
namespace {

// The size of a socket address by its family, as libpcap copies them.
std::size_t address_size(const sockaddr* address) {
    switch (address->sa_family) {
        case AF_INET:
            return sizeof(sockaddr_in);
        case AF_INET6:
            return sizeof(sockaddr_in6);
        case AF_PACKET:
            return sizeof(sockaddr_ll);
        default:
            return sizeof(sockaddr);
    }
}

// A copy of `address` (of `size` bytes) in a block of its own; null for null.
sockaddr* copy_address(const sockaddr* address, std::size_t size, bool& out_of_memory) {
    if (address == nullptr) return nullptr;
    void* block = std::malloc(size);
    if (block == nullptr) {
        out_of_memory = true;
        return nullptr;
    }
    std::memcpy(block, address, size);
    return static_cast<sockaddr*>(block);
}

// The length of the interface's name within a getifaddrs name: a label
// ends in ':' and digits.
std::size_t interface_length(const char* name) {
    const std::size_t whole = std::strlen(name);
    const char* colon = std::strrchr(name, ':');
    if (colon == nullptr || colon[1] == '\0') return whole;
    for (const char* at = colon + 1; *at; ++at)
        if (*at < '0' || *at > '9') return whole;
    return static_cast<std::size_t>(colon - name);
}

std::uint32_t pcap_flags_of(unsigned int interface_flags) {
    std::uint32_t flags = 0;
    if (interface_flags & IFF_LOOPBACK) flags |= PCAP_IF_LOOPBACK;
    if (interface_flags & IFF_UP) flags |= PCAP_IF_UP;
    if (interface_flags & IFF_RUNNING) flags |= PCAP_IF_RUNNING;
    return flags;
}

// The list under construction, appended to at its end.
struct interface_list {
    host_interface* first = nullptr;
    host_interface** end = &first;

    host_interface* find(const char* name, std::size_t length) const {
        for (host_interface* entry = first; entry; entry = entry->next)
            if (std::strncmp(entry->name, name, length) == 0 && entry->name[length] == '\0')
                return entry;
        return nullptr;
    }

    host_interface* add(const char* name, std::size_t length, std::uint32_t flags) {
        auto* entry = static_cast<host_interface*>(std::calloc(1, sizeof(host_interface)));
        if (entry == nullptr) return nullptr;
        entry->name = static_cast<char*>(std::malloc(length + 1));
        if (entry->name == nullptr) {
            std::free(entry);
            return nullptr;
        }
        std::memcpy(entry->name, name, length);
        entry->name[length] = '\0';
        entry->flags = flags;
        *end = entry;
        end = &entry->next;
        return entry;
    }
};

// Adds the address of one getifaddrs entry to `entry`'s records, at their
// end. A broadcast address counts only on a broadcast link and a
// destination only on a point-to-point one, since the C library may keep
// both in one field.
bool add_address(host_interface* entry, const ifaddrs& from) {
    if (from.ifa_addr == nullptr) return true;
    auto* record = static_cast<::pcap_addr*>(std::calloc(1, sizeof(::pcap_addr)));
    if (record == nullptr) return false;
    const std::size_t size = address_size(from.ifa_addr);
    bool out_of_memory = false;
    record->addr = copy_address(from.ifa_addr, size, out_of_memory);
    record->netmask = copy_address(from.ifa_netmask, size, out_of_memory);
    if (from.ifa_flags & IFF_BROADCAST)
        record->broadaddr = copy_address(from.ifa_broadaddr, size, out_of_memory);
    if (from.ifa_flags & IFF_POINTOPOINT)
        record->dstaddr = copy_address(from.ifa_dstaddr, size, out_of_memory);
    ::pcap_addr** end = &entry->addresses;
    while (*end) end = &(*end)->next;
    *end = record;
    return !out_of_memory;
}

// Whether /sys/class/net/NAME/ENTRY exists.
bool sysfs_has(const char* name, const char* entry) {
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "/sys/class/net/%s/%s", name, entry);
    return ::access(path, F_OK) == 0;
}

// Link types of radio and infrared networks, which libpcap calls wireless.
bool is_wireless_link_type(int link_type) {
    switch (link_type) {
        case ARPHRD_IRDA:
        case ARPHRD_IEEE80211:
        case ARPHRD_IEEE80211_PRISM:
        case ARPHRD_IEEE80211_RADIOTAP:
        case ARPHRD_IEEE802154:
        case ARPHRD_IEEE802154_PHY:
            return true;
        default:
            return false;
    }
}

// Wireless and the connection status, for an interface that is not a
// loopback: a Wi-Fi device has its own folder in sysfs; the link state comes
// from the kernel's ethtool query, which a device that has no such state
// refuses (not applicable).
std::uint32_t link_flags(int query_socket, const char* name) {
    std::uint32_t flags = 0;
    if (sysfs_has(name, "wireless") || sysfs_has(name, "phy80211")) {
        flags |= PCAP_IF_WIRELESS;
    } else {
        ifreq request{};
        std::strncpy(request.ifr_name, name, sizeof request.ifr_name - 1);
        if (::ioctl(query_socket, SIOCGIFHWADDR, &request) == 0 &&
            is_wireless_link_type(request.ifr_hwaddr.sa_family)) {
            flags |= PCAP_IF_WIRELESS;
        }
    }

    ethtool_value link{};
    link.cmd = ETHTOOL_GLINK;
    ifreq request{};
    std::strncpy(request.ifr_name, name, sizeof request.ifr_name - 1);
    request.ifr_data = reinterpret_cast<char*>(&link);
    if (::ioctl(query_socket, SIOCETHTOOL, &request) == 0) {
        flags |= link.data != 0 ? PCAP_IF_CONNECTION_STATUS_CONNECTED
                                : PCAP_IF_CONNECTION_STATUS_DISCONNECTED;
    } else if (errno == EOPNOTSUPP || errno == EINVAL) {
        flags |= PCAP_IF_CONNECTION_STATUS_NOT_APPLICABLE;
    }
    // Any other refusal (a device gone since the list was made) leaves the
    // status unknown.
    return flags;
}

// libpcap's "any" device, which has no link of its own and is always up.
bool add_any_device(interface_list& list) {
    constexpr char name[] = "any";
    constexpr char description[] = "Pseudo-device that captures on all interfaces";
    host_interface* entry =
        list.add(name, sizeof name - 1,
                 PCAP_IF_UP | PCAP_IF_RUNNING | PCAP_IF_CONNECTION_STATUS_NOT_APPLICABLE);
    if (entry == nullptr) return false;
    entry->description = static_cast<char*>(std::malloc(sizeof description));
    if (entry->description == nullptr) return false;
    std::memcpy(entry->description, description, sizeof description);
    return true;
}

int fail(char* error_text, const char* call, int error) {
    std::snprintf(error_text, PCAP_ERRBUF_SIZE, "%s: %s", call, std::strerror(error));
    return -1;
}

}  // namespace

int host_list_interfaces(host_interface** interfaces, char* error_text) {
    *interfaces = nullptr;
    ifaddrs* entries = nullptr;
    if (::getifaddrs(&entries) != 0) return fail(error_text, "getifaddrs", errno);

    interface_list list;
    bool complete = true;
    for (const ifaddrs* at = entries; at && complete; at = at->ifa_next) {
        const std::size_t length = interface_length(at->ifa_name);
        host_interface* entry = list.find(at->ifa_name, length);
        if (entry == nullptr) entry = list.add(at->ifa_name, length, pcap_flags_of(at->ifa_flags));
        complete = entry != nullptr && add_address(entry, *at);
    }
    ::freeifaddrs(entries);
    if (!complete) {
        host_free_interfaces(list.first);
        return fail(error_text, "malloc", ENOMEM);
    }

    // A socket of any family answers the interface queries of its network
    // namespace; without one, only the flags of getifaddrs are known.
    const int query_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (host_interface* entry = list.first; entry && query_socket >= 0; entry = entry->next) {
        if (entry->flags & PCAP_IF_LOOPBACK)
            entry->flags |= PCAP_IF_CONNECTION_STATUS_NOT_APPLICABLE;
        else
            entry->flags |= link_flags(query_socket, entry->name);
    }
    if (query_socket >= 0) ::close(query_socket);
    if (!add_any_device(list)) {
        host_free_interfaces(list.first);
        return fail(error_text, "malloc", ENOMEM);
    }
    *interfaces = list.first;
    return 0;
}

}  // namespace drivercap
