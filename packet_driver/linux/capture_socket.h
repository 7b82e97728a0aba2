// One AF_PACKET socket with its TPACKET_V3 receive ring, set up whole from a
// configuration. It joins the interface's traffic only when bound; until then
// its filter and mode can change in place, as it holds no packet yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "packet_driver/linux/block_copy.h"
#include "packet_driver/linux/kernel_filter.h"
#include "packet_driver/linux/unique_fd.h"

namespace drivercap::linux_driver {

/// The ring's layout: blocks of one size, each a power-of-two number of pages.
struct ring_geometry {
    std::uint32_t block_size = 0;
    std::uint32_t block_count = 0;
    bool operator==(const ring_geometry&) const = default;
};

/// The ring for a driver buffer of `size` bytes (at least 1) on an interface
/// whose MTU is `mtu`: blocks large enough for one whole frame of that MTU,
/// at least `minimum_block_size`, and enough of them, at least two, to hold
/// `size` bytes.
ring_geometry ring_geometry_for(int size, int mtu, std::size_t page_size);

inline constexpr std::uint32_t minimum_block_size = 64 * 1024;

/// Everything a capture socket is built from.
struct socket_config {
    int interface_index = 0;
    bool loopback = false;
    receive_mode mode = receive_mode::nothing;
    std::vector<sock_filter> program;  ///< the caller's filter program; empty for none
    ring_geometry ring;
};

/// True when both configurations build the same socket.
bool same_config(const socket_config& a, const socket_config& b);

/// The kernel's packet counters since the last read.
struct kernel_counters {
    std::uint64_t received = 0;  ///< packets the filter passed, dropped ones included
    std::uint64_t dropped = 0;   ///< packets lost because the ring was full
};

class capture_socket {
  public:
    /// A socket with the configured filter, options and ring, not yet bound;
    /// nullopt when the kernel refuses any step (no right to capture, a
    /// rejected filter program, a ring it will not grant).
    static std::optional<capture_socket> open(const socket_config& config);

    capture_socket(capture_socket&&) noexcept = default;
    capture_socket& operator=(capture_socket&&) noexcept = default;

    int fd() const { return fd_.get(); }

    /// Joins the socket to the interface's traffic; false when the kernel
    /// refuses (the interface went away).
    bool bind(int interface_index);
    bool is_bound() const { return bound_; }

    /// Changes the socket's filter and mode from `current` to those of
    /// `next` (same interface, same ring); false, with nothing changed, when
    /// the kernel refuses. Packets already in the ring stay there.
    bool change_filter(const socket_config& current, const socket_config& next);

    /// True when a block handed over by the kernel holds packets not yet copied.
    bool has_ready_block() const;
    /// Copies the records of ready blocks into `sink`, block after block,
    /// until no ready block is left or the next record does not fit. Blocks
    /// used up go back to the kernel.
    void copy_ready(record_sink& sink);
    /// Gives every ready block back to the kernel uncopied.
    void discard_ready();
    /// Reads the kernel's counters, which the read resets; nullopt when the
    /// kernel gives none.
    std::optional<kernel_counters> read_counters() const;

  private:
    capture_socket(unique_fd fd, unique_mapping ring, ring_geometry geometry)
        : fd_(std::move(fd)), ring_(std::move(ring)), geometry_(geometry) {}

    unsigned char* block_at(std::uint32_t index) const;

    unique_fd fd_;
    unique_mapping ring_;
    ring_geometry geometry_;
    std::uint32_t current_block_ = 0;  ///< the next block to read, in ring order
    bool in_block_ = false;            ///< the current block was handed over and is partly copied
    bool bound_ = false;
    block_cursor cursor_;  ///< where the copy stands in the current block
};

}  // namespace drivercap::linux_driver
