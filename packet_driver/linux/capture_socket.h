// One AF_PACKET socket with its TPACKET_V3 receive ring, bound to an
// interface and a member of the adapter's fanout group, which hands each
// packet to one member: so that a new socket can take the traffic from an old
// one at one instant, with no packet in both and none in neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
/// whose MTU is `mtu`: blocks large enough for one whole frame of that MTU
/// (from `smallest_whole_frame` to `largest_whole_frame`), at
/// least `minimum_block_size`, doubled while `size` still makes
/// `preferred_block_count` of them, up to `maximum_block_size`; and enough
/// blocks, at least `smallest_block_count`, to hold `size` bytes. See
/// capture_socket.cpp.
ring_geometry ring_geometry_for(int size, int mtu, std::size_t page_size);

inline constexpr std::uint32_t minimum_block_size = 512 * 1024;
inline constexpr std::uint32_t maximum_block_size = 1024 * 1024;
inline constexpr std::uint32_t preferred_block_count = 8;
inline constexpr std::uint32_t smallest_block_count = 8;

/// The retire timeout of a block (tp_retire_blk_tov, milliseconds) for a
/// read timeout that is not negative: the timeout itself when positive, up to
/// `maximum_retire_ms`, and `unbounded_read_retire_ms` for 0. See
/// capture_socket.cpp.
std::uint32_t retire_timeout_for(int read_timeout_ms);

inline constexpr std::uint32_t unbounded_read_retire_ms = 1000;
/// The kernel keeps the retire timeout in 16 bits (tpacket_kbdq_core).
inline constexpr std::uint32_t maximum_retire_ms = 65535;
/// The frames the blocks are sized to hold whole: at least those of an MTU of
/// 65535 (the largest IPv4 packet), whatever the MTU, so that raising it up
/// to there cuts nothing; at most libpcap's largest snapshot length, where
/// the kernel cuts a longer frame to what a block holds.
inline constexpr std::uint32_t smallest_whole_frame = 65535;
inline constexpr std::uint32_t largest_whole_frame = 262144;

/// Everything a capture socket is built from.
struct socket_config {
    int interface_index = 0;
    bool loopback = false;
    receive_mode mode = receive_mode::nothing;
    capture_direction direction = capture_direction::both;  ///< as the caller chose it
    std::vector<sock_filter> program;  ///< the caller's filter program; empty for none
    ring_geometry ring;
    std::uint32_t retire_ms = unbounded_read_retire_ms;  ///< the blocks' retire timeout
    /// A cooked socket on every interface (the "any" adapter, index 0): its
    /// packets start at their network layer, and its filter is
    /// cooked_kernel_program's (any_device.h).
    bool cooked = false;
    int cooked_link_type = 0;  ///< for a cooked socket: its records' header, DLT_LINUX_SLL(2)
    int loopback_index = 0;    ///< for a cooked socket: the loopback interface, 0 for none
};

/// Whether the socket refuses outgoing packets in its filter: on loopback,
/// where each packet would otherwise be seen going out and coming in.
bool refuses_outgoing(const socket_config& config);

/// The direction the socket's filter takes: the caller's, but both on
/// loopback, where each packet is both sent and received and the socket takes
/// it once, as it comes in.
capture_direction filtered_direction(const socket_config& config);

/// True when both configurations build the same socket.
bool same_config(const socket_config& a, const socket_config& b);

/// A socket's packet counters since it was opened.
struct socket_counters {
    std::uint64_t received = 0;  ///< packets the filter passed, dropped ones included
    std::uint64_t dropped = 0;   ///< packets lost because the ring was full
    std::uint64_t taken = 0;     ///< packets taken out of the ring, delivered or discarded

    /// Packets the ring holds, as of the last read of the kernel's counters.
    std::uint64_t held() const {
        const std::uint64_t out = dropped + taken;
        return received > out ? received - out : 0;
    }
};

/// A copy of a ring block that still held packets when its ring was
/// replaced, and where the reads stand in it.
struct held_block {
    std::vector<unsigned char> bytes;
    block_cursor cursor;
};

/// A new AF_PACKET socket joined to no traffic, above the standard streams,
/// raw or `cooked` (SOCK_DGRAM); -1 when the kernel refuses it (no
/// CAP_NET_RAW).
unique_fd open_packet_socket(bool cooked = false);

/// The fanout group of an adapter's sockets.
struct fanout_group {
    std::uint32_t id = 0;  ///< 0 until the first member made it
    int flags = 0;         ///< the group's flags, which every member gives
};

class capture_socket {
  public:
    /// A socket that takes no packet (not bound, so hooked to no traffic),
    /// with a filter that refuses every packet, raw or `cooked`; nullopt
    /// when the kernel refuses it (no right to capture).
    static std::optional<capture_socket> prepare(bool cooked = false);

    capture_socket(capture_socket&&) noexcept = default;
    capture_socket& operator=(capture_socket&&) noexcept = default;

    int fd() const { return fd_.get(); }
    ring_geometry geometry() const { return geometry_; }

