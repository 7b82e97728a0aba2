// The adapter operations of the Linux driver: open and close, receive mode,
// direction, buffer, filter program, read timeout and counters.
//
// The open builds the ring (of the default buffer) and binds the socket, so
// the capture starts there; the socket refuses every packet until
// PacketSetHwFilter chooses a mode. From then on every packet the settings
// accept is kept for the reads, up to the ring, and counted as dropped
// beyond it, whatever the order of the changes and the reads:
//
// - A new filter, mode or direction is set in place (the kernel swaps the
//   filter atomically), and the packets the sockets hold, which the old
//   settings let in, are judged again as the reads take them (judge.cpp).
// - A new ring (buffer size, retire timeout, an MTU that outgrew the blocks)
//   needs a new socket. Every socket of the adapter is a member of one
//   fanout group, whose classic BPF program picks the member each packet
//   goes to: the new socket joins refusing everything and receiving nothing,
//   takes the settings, and one change of the group's program hands it the
//   traffic, so that no packet is in both sockets and none in neither. The
//   old socket stays until the reads have taken what it holds.
#include <linux/filter.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "packet_driver/linux/adapter.h"
#include "packet_driver/linux/any_device.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace linux_driver {

namespace {

std::size_t newest_index(const ADAPTER& adapter) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < adapter.members.size(); ++i) {
        if (adapter.members[i].generation > adapter.members[best].generation) best = i;
    }
    return best;
}

std::size_t oldest_index(const ADAPTER& adapter) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < adapter.members.size(); ++i) {
        if (adapter.members[i].generation < adapter.members[best].generation) best = i;
    }
    return best;
}

// The group's program returns a value the kernel takes modulo the number of
// members. When one of `count` members leaves, the newest moves from index
// `now` to `after`: a value that names it before and after (count and
// count - 1 share no factor, so one below count * (count - 1) exists) keeps
// every packet going to it while the kernel moves it.
std::uint32_t choice_for(std::uint32_t count, std::uint32_t now, std::uint32_t after) {
    std::uint32_t value = now;
    while (value % (count - 1) != after) value += count;
    return value;
}

// The read event shows the oldest socket alone, which the reads take from.
void show_oldest(ADAPTER& adapter) {
    const std::size_t first = oldest_index(adapter);
    for (std::size_t i = 0; i < adapter.members.size(); ++i) {
        adapter.events.show(adapter.members[i].socket.fd(), i == first);
    }
}

void close_member(ADAPTER& adapter, std::size_t index) {
    const auto count = static_cast<std::uint32_t>(adapter.members.size());
    const auto live = static_cast<std::uint32_t>(newest_index(adapter));
    const std::uint32_t last = count - 1;
    const std::uint32_t after = live == last ? static_cast<std::uint32_t>(index) : live;
    adapter.members[live].socket.send_group_to(choice_for(count, live, after));
    capture_socket& leaving = adapter.members[index].socket;
    const socket_counters counted = leaving.counters().value_or(leaving.counted());
    adapter.closed_received += counted.received;
    // What it held and nobody read is lost.
    adapter.closed_dropped += counted.dropped + counted.held();
    if (index != last) adapter.members[index] = std::move(adapter.members[last]);
    adapter.members.pop_back();
    show_oldest(adapter);
}

// The kernel's drops of every socket the adapter had, as of the last read.
std::uint64_t all_drops(const ADAPTER& adapter) {
    std::uint64_t dropped = adapter.closed_dropped;
    for (const group_member& member : adapter.members) dropped += member.socket.counted().dropped;
    return dropped;
}

bool change_in_place(ADAPTER& adapter, socket_config next) {
    if (!newest(adapter).socket.change_filter(adapter.config, next)) return false;
    // Read just after the swap: what the sockets hold now was let in by the
    // old settings, but for packets the kernel counts after this read.
    std::uint64_t held = 0;
    for (group_member& member : adapter.members) {
        if (const auto counted = member.socket.counters()) held += counted->held();
    }
    const std::uint64_t dropped = all_drops(adapter);
    adapter.judge.set_settings(next.mode, refuses_outgoing(next), filtered_direction(next),
                               next.program);
    adapter.judge.rejudge(
        held, dropped - adapter.drops_at_change,
        static_cast<std::uint64_t>(std::max(::sysconf(_SC_NPROCESSORS_CONF), 1L)));
    adapter.drops_at_change = dropped;
    adapter.config = std::move(next);
    return true;
}

