// What the kernel says of an adapter's interface now, asked by its index: the
// index stays while the interface lives, a name does not (`ip link set vB
// name vC`). The open asks by the caller's name once; every later question
// (the medium, the MTU, whether the link is up, the hardware type a send
// needs) goes through the index.
#pragma once

#include <net/if.h>

#include <array>
#include <cstdint>
#include <optional>

namespace drivercap::linux_driver {

/// An interface as the kernel describes it at one instant.
struct interface_facts {
    int index = 0;
    std::array<char, IFNAMSIZ> name{};  ///< its name at that instant, terminated
    unsigned hardware_type = 0;         ///< ARPHRD_*
    int mtu = 0;
    bool up = false;
    bool loopback = false;
};

/// The interface named `name` (of the namespace of `socket`, any socket);
/// null with errno set (ENODEV for no such name, or a name that is empty or
/// too long) when the kernel knows none.
std::optional<interface_facts> interface_named(int socket, const char* name);

/// The interface whose index is `index`, under the name it bears now; null
/// with errno set (ENODEV once it is deleted).
std::optional<interface_facts> interface_at(int socket, int index);

/// The MTU of the interface whose index is `index`: the one question a
/// receive asks, in two ioctls. Null with errno set once it is deleted.
std::optional<int> interface_mtu_at(int socket, int index);

/// The link speed in Mbit/s as ethtool reports it; 0 when the driver of the
/// interface has no link settings (loopback, most virtual ones).
std::uint32_t interface_megabits(int socket, const interface_facts& facts);

/// Whether an adapter may be opened on the interface, as libpcap refuses to
/// capture on a device that is down: false with errno ENETDOWN when it is
/// not up. A link that goes down after the open is an idle link.
bool interface_can_open(const interface_facts& facts);

}  // namespace drivercap::linux_driver