    /// Reserves the process's address space for a ring of `ring`, so that a
    /// ring the process could not map is refused before it is built; false,
    /// with the reservation before kept, when it cannot be had.
    bool reserve(ring_geometry ring);
    /// Builds the ring of `config` (its geometry and retire timeout) in the
    /// reserved space and binds the socket to `config`'s interface, still
    /// refusing every packet; false when the kernel refuses a step.
    bool start(const socket_config& config);

    /// Joins `group`, or makes it when its id is 0 (its id and flags are
    /// then written into it); false when the kernel refuses.
    bool join_group(fanout_group& group, bool loopback);
    /// Makes the group hand every packet to the member at index `value`
    /// modulo the number of members; false when the kernel refuses. Once a
    /// program was set, the kernel waits until no packet is on its way to a
    /// member by the old one before it returns.
    bool send_group_to(std::uint32_t value);

    /// Changes the socket's filter and mode from `current` to those of
    /// `next` (same interface); nullopt, with nothing changed, when the
    /// kernel refuses, else whether the caller's program is left to the
    /// driver (valid, but more than the kernel takes: the kernel filter is
    /// then the mode's and the direction's alone). Packets already in the
    /// ring stay there. With `from_refuse_all` the socket's filter is the
    /// refusal of prepare().
    std::optional<bool> change_filter(const socket_config& current, const socket_config& next,
                                      bool from_refuse_all = false);

    /// Gives the promiscuous membership up: for a socket that takes no more
    /// packets.
    void leave_promiscuous(int interface_index);

    /// True when a block handed over by the kernel holds packets not yet copied.
    bool has_ready_block() const;
    /// Copies the records of ready blocks into `sink`, block after block,
    /// each judged by `judge`, until no ready block is left (true) or the
    /// next record does not fit (false). Blocks used up go back to the kernel.
    bool copy_ready(record_sink& sink, record_judge& judge, std::uint32_t most_blocks = UINT32_MAX);
    /// What a receive may lend (lend_records): the records of the first
    /// ready block, from where the reads stand, in place; the block's last
    /// frame is always copied, so the block goes back to the kernel once all
    /// of it was read. `lent` when `run` holds records; `copy` when the next
    /// frame must be copied (copy_ready with `most_blocks` 1 then takes the
    /// rest of the block); `none` when no block is ready.
    enum class lend_result { lent, copy, none };
    lend_result lend_ready(record_sink& sink, lent_run& run, record_judge& judge);
    /// What a receive may visit (visit_block): the records of the first
    /// ready block, from where the reads stand, each handed to `visit`;
    /// blocks whose every packet was judged away are given back on the way.
    /// `visited` when `*visited` records were; `copy` when, nothing visited,
    /// the next frame must be copied (copy_ready with `most_blocks` 1);
    /// `none` when no block is ready; `changed` when `*changes` moved during
    /// a visit, after which the socket may not be touched by this call's
    /// caller (it may be another one).
    enum class visit_result { visited, copy, none, changed };
    visit_result visit_ready(record_sink& sink, record_visitor visit, void* context,
                             record_judge& judge, const std::uint64_t* changes,
                             std::uint32_t* visited);
    /// As copy_ready, after taking the block the kernel is filling as though
    /// it were handed over (a block the reads took before is never taken
    /// again): only for a socket that takes no more packets (its interface is
    /// gone).
    bool copy_unretired(record_sink& sink, record_judge& judge);
    /// Copies every block that holds packets not yet taken, the one the
    /// kernel was filling included, to the end of `backlog`, in the order
    /// the reads take them: only for a socket that takes no more packets.
    void move_held(std::deque<held_block>& backlog);
    /// Copies the blocks the kernel handed over, whole, to the end of
    /// `backlog` while they fit in `room` bytes, and gives them back to the
    /// kernel: for a socket that still takes packets, whose ring must not fill
    /// while its reader waits for the kernel. The bytes copied.
    std::size_t move_ready(std::deque<held_block>& backlog, std::size_t room);
    std::size_t ring_bytes() const {
        return std::size_t{geometry_.block_size} * geometry_.block_count;
    }
    /// The counters since the socket was opened, with the kernel's (which it
    /// resets as it reports them) read now; nullopt when the kernel gives none.
    std::optional<socket_counters> counters();
    /// The counters as last read.
    const socket_counters& counted() const { return counted_; }

  private:
    explicit capture_socket(unique_fd fd) : fd_(std::move(fd)) {}

    unsigned char* block_at(std::uint32_t index) const;
    /// Opens the block the kernel is filling as though it were handed over,
    /// when it holds packets the reads did not take before.
    void open_unretired();
    /// Makes the current block the one the reads take from, when the kernel
    /// handed it over (or the reads are in it already); false when not.
    bool open_ready_block();
    /// Gives the current block back to the kernel, and moves on to the next.
    void end_block();

    unique_fd fd_;
    unique_mapping reserved_;  ///< address space for the ring, until it is built
    unique_mapping ring_;
    ring_geometry geometry_;
    std::uint32_t current_block_ = 0;  ///< the next block to read, in ring order
    bool in_block_ = false;            ///< the current block was handed over and is partly copied
    block_cursor cursor_;              ///< where the copy stands in the current block
    std::uint64_t last_number_ = 0;    ///< the kernel's number of the last block taken
    socket_counters counted_;
};

}  // namespace drivercap::linux_driver