bool hand_over(ADAPTER& adapter, socket_config next) {
    std::optional<capture_socket> fresh = capture_socket::open(next, true);
    // The read event watches the new socket before it takes the traffic.
    if (!fresh || !adapter.events.follow(fresh->fd())) return false;
    const auto count = static_cast<std::uint32_t>(adapter.members.size());
    const std::size_t live_index = newest_index(adapter);
    group_member& live = adapter.members[live_index];
    // The new socket joins as member `count`; until the last step every
    // packet still goes to the one that takes the traffic now.
    if (!live.socket.send_group_to(static_cast<std::uint32_t>(live_index)) ||
        !fresh->join_group(adapter.group, next.loopback) ||
        !fresh->change_filter(adapter.config, next, true) || !live.socket.send_group_to(count)) {
        // The new socket leaves the group as it closes, from its last place:
        // no other member moves.
        return false;
    }
    // The interface counts each socket's promiscuous membership: the old
    // socket's goes now. The kernel hands its last block over within two of
    // its retire timeouts.
    if (adapter.config.mode == receive_mode::promiscuous) {
        live.socket.leave_promiscuous(adapter.config.interface_index);
    }
    live.drain_by = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(2 * std::uint64_t{adapter.config.retire_ms} + 1000);
    adapter.members.push_back({std::move(*fresh), ++adapter.generations, {}});
    adapter.config = std::move(next);
    while (close_drained(adapter)) {
    }
    show_oldest(adapter);
    return true;
}

}  // namespace

group_member& newest(ADAPTER& adapter) { return adapter.members[newest_index(adapter)]; }

const group_member& newest(const ADAPTER& adapter) {
    return adapter.members[newest_index(adapter)];
}

group_member& oldest(ADAPTER& adapter) { return adapter.members[oldest_index(adapter)]; }

void follow_relink(ADAPTER& adapter) {
    if (adapter.members.size() < 2) {
        adapter.went_down = false;
        return;
    }
    const std::size_t first = oldest_index(adapter);
    for (std::size_t i = 0; i < adapter.members.size(); ++i) {
        // Reading SO_ERROR takes the report; the oldest's is left to the
        // receive's wait, which learns a deletion from it.
        if (i == first) continue;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(adapter.members[i].socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) ==
                0 &&
            error == ENETDOWN) {
            adapter.went_down = true;
        }
    }
    if (!adapter.went_down) return;
    adapter.went_down = false;
    std::sort(
        adapter.members.begin(), adapter.members.end(),
        [](const group_member& a, const group_member& b) { return a.generation < b.generation; });
    // While the link is still down the group is empty, and it comes up in
    // this same order.
    adapter.members.back().socket.send_group_to(
        static_cast<std::uint32_t>(adapter.members.size() - 1));
}

bool close_drained(ADAPTER& adapter, bool force) {
    follow_relink(adapter);
    if (adapter.members.size() < 2) return false;
    const std::size_t index = oldest_index(adapter);
    capture_socket& socket = adapter.members[index].socket;
    if (!force && socket.has_ready_block()) return false;
    const auto counted = socket.counters();
    if (!force && counted && counted->held() > 0 &&
        std::chrono::steady_clock::now() < adapter.members[index].drain_by) {
        return false;
    }
    close_member(adapter, index);
    return true;
}

namespace {

// The adapter's first socket, in a group of its own.
bool start_capture(ADAPTER& adapter, socket_config next) {
    std::optional<capture_socket> socket = capture_socket::open(next, false);
    fanout_group group;
    if (!socket || !socket->join_group(group, next.loopback) ||
        !adapter.events.follow(socket->fd())) {
        return false;
    }
    adapter.group = group;
    adapter.judge.set_settings(next.mode, refuses_outgoing(next), filtered_direction(next),
                               next.program);
    adapter.members.push_back({std::move(*socket), ++adapter.generations, {}});
    adapter.config = std::move(next);
    return true;
}

}  // namespace

bool reconfigure(ADAPTER& adapter, socket_config next) {
    follow_relink(adapter);
    if (adapter.members.empty()) {
        // No ring yet: the settings wait for one the kernel grants.
        if (next.ring == adapter.config.ring) {
            adapter.judge.set_settings(next.mode, refuses_outgoing(next), filtered_direction(next),
                                       next.program);
            adapter.config = std::move(next);
            return true;
        }
        return start_capture(adapter, std::move(next));
    }
    if (same_config(adapter.config, next)) return true;
    if (next.ring == adapter.config.ring && next.retire_ms == adapter.config.retire_ms) {
        return change_in_place(adapter, std::move(next));
    }
    return hand_over(adapter, std::move(next));
}

