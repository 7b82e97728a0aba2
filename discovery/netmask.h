// The classful netmask of an IPv4 address.
#pragma once

#include <cstdint>
#include <optional>

namespace drivercap {

/// The class A, B or C netmask of `address` (host order, first octet in the
/// top 8 bits); nothing for an address of 224.0.0.0 or above.
std::optional<std::uint32_t> classful_netmask(std::uint32_t address);

}  // namespace drivercap
