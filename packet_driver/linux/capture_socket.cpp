// Building a capture socket, changing its filter, and reading its ring.
#include "packet_driver/linux/capture_socket.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>

namespace drivercap::linux_driver {
namespace {

// The kernel places a frame's packet behind the block descriptor, the frame
// header with its sockaddr_ll, and room for the link-layer header
// (tpacket_rcv); this bounds all of it for the link layers met here.
constexpr std::size_t frame_overhead = 256;

bool set_option(int fd, int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(fd, level, name, value, length) == 0;
}

// The kernel checks the program as it attaches it (sk_attach_filter) and
// rejects a malformed one, or one longer than BPF_MAXINSNS, with EINVAL; the
// socket then keeps the program it had.
bool attach_filter(int fd, receive_mode mode, const std::vector<sock_filter>& user) {
    std::vector<sock_filter> program = kernel_program(mode, user);
    if (program.size() > USHRT_MAX) return false;
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return set_option(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
}

// Loopback hands every packet to packet sockets twice, going out and coming
// in; dropping the outgoing copy delivers it once. Outside the promiscuous
// mode an outgoing packet is never wanted, and the kernel then need not clone
// it for this socket at all.
bool ignores_outgoing(const socket_config& config) {
    return config.loopback || config.mode != receive_mode::promiscuous;
}

bool set_ignore_outgoing(int fd, bool ignore) {
    const int value = ignore ? 1 : 0;
    return set_option(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &value, sizeof value);
}

// The promiscuous membership belongs to the socket, and the kernel counts it
// on the interface: dropping it, or closing the socket (packet_release
// flushes the list), takes it back.
bool set_promiscuous(int fd, int interface_index, bool promiscuous) {
    packet_mreq membership{};
    membership.mr_ifindex = interface_index;
    membership.mr_type = PACKET_MR_PROMISC;
    return set_option(fd, SOL_PACKET, promiscuous ? PACKET_ADD_MEMBERSHIP : PACKET_DROP_MEMBERSHIP,
                      &membership, sizeof membership);
}

bool same_program(const std::vector<sock_filter>& a, const std::vector<sock_filter>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const sock_filter& x, const sock_filter& y) {
                          return x.code == y.code && x.jt == y.jt && x.jf == y.jf && x.k == y.k;
                      });
}

// The block's owner: the kernel hands a block over by setting TP_STATUS_USER
// after writing it, and takes it back when the reader stores TP_STATUS_KERNEL.
std::uint32_t* status_of(unsigned char* block) {
    return &reinterpret_cast<tpacket_block_desc*>(block)->hdr.bh1.block_status;
}

bool is_handed_over(unsigned char* block) {
    return (__atomic_load_n(status_of(block), __ATOMIC_ACQUIRE) & TP_STATUS_USER) != 0;
}

void give_back(unsigned char* block) {
    __atomic_store_n(status_of(block), TP_STATUS_KERNEL, __ATOMIC_RELEASE);
}

}  // namespace

// The ring holds the driver's buffer in packet bytes, and a block goes to the
// reader when it is full or when it has held packets for its retire timeout.
//
// Blocks: the smallest power of two of pages, at least 64 KiB, that holds one
// frame of the interface's MTU whole (tpacket_rcv cuts a frame longer than a
// block); then doubled while the buffer still makes 8 blocks of the doubled
// size, up to 1 MiB, since each block handed over costs the reader one
// wake-up (at 1400 bytes a 64 KiB block holds about 42 frames, a 1 MiB one
// about 690); and as many blocks as hold the buffer, at least two, so that
// the kernel fills one while the reader copies another. The default 512000
// bytes make 8 blocks of 64 KiB at an MTU of 1500, and 4 of 128 KiB on
// loopback (MTU 65536: a frame needs 65536 + 256 bytes); 2 MiB at 1500 make
// 8 of 256 KiB.
//
// Retire timeout: the read timeout (as libpcap takes the handle's timeout), so
// that a waiting read sees its packets within about one timeout; at low rates
// each block then stands for at least one timeout of traffic, and the ring for
// blocks x timeout of it: 4 blocks on loopback with the usual 1000 ms hold
// about 4 s, where the kernel's default of 8 ms held 32 ms, so that a reader
// stopped for 2 s at 100 packets/s lost 195 of 200. The kernel's timer ticks
// every timeout and retires the block then if it holds packets, so at low
// rates a packet waits at most one timeout (measured on Linux 6.18; older
// kernels retire only a block that was already current at the tick before,
// up to two); at high rates blocks fill long before. A read timeout of 0
// (wait until data arrives) bounds nothing and takes 1000 ms, tcpdump's read
// timeout; a negative one (never wait) keeps the ring of the timeout set
// before it (PacketSetReadTimeout), as a non-blocking libpcap handle keeps
// its timeout.
ring_geometry ring_geometry_for(int size, int mtu, std::size_t page_size) {
    const std::size_t frame = static_cast<std::size_t>(std::max(mtu, 0)) + frame_overhead;
    std::size_t block = std::max<std::size_t>(page_size, minimum_block_size);
    while (block < frame) block *= 2;
    const std::size_t wanted = static_cast<std::size_t>(std::max(size, 1));
    while (block < maximum_block_size && wanted / (2 * block) >= preferred_block_count) block *= 2;
    const std::size_t count = std::max<std::size_t>((wanted + block - 1) / block, 2);
    return {static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(count)};
}

