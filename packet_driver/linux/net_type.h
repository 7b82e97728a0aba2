// The adapter's medium and speed as the packet driver reports them, from what
// the kernel says of the interface.
#pragma once

#include <cstdint>

namespace drivercap::linux_driver {

/// The NDIS medium nearest to a kernel hardware type (ARPHRD_*): Ethernet is
/// 802.3 (0), loopback is the driver's loopback medium (17), serial and
/// point-to-point links are WAN (3), and so on; a type with no nearer medium
/// counts as 802.3.
std::uint32_t medium_of_hardware_type(unsigned hardware_type);

/// A link speed in Mbit/s as ethtool reports it, in bits per second: 0 for
/// unknown (0 or SPEED_UNKNOWN), and speeds beyond 32 bits held at the
/// largest value.
std::uint32_t bits_per_second(std::uint32_t megabits);

}  // namespace drivercap::linux_driver
