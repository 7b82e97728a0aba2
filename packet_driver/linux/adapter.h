// The Linux driver's adapter: an interface, the settings the caller chose for
// it, and the capture sockets built from them.
#pragma once

#include <net/if.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "packet_driver/linux/capture_socket.h"
#include "packet_driver/linux/judge.h"
#include "packet_driver/linux/read_event.h"
#include "packet_driver/linux/send.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {

namespace linux_driver {

/// One socket of the adapter's fanout group.
struct group_member {
    capture_socket socket;
    std::uint64_t generation = 0;  ///< the order in which members took the traffic
    /// For a member that no longer takes the traffic: when it is closed even
    /// if the kernel never hands its last block over.
    std::chrono::steady_clock::time_point drain_by{};
};

}  // namespace linux_driver

struct ADAPTER {
    std::array<char, IFNAMSIZ> name{};             ///< the interface's name, terminated
    int buffer_size = default_driver_buffer_size;  ///< the size asked for the ring
    linux_driver::socket_config config;  ///< the caller's settings; the newest socket follows them
    /// A local socket that answers the interface questions (ioctls).
    linux_driver::unique_fd control;
    /// The group's members in the kernel's order (its index of each), which
    /// the kernel keeps by moving the last member into the place of one that
    /// leaves. The newest takes the traffic; the others only hold packets
    /// still to read, older first. None when the kernel refused the ring at
    /// the open: nothing is captured until a buffer it grants.
    std::vector<linux_driver::group_member> members;
    linux_driver::fanout_group group;
    std::uint64_t generations = 0;
    int read_timeout_ms = 0;  ///< 0 waits until data arrives, negative never waits
    /// Counters of the sockets closed: every packet one counted and did not
    /// deliver is dropped.
    std::uint64_t closed_received = 0;
    std::uint64_t closed_dropped = 0;
    /// The kernel's drops, all sockets', as of the last change of filter or mode.
    std::uint64_t drops_at_change = 0;
    int mtu = 0;  ///< the interface's MTU when last read
    linux_driver::settings_judge judge;
    /// Receives write the kernel's nanoseconds whole (record_format_ops.cpp).
    bool nanoseconds = false;
    bool link_down = false;  ///< the kernel reported the interface down
    /// The kernel reported the interface down since the group was last
    /// named its newest member in the order of the sockets' making
    /// (follow_relink).
    bool went_down = false;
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

/// Gives the adapter the settings `next`. A new filter or mode is set in
/// place on the socket that takes the traffic, and the packets held are
/// judged again; a new ring (buffer, retire timeout, MTU) is a new socket that
/// takes the traffic from the old one at one instant, while the reads take
/// what the old one holds first. False, with nothing changed, when the kernel
/// refuses a step.
bool reconfigure(ADAPTER& adapter, socket_config next);

/// The member that takes the traffic; the adapter must have one.
group_member& newest(ADAPTER& adapter);
const group_member& newest(const ADAPTER& adapter);
/// The member the reads take packets from: the oldest.
group_member& oldest(ADAPTER& adapter);

/// Closes the oldest member if it is not the newest and holds no packet (or
/// its time is up, or `force`); true when it did.
bool close_drained(ADAPTER& adapter, bool force = false);

/// When the interface goes down the kernel takes every member out of the
/// group, and when it comes up puts them back in the order the sockets were
/// made, not the order the closes left: after a report of the link down
/// (`went_down`, or a report left on a member other than the oldest, whose
/// own report the receive's wait takes), the adapter takes that order and
/// names its newest member again.
void follow_relink(ADAPTER& adapter);

/// Reads the interface's MTU again, and gives the adapter a new ring when
/// frames of the MTU outgrew the ring's blocks.
void follow_mtu(ADAPTER& adapter) noexcept;

}  // namespace drivercap::linux_driver
