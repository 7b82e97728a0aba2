// Interface questions by index: SIOCGIFNAME turns the index into the name of
// the moment, and the name ioctls follow; the index is asked back after them,
// so that an answer of another interface that took the name meanwhile (a
// rename between the two steps) is never taken.
#include "packet_driver/linux/interface_query.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace drivercap::linux_driver {

namespace {

ifreq request_named(const char* name) {
    ifreq request{};
    std::memcpy(request.ifr_name, name, ::strnlen(name, IFNAMSIZ - 1));
    return request;
}

// The facts asked by name; the index is the kernel's answer of the moment.
std::optional<interface_facts> facts_by_name(int socket, const char* name) {
    interface_facts facts;
    ifreq request = request_named(name);
    if (::ioctl(socket, SIOCGIFINDEX, &request) != 0) return std::nullopt;
    facts.index = request.ifr_ifindex;
    if (::ioctl(socket, SIOCGIFFLAGS, &request) != 0) return std::nullopt;
    facts.up = (request.ifr_flags & IFF_UP) != 0;
    facts.loopback = (request.ifr_flags & IFF_LOOPBACK) != 0;
    if (::ioctl(socket, SIOCGIFMTU, &request) != 0) return std::nullopt;
    facts.mtu = request.ifr_mtu;
    if (::ioctl(socket, SIOCGIFHWADDR, &request) != 0) return std::nullopt;
    facts.hardware_type = request.ifr_hwaddr.sa_family;
    std::memcpy(facts.name.data(), request.ifr_name, IFNAMSIZ - 1);
    return facts;
}

}  // namespace

std::optional<interface_facts> interface_named(int socket, const char* name) {
    const std::size_t length = ::strnlen(name, IFNAMSIZ);
    if (length == 0 || length == IFNAMSIZ) {
        errno = ENODEV;
        return std::nullopt;
    }
    return facts_by_name(socket, name);
}

std::optional<interface_facts> interface_at(int socket, int index) {
    // A rename between the name's question and the answers is asked again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ifreq request{};
        request.ifr_ifindex = index;
        if (::ioctl(socket, SIOCGIFNAME, &request) != 0) return std::nullopt;
        request.ifr_name[IFNAMSIZ - 1] = '\0';
        std::optional<interface_facts> facts = facts_by_name(socket, request.ifr_name);
        if (facts && facts->index == index) return facts;
    }
    errno = ENODEV;
    return std::nullopt;
}

std::optional<int> interface_mtu_at(int socket, int index) {
    ifreq request{};
    request.ifr_ifindex = index;
    if (::ioctl(socket, SIOCGIFNAME, &request) != 0) return std::nullopt;
    request.ifr_name[IFNAMSIZ - 1] = '\0';
    if (::ioctl(socket, SIOCGIFMTU, &request) != 0) return std::nullopt;
    return request.ifr_mtu;
}

std::uint32_t interface_megabits(int socket, const interface_facts& facts) {
    ifreq request = request_named(facts.name.data());
    ethtool_cmd settings{};
    settings.cmd = ETHTOOL_GSET;
    request.ifr_data = reinterpret_cast<char*>(&settings);
    return ::ioctl(socket, SIOCETHTOOL, &request) == 0 ? ethtool_cmd_speed(&settings) : 0;
}

bool interface_can_open(const interface_facts& facts) {
    if (facts.up) return true;
    errno = ENETDOWN;
    return false;
}

}  // namespace drivercap::linux_driver
