// The Linux driver's adapter: an interface, the settings the caller chose for
// it, and the capture socket built from them.
#pragma once

#include <net/if.h>

#include <array>
#include <cstdint>

#include "packet_driver/linux/capture_socket.h"
#include "packet_driver/packet_driver.h"

namespace drivercap::linux_driver {

/// The driver's own buffer at open, before any PacketSetBuff.
inline constexpr int initial_buffer_size = 512000;

}  // namespace drivercap::linux_driver

namespace drivercap {

struct ADAPTER {
    std::array<char, IFNAMSIZ> name{};  ///< the interface's name, terminated
    int mtu = 0;
    linux_driver::socket_config config;  ///< what `socket` was built from
    linux_driver::capture_socket socket;
    int read_timeout_ms = 0;  ///< 0 waits until data arrives
    /// Counters of the kernel read so far, over every socket the adapter had.
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
};

}  // namespace drivercap

namespace drivercap::linux_driver {

/// Gives the adapter's socket the settings `next`: in place while that
/// cannot deliver a packet judged by the old settings, else by building a new
/// socket that takes the old one's place (its counters are kept, its
/// undelivered packets go with it); false, with nothing changed, when the
/// kernel refuses a step.
bool reconfigure(ADAPTER& adapter, socket_config next);

}  // namespace drivercap::linux_driver
