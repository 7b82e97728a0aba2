// One AF_PACKET socket and, once built, its TPACKET_V3 receive ring. It is
// opened with its filter and options and joins the interface's traffic only
// when built (ring, then bind); until then it holds no packet, and its filter
// and mode change in place.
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
/// whose MTU is `mtu`: blocks large enough for one whole frame of that MTU, at
/// least `minimum_block_size`, doubled while `size` still makes
/// `preferred_block_count` of them, up to `maximum_block_size`; and enough
/// blocks, at least two, to hold `size` bytes. See capture_socket.cpp.
ring_geometry ring_geometry_for(int size, int mtu, std::size_t page_size);

inline constexpr std::uint32_t minimum_block_size = 64 * 1024;
inline constexpr std::uint32_t maximum_block_size = 1024 * 1024;
inline constexpr std::uint32_t preferred_block_count = 8;

/// The retire timeout of a block (tp_retire_blk_tov, milliseconds) for a
/// read timeout that is not negative: the timeout itself when positive,
/// `unbounded_read_retire_ms` for 0. See capture_socket.cpp.
std::uint32_t retire_timeout_for(int read_timeout_ms);

inline constexpr std::uint32_t unbounded_read_retire_ms = 1000;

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

/// A socket's packet counters since it was opened.
struct socket_counters {
    std::uint64_t received = 0;   ///< packets the filter passed, dropped ones included
    std::uint64_t dropped = 0;    ///< packets lost because the ring was full
    std::uint64_t delivered = 0;  ///< records copied out of the ring
    std::uint64_t skipped = 0;    ///< packets passed over uncopied (skip_older_than)
};

/// A new AF_PACKET socket joined to no traffic, above the standard streams;
/// -1 when the kernel refuses it (no CAP_NET_RAW).
unique_fd open_packet_socket();

class capture_socket {
  public:
    /// A socket with the configured filter and options, no ring, joined to
    /// no traffic; nullopt when the kernel refuses any step (no right to
    /// capture, a rejected filter program).
    static std::optional<capture_socket> open(const socket_config& config);

    capture_socket(capture_socket&&) noexcept = default;
    capture_socket& operator=(capture_socket&&) noexcept = default;

    int fd() const { return fd_.get(); }

    /// Gives the socket the ring `geometry` with blocks retired after
    /// `retire_ms`, and joins it to the interface's traffic; false, with the
    /// socket as it was, when the kernel refuses (a ring it will not grant or
    /// map, an interface gone).
    bool build(ring_geometry geometry, std::uint32_t retire_ms, int interface_index);
    bool is_built() const { return ring_.data() != nullptr; }

    /// Changes the socket's filter and mode from `current` to those of
    /// `next` (same interface, same ring); false, with nothing changed, when
    /// the kernel refuses. Packets already in the ring stay there.
    bool change_filter(const socket_config& current, const socket_config& next);

    /// True when a block handed over by the kernel holds packets not yet copied.
    bool has_ready_block() const;
    /// Copies the records of ready blocks into `sink`, block after block,
    /// until no ready block is left or the next record does not fit; packets
    /// older than a boundary set by skip_older_than are passed over first.
    /// Blocks used up go back to the kernel.
    void copy_ready(record_sink& sink);
    /// From now on, the ring's packets stamped before `boundary` are passed
    /// over uncopied and counted as skipped, until one that is not is met.
    void skip_older_than(ring_time boundary);
    /// The counters since the socket was opened, with the kernel's (which it
    /// resets as it reports them) read now; nullopt when the kernel gives none.
    std::optional<socket_counters> counters();

  private:
    explicit capture_socket(unique_fd fd) : fd_(std::move(fd)) {}

    unsigned char* block_at(std::uint32_t index) const;
    // Passes over skipped packets of the current block; true when the copy
    // may go on in it.
    bool skip_in_block(unsigned char* block);

    unique_fd fd_;
    unique_mapping ring_;
    ring_geometry geometry_;
    std::uint32_t current_block_ = 0;  ///< the next block to read, in ring order
    bool in_block_ = false;            ///< the current block was handed over and is partly copied
    block_cursor cursor_;              ///< where the copy stands in the current block
    std::optional<ring_time> skip_before_;  ///< packets older than this are passed over
    socket_counters counted_;
};

}  // namespace drivercap::linux_driver
