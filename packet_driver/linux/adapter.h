// The Linux driver's adapter: an interface, the settings the caller chose for
// it, and the capture socket built from them.
#pragma once

#include <net/if.h>

#include <array>
#include <cstdint>
#include <optional>

#include "packet_driver/linux/capture_socket.h"
#include "packet_driver/linux/send.h"
#include "packet_driver/linux/read_event.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {

struct ADAPTER {
    std::array<char, IFNAMSIZ> name{};  ///< the interface's name, terminated
    int mtu = 0;
    linux_driver::socket_config config;  ///< the caller's settings; `socket` follows them
    /// Opened at PacketOpenAdapter (where the right to capture is checked),
    /// built at the first receive.
    linux_driver::capture_socket socket;
    int read_timeout_ms = 0;      ///< 0 waits until data arrives, negative never waits
    int blocking_timeout_ms = 0;  ///< the last timeout that was not negative: the ring's
    /// Counters of the sockets the adapter had before `socket`: every packet
    /// one counted and did not deliver is dropped.
    std::uint64_t earlier_received = 0;
    std::uint64_t earlier_dropped = 0;
    bool link_down = false;       ///< the kernel reported the interface down
    bool interface_gone = false;  ///< the interface was deleted

    /// The link's frames as PacketSendPacket judges them, learnt at the first
    /// send (send.cpp).
    std::optional<linux_driver::send_link> link_for_send = std::nullopt;
    /// The wake of a waiting receive, and the descriptor PacketGetReadEvent
    /// gives (read_event.cpp); made at the open, kept for the adapter's life.
    linux_driver::read_event_pair events{};
};

}  // namespace drivercap

namespace drivercap::linux_driver {

/// Gives the adapter the settings `next`: recorded (filter and mode set in
/// place) before the first receive; after it, filter and mode in place with
/// the packets the ring holds from before counted as dropped, and a new ring
/// by a new socket that takes the old one's place, whose undelivered packets
/// are counted as dropped. False, with nothing changed, when the kernel
/// refuses a step.
bool reconfigure(ADAPTER& adapter, socket_config next);

/// Builds the adapter's socket, with the ring of its settings, if it is not
/// built yet; false when the kernel refuses.
bool ensure_built(ADAPTER& adapter);

}  // namespace drivercap::linux_driver