std::uint32_t retire_timeout_for(int read_timeout_ms) {
    return read_timeout_ms > 0 ? static_cast<std::uint32_t>(read_timeout_ms)
                               : unbounded_read_retire_ms;
}

bool same_config(const socket_config& a, const socket_config& b) {
    return a.interface_index == b.interface_index && a.loopback == b.loopback && a.mode == b.mode &&
           a.ring == b.ring && same_program(a.program, b.program);
}

unique_fd open_packet_socket() {
    // Protocol 0: the kernel hooks the socket to no traffic until bind()
    // (packet_create registers its hook only for a non-zero protocol), so
    // nothing reaches it before the filter, the options and the ring are set.
    return above_standard_streams(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
}

std::optional<capture_socket> capture_socket::open(const socket_config& config) {
    unique_fd fd = open_packet_socket();
    if (!fd.is_open()) return std::nullopt;
    const int version = TPACKET_V3;
    if (!set_option(fd.get(), SOL_PACKET, PACKET_VERSION, &version, sizeof version) ||
        !attach_filter(fd.get(), config.mode, config.program) ||
        (ignores_outgoing(config) && !set_ignore_outgoing(fd.get(), true)) ||
        (config.mode == receive_mode::promiscuous &&
         !set_promiscuous(fd.get(), config.interface_index, true))) {
        return std::nullopt;
    }
    return capture_socket(std::move(fd));
}

bool capture_socket::build(ring_geometry geometry, std::uint32_t retire_ms, int interface_index) {
    // One frame per block as far as the kernel's frame count goes: TPACKET_V3
    // packs packets of any size into a block, and tp_frame_size only has to
    // be valid.
    tpacket_req3 request{};
    request.tp_block_size = geometry.block_size;
    request.tp_block_nr = geometry.block_count;
    request.tp_frame_size = geometry.block_size;
    request.tp_frame_nr = geometry.block_count;
    request.tp_retire_blk_tov = retire_ms;
    const int fd = fd_.get();
    if (!set_option(fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request)) return false;
    const std::size_t ring_size =
        static_cast<std::size_t>(geometry.block_size) * geometry.block_count;
    void* base = ::mmap(nullptr, ring_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    unique_mapping ring(base == MAP_FAILED ? nullptr : base, ring_size);

    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = interface_index;
    if (ring.data() == nullptr ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ring.reset();
        // A request of no blocks frees an unmapped ring (packet_set_ring), so
        // that a later build may ask again.
        const tpacket_req3 none{};
        set_option(fd, SOL_PACKET, PACKET_RX_RING, &none, sizeof none);
        return false;
    }
    ring_ = std::move(ring);
    geometry_ = geometry;
    return true;
}

bool capture_socket::change_filter(const socket_config& current, const socket_config& next) {
    const int fd = fd_.get();
    if (!attach_filter(fd, next.mode, next.program)) return false;
    const bool was_promiscuous = current.mode == receive_mode::promiscuous;
    const bool promiscuous = next.mode == receive_mode::promiscuous;
    if (promiscuous != was_promiscuous && !set_promiscuous(fd, next.interface_index, promiscuous)) {
        attach_filter(fd, current.mode, current.program);  // back to where it was
        return false;
    }
    // Cannot fail for a socket that took the option at open.
    set_ignore_outgoing(fd, ignores_outgoing(next));
    return true;
}

unsigned char* capture_socket::block_at(std::uint32_t index) const {
    return ring_.data() + static_cast<std::size_t>(index) * geometry_.block_size;
}

bool capture_socket::has_ready_block() const {
    return is_built() && (in_block_ || is_handed_over(block_at(current_block_)));
}

void capture_socket::skip_older_than(ring_time boundary) { skip_before_ = boundary; }

bool capture_socket::skip_in_block(unsigned char* block) {
    if (!skip_before_) return true;
    const skip_result result = skip_older(block, geometry_.block_size, cursor_, *skip_before_);
    counted_.skipped += result.skipped;
    if (result.reached) skip_before_.reset();
    return result.reached;
}

void capture_socket::copy_ready(record_sink& sink) {
    if (!is_built()) return;
    for (std::uint32_t visited = 0; visited <= geometry_.block_count; ++visited) {
        unsigned char* block = block_at(current_block_);
        if (!in_block_) {
            if (!is_handed_over(block)) return;
            cursor_ = first_packet(block, geometry_.block_size);
            in_block_ = true;
        }
        if (skip_in_block(block)) {
            // The sink's count, not the cursor, says what was delivered: a
            // frame outside its block ends the block uncopied.
            const std::uint64_t records_before = sink.records;
            const bool done = copy_records(block, geometry_.block_size, cursor_, sink);
            counted_.delivered += sink.records - records_before;
            if (!done) return;
        }
        give_back(block);
        in_block_ = false;
        current_block_ = (current_block_ + 1) % geometry_.block_count;
    }
}

std::optional<socket_counters> capture_socket::counters() {
    // For TPACKET_V3 the kernel reports tp_packets with the drops added in,
    // and zeroes both counters as it reads them (packet_getsockopt).
    tpacket_stats_v3 stats{};
    socklen_t length = sizeof stats;
    if (::getsockopt(fd_.get(), SOL_PACKET, PACKET_STATISTICS, &stats, &length) != 0) {
        return std::nullopt;
    }
    counted_.received += stats.tp_packets;
    counted_.dropped += stats.tp_drops;
    return counted_;
}

}  // namespace drivercap::linux_driver
