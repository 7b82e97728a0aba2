// The Linux driver's adapter list: this machine's network interfaces in the
// driver's own order, written in the name-list encoding of the version that
// GetVersion reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace drivercap::linux_driver {

/// One network interface as the kernel reports it.
struct interface_entry {
    std::string name;
    unsigned index;  ///< the interface index
    unsigned flags;  ///< IFF_* flags
};

/// The names in the driver's order: interfaces that are up and running and
/// not loopback, then the "any" adapter (every interface at once), then
/// loopback interfaces that are up, then the rest; by interface index within
/// each group. This is libpcap's order on Linux.
std::vector<std::string> ordered_adapter_names(std::vector<interface_entry> interfaces);

/// Writes `names` into `buffer`, which holds `capacity` characters: 8-bit
/// characters when `wide` is false, else 16-bit ones. Each name is ended by a
/// zero character and the list by one more. A name that does not fit whole
/// (with room left for the list's end) is left out. Nothing is written past
/// `capacity` characters; false, with nothing written, when `capacity` is 0.
bool write_adapter_list(const std::vector<std::string>& names, void* buffer, std::uint32_t capacity,
                        bool wide);

/// This machine's network interfaces, with their flags.
std::vector<interface_entry> machine_interfaces();

}  // namespace drivercap::linux_driver