namespace {

// An interface request naming the adapter's interface.
ifreq request_for(const char* name) {
    ifreq request{};
    std::memcpy(request.ifr_name, name, ::strnlen(name, IFNAMSIZ - 1));
    return request;
}

// The ring for `size` bytes at the interface's MTU as the kernel gives it now.
ring_geometry ring_now(ADAPTER& adapter, int size) {
    ifreq request = request_for(adapter.name.data());
    if (::ioctl(adapter.control.get(), SIOCGIFMTU, &request) == 0) {
        adapter.mtu = request.ifr_mtu;
    }
    return ring_geometry_for(size, adapter.mtu, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
}

}  // namespace

void follow_mtu(ADAPTER& adapter) noexcept {
    if (adapter.interface_gone || adapter.members.empty()) return;
    try {
        const int before = adapter.mtu;
        const ring_geometry ring = ring_now(adapter, adapter.buffer_size);
        if (adapter.mtu == before || ring.block_size <= adapter.config.ring.block_size) return;
        socket_config next = adapter.config;
        next.ring = ring;
        // Refused, the old ring stays: frames longer than its blocks are cut.
        reconfigure(adapter, std::move(next));
    } catch (...) {
    }
}

namespace {

// Nothing the driver does may throw across the C-style interface; the only
// exception possible inside is running out of memory, a refusal.
template <typename Operation>
driver_bool refusing_on_exception(Operation operation) noexcept {
    try {
        return operation() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The interface's index, whether it is a loopback, and its MTU; false when
// the kernel knows no interface of that name (ENODEV).
bool ask_interface(int probe, const char* name, int& index, bool& loopback, int& mtu) {
    ifreq request = request_for(name);
    if (::ioctl(probe, SIOCGIFINDEX, &request) != 0) return false;
    index = request.ifr_ifindex;
    if (::ioctl(probe, SIOCGIFFLAGS, &request) != 0) return false;
    loopback = (request.ifr_flags & IFF_LOOPBACK) != 0;
    if (::ioctl(probe, SIOCGIFMTU, &request) != 0) return false;
    mtu = request.ifr_mtu;
    return true;
}

// The index of the loopback interface, 0 when there is none.
int loopback_index_of(int probe) {
    int index = 0;
    bool loopback = false;
    int mtu = 0;
    return ask_interface(probe, "lo", index, loopback, mtu) ? index : 0;
}

ADAPTER* open_adapter(const char* name) {
    const std::size_t length = ::strnlen(name, IFNAMSIZ);
    if (length == 0 || length == IFNAMSIZ) return nullptr;

    // Any socket answers the interface questions; a local one needs no right,
    // and the adapter keeps it for them. A packet socket is refused (EPERM)
    // without CAP_NET_RAW.
    unique_fd probe = above_standard_streams(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.is_open()) return nullptr;
    // The "any" adapter is interface 0, every interface; its loopback's
    // outgoing copies are refused by index (any_device.h).
    const bool any = is_any_device(name);
    int index = 0;
    bool loopback = false;
    int mtu = any_device_mtu;
    if (!any && !ask_interface(probe.get(), name, index, loopback, mtu)) return nullptr;

    if (!open_packet_socket(any).is_open()) return nullptr;

    auto adapter = std::make_unique<ADAPTER>();
    std::memcpy(adapter->name.data(), name, length);
    adapter->mtu = mtu;
    adapter->control = std::move(probe);
    socket_config& config = adapter->config;
    config.interface_index = index;
    config.loopback = loopback;
    config.mode = receive_mode::nothing;
    config.ring = ring_geometry_for(default_driver_buffer_size, mtu,
                                    static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    config.retire_ms = retire_timeout_for(0);
    if (any) {
        config.cooked = true;
        config.cooked_link_type = DLT_LINUX_SLL;
        config.loopback_index = loopback_index_of(adapter->control.get());
        // The caller's program runs in the kernel in a form of its own, or
        // not at all: the driver judges every record with the program itself.
        adapter->judge.judge_every_packet();
    }
    if (!adapter->events.open()) return nullptr;
    // The capture starts here; until PacketSetHwFilter chooses a mode the
    // socket refuses every packet. A ring the kernel refuses leaves the
    // adapter without one, so that the buffer's refusal shows where the
    // buffer is set (PacketSetBuff, which the backend calls at every open).
    start_capture(*adapter, config);
    return adapter.release();
}

std::vector<sock_filter> kernel_form(const ::bpf_program& program) {
    // libpcap's bpf_insn and the kernel's sock_filter are the same four
    // fields; each is copied field by field all the same.
    std::vector<sock_filter> instructions(program.bf_len);
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const ::bpf_insn& insn = program.bf_insns[i];
        instructions[i] = sock_filter{insn.code, insn.jt, insn.jf, insn.k};
    }
    return instructions;
}

}  // namespace
}  // namespace linux_driver

using namespace linux_driver;

ADAPTER* PacketOpenAdapter(const char* name) {
    if (name == nullptr) return nullptr;
    try {
        return open_adapter(name);
    } catch (...) {
        return nullptr;
    }
}

void PacketCloseAdapter(ADAPTER* adapter) {
    // The socket's close drops the ring and the promiscuous membership.
    delete adapter;
}

driver_bool PacketSetHwFilter(ADAPTER* adapter, std::uint32_t filter) {
    if (adapter == nullptr || !is_receive_mode(filter)) return 0;
    return refusing_on_exception([&] {
        socket_config next = adapter->config;
        next.mode = static_cast<receive_mode>(filter);
        // The "any" adapter has no promiscuous mode (no one interface to set
        // it on): libpcap ignores it there, and so does the driver.
        if (next.cooked && next.mode == receive_mode::promiscuous)
            next.mode = receive_mode::directed;
        return reconfigure(*adapter, std::move(next));
    });
}

// The direction is a part of the socket's filter, as the mode is: a change
// is made in place and judges what waits.
driver_bool set_capture_direction(ADAPTER* adapter, capture_direction direction) {
    if (adapter == nullptr ||
        (direction != capture_direction::both && direction != capture_direction::in &&
         direction != capture_direction::out)) {
        return 0;
    }
    return refusing_on_exception([&] {
        socket_config next = adapter->config;
        next.direction = direction;
        return reconfigure(*adapter, std::move(next));
    });
}

driver_bool PacketSetBuff(ADAPTER* adapter, int size) {
    if (adapter == nullptr || size <= 0) return 0;
    return refusing_on_exception([&] {
        socket_config next = adapter->config;
        next.ring = ring_now(*adapter, size);
        // An adapter whose ring the kernel refused asks for one again.
        const bool set = adapter->members.empty() ? start_capture(*adapter, std::move(next))
                                                  : reconfigure(*adapter, std::move(next));
        if (!set) return false;
        adapter->buffer_size = size;
        return true;
    });
}

driver_bool PacketSetBpf(ADAPTER* adapter, const ::bpf_program* program) {
    if (adapter == nullptr || program == nullptr) return 0;
    if (program->bf_len == 0 || program->bf_insns == nullptr) return 0;
    return refusing_on_exception([&] {
        socket_config next = adapter->config;
        next.program = kernel_form(*program);
        return reconfigure(*adapter, std::move(next));
    });
}

// The ring's blocks retire after the read timeout, so a timeout that is not
// negative and changes the retire timeout takes a new ring; a negative one
// (never wait), which a caller switches to and back as it reads with and
// without waiting, keeps the ring. A new ring the kernel refuses (a program
// that gave up its right to capture) leaves the old one: the reads still
// wait as long as asked.
driver_bool PacketSetReadTimeout(ADAPTER* adapter, int timeout_ms) {
    if (adapter == nullptr) return 0;
    adapter->read_timeout_ms = timeout_ms;
    if (timeout_ms < 0) return 1;
    refusing_on_exception([&] {
        socket_config next = adapter->config;
        next.retire_ms = retire_timeout_for(timeout_ms);
        return reconfigure(*adapter, std::move(next));
    });
    return 1;
}

driver_bool PacketGetStats(ADAPTER* adapter, bpf_stat* stats) {
    if (adapter == nullptr || stats == nullptr) return 0;
    std::uint64_t received = adapter->closed_received;
    std::uint64_t dropped = adapter->closed_dropped;
    for (group_member& member : adapter->members) {
        const auto counted = member.socket.counters();
        if (!counted) return 0;
        received += counted->received;
        dropped += counted->dropped;
    }
    // What the settings accepted: less what the driver judged away, the
    // drops judged with it, and what waits to be judged.
    const judgement_counts& judged = adapter->judge.counts();
    const std::uint64_t unjudged_drops = judged.pending_drops + judged.unkept_drops;
    const auto less = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
    received = less(received, judged.discarded + unjudged_drops + judged.waiting);
    dropped = less(dropped, unjudged_drops);
    // The record's counters are 32 bits wide and wrap, as the kernel's own do.
    stats->bs_recv = static_cast<std::uint32_t>(received);
    stats->bs_drop = static_cast<std::uint32_t>(dropped);
    return 1;
}

}  // namespace drivercap
