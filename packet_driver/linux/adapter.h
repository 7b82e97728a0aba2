// The Linux driver's adapter: an interface, the settings the caller chose for
// it, and the capture socket built from them.
#pragma once

#include <net/if.h>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "packet_driver/linux/capture_socket.h"
#include "packet_driver/linux/judge.h"
#include "packet_driver/linux/read_event.h"
#include "packet_driver/linux/send.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {

struct ADAPTER {
    std::array<char, IFNAMSIZ> name{};             ///< the interface's name, terminated
    int buffer_size = default_driver_buffer_size;  ///< the size asked for the ring
    linux_driver::socket_config config;  ///< the caller's settings; the socket follows them
    /// The socket that takes the traffic, made at the open, which answers the
    /// interface questions too; its ring is built when the capture starts
    /// (`started`).
    std::optional<linux_driver::capture_socket> socket;
    bool started = false;
    bool timeout_set = false;  ///< PacketSetReadTimeout was called
    /// What rings since replaced still held, in the order the reads take it:
    /// delivered before the socket's ring.
    std::deque<linux_driver::held_block> backlog;
    bool backlog_shown = false;  ///< the read event shows the backlog
    /// The fanout group of the socket and, during a change of ring, its
    /// successor; and the value its program returns, which names a member
    /// by its index modulo the number of members (none before the first
    /// change of ring: the kernel then sends every packet to member 0).
    linux_driver::fanout_group group;
    std::optional<std::uint32_t> group_value;
    int read_timeout_ms = 0;  ///< 0 waits until data arrives, negative never waits
    /// The kernel's counters of the sockets closed.
    std::uint64_t closed_received = 0;
    std::uint64_t closed_dropped = 0;
    int mtu = 0;  ///< the interface's MTU when last read
    linux_driver::settings_judge judge;
    /// Receives write the kernel's nanoseconds whole (record_format_ops.cpp).
    bool nanoseconds = false;
    /// The kernel reported the interface down, and it was not seen up since.
    bool link_down = false;
    bool interface_gone = false;  ///< the interface was deleted
    /// A frame lent by the last receive came cut past the ring's blocks: the
    /// next receive reads the MTU again (follow_mtu).
    bool mtu_outgrown = false;
    /// Counts the changes of settings once the capture started: a receive
    /// that visits records watches it, as a visit that changed the adapter
    /// (a new filter, or a new ring) ends the receive.
    std::uint64_t changes = 0;

    /// The link's frames as PacketSendPacket judges them, learnt at the first
    /// send (send.cpp).
    std::optional<linux_driver::send_link> link_for_send = std::nullopt;
    /// The wake of a waiting receive, and the descriptor PacketGetReadEvent
    /// gives (read_event.cpp); made at the open, kept for the adapter's life.
    linux_driver::read_event_pair events{};
};

}  // namespace drivercap

namespace drivercap::linux_driver {

/// Starts the capture, when it has not started: builds the socket's ring of
/// the settings recorded so far, binds it and gives it the settings. False
/// when the kernel refuses a step; the next operation that needs packets
/// tries again.
bool start_capture(ADAPTER& adapter);

/// Gives the adapter the settings `next`. Before the capture starts they are
/// only recorded (a ring the process cannot map, or a program that is not
/// valid, is refused). After, a new filter, mode or direction is set in place
/// on the socket, and the packets held are judged again; a new ring (buffer,
/// retire timeout, MTU) is a new socket that takes the traffic from the old
/// one at one instant, the old one's packets moved to the backlog. False,
/// with nothing changed, when the kernel refuses a step.
bool reconfigure(ADAPTER& adapter, socket_config next);

/// Reads the interface's MTU again, and gives the adapter a new ring when
/// frames of the MTU outgrew the ring's blocks.
void follow_mtu(ADAPTER& adapter) noexcept;

/// Makes the read event show the backlog while it holds packets.
void show_backlog(ADAPTER& adapter);

/// The adapter's packet socket, for sends and the interface questions.
inline int socket_fd(const ADAPTER& adapter) { return adapter.socket->fd(); }

}  // namespace drivercap::linux_driver
