#include "discovery/netmask.h"

namespace drivercap {

std::optional<std::uint32_t> classful_netmask(std::uint32_t address) {
    if ((address & 0x80000000u) == 0) return 0xFF000000u;            // 0...: class A
    if ((address & 0xC0000000u) == 0x80000000u) return 0xFFFF0000u;  // 10..: class B
    if ((address & 0xE0000000u) == 0xC0000000u) return 0xFFFFFF00u;  // 110.: class C
    return std::nullopt;  // 111.: multicast and reserved addresses have no class mask
}

}  // namespace drivercap
