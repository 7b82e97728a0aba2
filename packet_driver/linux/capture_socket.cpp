// Building a capture socket, changing its filter, and reading its ring.
#include "packet_driver/linux/capture_socket.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>

#include "packet_driver/linux/any_device.h"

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
// rejects a malformed one, one longer than BPF_MAXINSNS (EINVAL) or one
// beyond the socket's option memory (ENOMEM); the socket then keeps the
// program it had.
bool attach_program(int fd, std::vector<sock_filter> program) {
    if (program.size() > USHRT_MAX) return false;
    // Zeroed whole, padding included: the kernel is handed every byte.
    sock_fprog filter{};
    filter.len = static_cast<unsigned short>(program.size());
    filter.filter = program.data();
    return set_option(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
}

// The settings' filter on the socket: the mode's and the direction's tests
// and the caller's program, all in the kernel; or, for a valid program the
// kernel will not take, the tests alone, the program left to the driver
// (true). nullopt when the kernel refuses both.
std::optional<bool> attach_filter(int fd, const socket_config& config) {
    // A cooked socket's kernel filter is the program's form for it, or the
    // tests alone; its judge runs the program on every record anyway.
    if (config.cooked) {
        if (attach_program(fd, cooked_kernel_program(config))) return false;
        return std::nullopt;
    }
    const auto program_for = [&](const std::vector<sock_filter>& user) {
        return kernel_program(config.mode, refuses_outgoing(config), filtered_direction(config),
                              user);
    };
    if (attach_program(fd, program_for(config.program))) return false;
    // A valid program the kernel will not take is judged in user space, as
    // libpcap does.
    if (!is_valid_program(config.program) || !attach_program(fd, program_for({}))) {
        return std::nullopt;
    }
    return true;
}

bool attach_refusal(int fd) {
    return attach_program(
        fd, kernel_program(receive_mode::nothing, false, capture_direction::both, {}));
}

// The kernel hands a group's packets to no socket's own options: the group
// ignores outgoing packets only by its own flag, which spares the kernel
// their copies; where the kernel refuses the flag the socket's filter
// refuses them all the same.
constexpr int fanout_ignore_outgoing = 0x4000;

bool set_fanout(int fd, std::uint32_t id, int flags) {
    const int value = static_cast<int>(id) | ((PACKET_FANOUT_CBPF | flags) << 16);
    return set_option(fd, SOL_PACKET, PACKET_FANOUT, &value, sizeof value);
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

// The kernel's packet count of a block, which it raises with each packet it
// writes into the block it is filling (prb_fill_curr_block).
std::uint32_t packets_in(unsigned char* block) {
    return __atomic_load_n(&reinterpret_cast<tpacket_block_desc*>(block)->hdr.bh1.num_pkts,
                           __ATOMIC_ACQUIRE);
}

// The block's number: the kernel numbers each block as it opens it, from 1
// (prb_open_block), so a block it has not opened since the reads took it
// bears the number it had then.
std::uint64_t number_of(unsigned char* block) {
    return __atomic_load_n(&reinterpret_cast<tpacket_block_desc*>(block)->hdr.bh1.seq_num,
                           __ATOMIC_ACQUIRE);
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

// The ring holds at least the driver's buffer in packet bytes, and a block
// goes to the reader when it is full or when it has held packets for its
// retire timeout.
//
// Blocks: the smallest power of two of pages that holds one frame of the
// interface's MTU whole (tpacket_rcv cuts a frame longer than a block), but
// sized for a frame of at least 65535 bytes, so that an MTU raised during the
// capture up to there (or a frame the kernel merged past the MTU) cuts
// nothing, and at most 262144, libpcap's largest snapshot length (an MTU of
// 2^31 would otherwise double the block past 32 bits); a larger MTU takes
// larger blocks at the next receive (follow_mtu). At least 512 KiB, twice
// libpcap's block, at any MTU, since each block handed over costs the reader
// one wake-up, some 20-35 us of its CPU here: on a veth, 128 KiB blocks cost
// the receiver about 1.5 times what 256 KiB ones cost per packet, and 256 KiB
// ones about 1.5 times what 512 KiB ones cost (at 64 and at 1400 bytes, half
// the wake-ups; at 1400 bytes a 512 KiB block holds about 350 frames). Then
// doubled while the buffer still makes 8 blocks of the doubled size, up to 1
// MiB; and as many blocks as hold the buffer, at least eight: at low rates
// each block stands for one retire timeout of traffic, so that eight hold a
// stopped reader's 8 s at the usual 1000 ms, as libpcap's eight blocks of its
// default 2 MiB do, and under load the ring holds more than libpcap's while
// the reader is away (with four blocks of 256 KiB, four senders of
// 1400-byte datagrams on a veth made the ring drop three times what
// libpcap's did). The default 512000 bytes thus make 8 blocks of 512 KiB, a
// ring of 4 MiB, at any MTU up to 262144, as 2 MiB and 4 MiB do.
//
// Retire timeout: the read timeout (as libpcap takes the handle's timeout), so
// that a waiting read sees its packets within about one timeout; at low rates
// each block then stands for at least one timeout of traffic, and the ring for
// blocks x timeout of it: the default 8 blocks with the usual 1000 ms hold
// about 8 s, where the kernel's default of 8 ms held 64 ms (with four blocks,
// a reader stopped for 2 s at 100 packets/s lost 195 of 200). The kernel's
// timer ticks every timeout and retires the block then if it holds packets, so at low
// rates a packet waits at most one timeout (measured on Linux 6.18; older
// kernels retire only a block that was already current at the tick before,
// up to two); at high rates blocks fill long before. The kernel keeps the
// timeout in 16 bits, so one of 65536 ms or more is held at 65535 (65536
// would become 0, a block per packet). A read timeout of 0
// (wait until data arrives) bounds nothing and takes 1000 ms, tcpdump's read
// timeout; a negative one (never wait) keeps the ring of the timeout set
// before it (PacketSetReadTimeout), as a non-blocking libpcap handle keeps
// its timeout.
ring_geometry ring_geometry_for(int size, int mtu, std::size_t page_size) {
    const std::size_t frame =
        std::clamp(static_cast<std::size_t>(std::max(mtu, 0)), std::size_t{smallest_whole_frame},
                   std::size_t{largest_whole_frame}) +
        frame_overhead;
    std::size_t block = std::max<std::size_t>(page_size, minimum_block_size);
    while (block < frame) block *= 2;
    const std::size_t wanted = static_cast<std::size_t>(std::max(size, 1));
    while (block < maximum_block_size && wanted / (2 * block) >= preferred_block_count) block *= 2;
    const std::size_t count =
        std::max<std::size_t>((wanted + block - 1) / block, smallest_block_count);
    return {static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(count)};
}

std::uint32_t retire_timeout_for(int read_timeout_ms) {
    if (read_timeout_ms <= 0) return unbounded_read_retire_ms;
    return std::min(static_cast<std::uint32_t>(read_timeout_ms), maximum_retire_ms);
}

bool same_config(const socket_config& a, const socket_config& b) {
    return a.interface_index == b.interface_index && a.loopback == b.loopback && a.mode == b.mode &&
           a.direction == b.direction && a.ring == b.ring && a.retire_ms == b.retire_ms &&
           a.cooked_link_type == b.cooked_link_type && same_program(a.program, b.program);
}

bool refuses_outgoing(const socket_config& config) { return config.loopback; }

capture_direction filtered_direction(const socket_config& config) {
    return config.loopback ? capture_direction::both : config.direction;
}

unique_fd open_packet_socket(bool cooked) {
    // Protocol 0: the kernel hooks the socket to no traffic until bind()
    // (packet_create registers its hook only for a non-zero protocol), so
    // nothing reaches it before the filter, the options and the ring are set.
    return above_standard_streams(
        ::socket(AF_PACKET, (cooked ? SOCK_DGRAM : SOCK_RAW) | SOCK_CLOEXEC, 0));
}

std::optional<capture_socket> capture_socket::prepare(bool cooked) {
    unique_fd fd = open_packet_socket(cooked);
    if (!fd.is_open()) return std::nullopt;
    const int version = TPACKET_V3;
    if (!set_option(fd.get(), SOL_PACKET, PACKET_VERSION, &version, sizeof version) ||
        !attach_refusal(fd.get())) {
        return std::nullopt;
    }
    return capture_socket(std::move(fd));
}

bool capture_socket::reserve(ring_geometry ring) {
    const std::size_t size = std::size_t{ring.block_size} * ring.block_count;
    if (reserved_.data() != nullptr && reserved_.size() == size) return true;
    // An anonymous mapping no page of which is ever touched: it costs the
    // process address space alone, which is what the ring's mapping needs.
    void* base =
        ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return false;
    reserved_ = unique_mapping(base, size);
    return true;
}

bool capture_socket::start(const socket_config& config) {
    const ring_geometry geometry = config.ring;
    if (!reserve(geometry)) return false;
    // One frame per block as far as the kernel's frame count goes: TPACKET_V3
    // packs packets of any size into a block, and tp_frame_size only has to
    // be valid.
    tpacket_req3 request{};
    request.tp_block_size = geometry.block_size;
    request.tp_block_nr = geometry.block_count;
    request.tp_frame_size = geometry.block_size;
    request.tp_frame_nr = geometry.block_count;
    request.tp_retire_blk_tov = config.retire_ms;
    if (!set_option(fd_.get(), SOL_PACKET, PACKET_RX_RING, &request, sizeof request)) return false;
    const std::size_t ring_size = reserved_.size();
    void* base = ::mmap(reserved_.data(), ring_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                        fd_.get(), 0);
    if (base == MAP_FAILED) return false;
    // The ring took the reserved range's place.
    reserved_.release();
    ring_ = unique_mapping(base, ring_size);
    geometry_ = geometry;

    // The socket was hooked to no traffic, so the bind waits for nobody.
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = config.interface_index;
    return ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool capture_socket::join_group(fanout_group& group, bool loopback) {
    const int fd = fd_.get();
    if (group.id != 0) return set_fanout(fd, group.id, group.flags);
    // A group of an id the kernel chose, which no other program can join by
    // chance. The flags are the group's: every member gives the same, but
    // for the choice of id, which is the first member's alone.
    group.flags = fanout_ignore_outgoing;
    if (!loopback || !set_fanout(fd, 0, PACKET_FANOUT_FLAG_UNIQUEID | group.flags)) {
        group.flags = 0;
        if (!set_fanout(fd, 0, PACKET_FANOUT_FLAG_UNIQUEID)) return false;
    }
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_PACKET, PACKET_FANOUT, &value, &length) != 0) return false;
    group.id = static_cast<std::uint32_t>(value) & 0xFFFF;
    return true;
}

bool capture_socket::send_group_to(std::uint32_t value) {
    sock_filter program[] = {{BPF_RET | BPF_K, 0, 0, value}};
    sock_fprog choice{};  // zeroed whole, as attach_program's
    choice.len = 1;
    choice.filter = program;
    return set_option(fd_.get(), SOL_PACKET, PACKET_FANOUT_DATA, &choice, sizeof choice);
}

std::optional<bool> capture_socket::change_filter(const socket_config& current,
                                                  const socket_config& next, bool from_refuse_all) {
    const int fd = fd_.get();
    const std::optional<bool> in_user_space = attach_filter(fd, next);
    if (!in_user_space) return std::nullopt;
    const bool was_promiscuous = !from_refuse_all && current.mode == receive_mode::promiscuous;
    const bool promiscuous = next.mode == receive_mode::promiscuous;
    if (promiscuous != was_promiscuous && !set_promiscuous(fd, next.interface_index, promiscuous)) {
        // back to where it was
        if (from_refuse_all) {
            attach_refusal(fd);
        } else {
            attach_filter(fd, current);
        }
        return std::nullopt;
    }
    return in_user_space;
}

void capture_socket::leave_promiscuous(int interface_index) {
    set_promiscuous(fd_.get(), interface_index, false);
}

unsigned char* capture_socket::block_at(std::uint32_t index) const {
    return ring_.data() + static_cast<std::size_t>(index) * geometry_.block_size;
}

bool capture_socket::has_ready_block() const {
    return in_block_ || is_handed_over(block_at(current_block_));
}

bool capture_socket::open_ready_block() {
    if (in_block_) return true;
    unsigned char* block = block_at(current_block_);
    if (!is_handed_over(block)) return false;
    cursor_ = first_packet(block, geometry_.block_size);
    in_block_ = true;
    last_number_ = number_of(block);
    return true;
}

void capture_socket::end_block() {
    give_back(block_at(current_block_));
    in_block_ = false;
    current_block_ = (current_block_ + 1) % geometry_.block_count;
}

capture_socket::lend_result capture_socket::lend_ready(record_sink& sink, lent_run& run,
                                                       record_judge& judge) {
    // Blocks whose every packet was judged away are given back as they come.
    for (std::uint32_t visited = 0; visited <= geometry_.block_count; ++visited) {
        if (!open_ready_block()) return lend_result::none;
        const std::uint64_t before = sink.records + sink.discarded;
        const bool done = lend_records(block_at(current_block_), geometry_.block_size, cursor_,
                                       sink, run, &judge);
        counted_.taken += sink.records + sink.discarded - before;
        if (run.length > 0) return lend_result::lent;
        if (!done) return lend_result::copy;
        end_block();
    }
    return lend_result::none;
}

capture_socket::visit_result capture_socket::visit_ready(record_sink& sink, record_visitor visit,
                                                         void* context, record_judge& judge,
                                                         const std::uint64_t* changes,
                                                         std::uint32_t* visited) {
    for (std::uint32_t blocks = 0; blocks <= geometry_.block_count; ++blocks) {
        if (!open_ready_block()) return visit_result::none;
        const std::uint64_t before = sink.records;
        const visit_end end = visit_block(block_at(current_block_), geometry_.block_size, cursor_,
                                          counted_.taken, sink, visit, context, &judge, changes);
        *visited = static_cast<std::uint32_t>(sink.records - before);
        if (end == visit_end::changed) return visit_result::changed;
        // The block's last packet was visited: the kernel may have it back.
        if (end == visit_end::used_up) end_block();
        if (*visited > 0) return visit_result::visited;
        if (end == visit_end::must_copy) return visit_result::copy;
    }
    return visit_result::none;
}

bool capture_socket::copy_ready(record_sink& sink, record_judge& judge, std::uint32_t most_blocks) {
    const std::uint32_t blocks = std::min(most_blocks, geometry_.block_count + 1);
    for (std::uint32_t visited = 0; visited < blocks; ++visited) {
        if (!open_ready_block()) return true;
        // The sink's counts, not the cursor, say what was taken: a frame
        // outside its block ends the block uncopied.
        const std::uint64_t before = sink.records + sink.discarded;
        const bool done =
            copy_records(block_at(current_block_), geometry_.block_size, cursor_, sink, &judge);
        counted_.taken += sink.records + sink.discarded - before;
        if (!done) return false;
        end_block();
    }
    return true;
}

void capture_socket::open_unretired() {
    // Only a block the kernel opened after the last one taken: the others,
    // read before, keep their packet counts (the kernel zeroes a count only
    // as it opens the block), and once the socket takes no more packets it
    // opens none.
    unsigned char* block = block_at(current_block_);
    if (!in_block_ && !is_handed_over(block) && packets_in(block) != 0 &&
        number_of(block) > last_number_) {
        cursor_ = first_packet(block, geometry_.block_size);
        in_block_ = true;
        last_number_ = number_of(block);
    }
}

bool capture_socket::copy_unretired(record_sink& sink, record_judge& judge) {
    open_unretired();
    return copy_ready(sink, judge);
}

void capture_socket::move_held(std::deque<held_block>& backlog) {
    if (ring_.data() == nullptr) return;
    for (std::uint32_t visited = 0; visited < geometry_.block_count; ++visited) {
        unsigned char* block = block_at(current_block_);
        if (!in_block_) {
            open_unretired();
            if (!in_block_) {
                if (!is_handed_over(block)) return;
                cursor_ = first_packet(block, geometry_.block_size);
                last_number_ = number_of(block);
            }
        }
        if (cursor_.packets_left > 0) {
            backlog.push_back({{block, block + geometry_.block_size}, cursor_});
            counted_.taken += cursor_.packets_left;
        }
        in_block_ = false;
        cursor_ = {};
        current_block_ = (current_block_ + 1) % geometry_.block_count;
    }
}

std::size_t capture_socket::move_ready(std::deque<held_block>& backlog, std::size_t room) {
    if (ring_.data() == nullptr) return 0;
    std::size_t moved = 0;
    for (std::uint32_t visited = 0; visited < geometry_.block_count; ++visited) {
        if (room - moved < geometry_.block_size) break;
        unsigned char* block = block_at(current_block_);
        if (!in_block_) {
            if (!is_handed_over(block)) break;
            cursor_ = first_packet(block, geometry_.block_size);
            last_number_ = number_of(block);
        }
        if (cursor_.packets_left > 0) {
            // The copy is made before anything changes: a copy refused for
            // want of memory leaves the block where it was.
            backlog.push_back({{block, block + geometry_.block_size}, cursor_});
            counted_.taken += cursor_.packets_left;
            moved += geometry_.block_size;
        }
        give_back(block);
        in_block_ = false;
        cursor_ = {};
        current_block_ = (current_block_ + 1) % geometry_.block_count;
    }
    return moved;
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
