// The adapter operations of the Linux driver: open and close, receive mode,
// direction, buffer, filter program, read timeout and counters.
//
// The open makes the adapter's one socket, which takes no packet. The
// settings that shape the ring (buffer size, retire timeout) are recorded
// until the capture starts: when the adapter has both a receive mode other
// than 0 and a read timeout, or at the first operation that needs packets.
// Then the ring is built once, of the settings recorded, and the socket bound.
// From then on every packet the settings accept is kept for the reads, up to
// the ring, and counted as dropped beyond it, whatever the order of the
// changes and the reads:
//
// - A new filter, mode or direction is set in place (the kernel swaps the
//   filter atomically), and the packets the driver holds, which the old
//   settings let in, are judged again as the reads take them (judge.cpp).
// - A new ring (buffer size, retire timeout, an MTU that outgrew the blocks)
//   needs a new socket. The socket is a member of a fanout group, whose
//   classic BPF program picks the member each packet goes to: the new socket
//   joins refusing everything and receiving nothing, takes the settings, and
//   one change of the group's program hands it the traffic, so that no packet
//   is in both sockets and none in neither. The kernel waits, in that change,
//   until no packet is still on its way to the old socket; what the old ring
//   holds is then copied to the backlog, which the reads take first, and the
//   old socket is closed. The group never has more than two members. The
//   kernel's slow steps run on a thread of the call's own while the calling
//   thread keeps moving the ring's ready blocks to the backlog, so that no
//   ring fills while the kernel waits.
#include <linux/filter.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "packet_driver/linux/adapter.h"
#include "packet_driver/linux/any_device.h"
#include "packet_driver/linux/interface_query.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace linux_driver {

namespace {

// A packet the kernel counted late, just after the counters were read, is
// one in flight on a CPU: the re-judgement goes that many packets further.
std::uint64_t in_flight_margin() {
    return static_cast<std::uint64_t>(std::max(::sysconf(_SC_NPROCESSORS_CONF), 1L));
}

void judge_by(ADAPTER& adapter, const socket_config& config, bool program_in_user_space) {
    adapter.judge.set_settings(config.mode, refuses_outgoing(config), filtered_direction(config),
                               config.program, program_in_user_space);
}

bool change_in_place(ADAPTER& adapter, socket_config next) {
    const std::optional<bool> in_user_space = adapter.socket->change_filter(adapter.config, next);
    if (!in_user_space) return false;
    // Read just after the swap: what the driver holds now was let in by the
    // old settings, but for packets the kernel counts after this read.
    std::uint64_t held = 0;
    for (const held_block& block : adapter.backlog) held += block.cursor.packets_left;
    if (const auto counted = adapter.socket->counters()) held += counted->held();
    judge_by(adapter, next, *in_user_space);
    adapter.judge.rejudge(held + in_flight_margin());
    adapter.config = std::move(next);
    return true;
}

// Runs `step`, the kernel's slow work of a hand-over (each wait for the
// kernel's readers takes some 20-80 ms), on a short-lived thread while this
// one moves the blocks `draining` hands over to the backlog, so that its ring
// does not fill meanwhile at any rate its reader keeps up with. The thread
// touches the sockets by their descriptors alone, and is joined before this
// returns. At most `room` bytes are moved, over every step of a hand-over: a
// reader that does not keep up loses what the ring could not hold, as it
// would without the change. The step's answer; a step that throws refuses.
template <typename Step>
bool while_draining(capture_socket& draining, std::deque<held_block>& backlog, std::size_t& room,
                    Step step) {
    const auto guarded = [&step]() noexcept {
        try {
            return step();
        } catch (...) {
            return false;
        }
    };
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool answer = false;
    std::optional<std::thread> worker;
    try {
        worker.emplace([&] {
            const bool result = guarded();
            const std::lock_guard<std::mutex> held(lock);
            answer = result;
            done = true;
            ended.notify_one();
        });
    } catch (...) {
        return guarded();  // no thread to be had: the step waits here, as before
    }
    // The ring is looked at every millisecond (a block of the smallest size
    // takes some 5 ms to fill at line rate on a 100 Mbit/s link, far longer
    // than that at the rates a reader keeps up with), and the thread's end
    // wakes the wait at once. The wait is not a poll of the socket, which a
    // program waiting for the driver's read wait would take for it.
    std::unique_lock<std::mutex> waiting(lock);
    while (!done && room >= draining.geometry().block_size) {
        waiting.unlock();
        if (draining.has_ready_block()) {
            try {
                room -= draining.move_ready(backlog, room);
            } catch (...) {
                room = 0;  // no memory for a copy: the ring holds what it can
            }
        }
        waiting.lock();
        if (!done) ended.wait_for(waiting, std::chrono::milliseconds(1));
    }
    waiting.unlock();
    worker->join();
    return answer;
}

bool hand_over(ADAPTER& adapter, socket_config next) {
    capture_socket& live = *adapter.socket;
    // While the kernel works the backlog holds the traffic: at most twice
    // what both rings hold, which a reader that keeps up takes as it would
    // have taken it from the rings.
    std::size_t room =
        2 * (live.ring_bytes() + std::size_t{next.ring.block_size} * next.ring.block_count);
    const auto refused = [&adapter] {
        show_backlog(adapter);
        return false;
    };
    std::optional<capture_socket> fresh;
    if (!while_draining(live, adapter.backlog, room, [&] {
            fresh = capture_socket::prepare(next.cooked);
            return fresh && fresh->start(next);
        })) {
        return refused();
    }
    // The read event watches the new socket before it takes the traffic.
    if (!adapter.events.follow(fresh->fd())) return refused();
    // The new socket joins as member 1, the live one being member 0: until
    // the switch every packet goes to the live one, so the program's value
    // must be even first. A group without a program sends every packet to
    // member 0 as well, but the switch must replace a program: only then
    // does the kernel wait for the packets on their way to the old socket.
    bool even = adapter.group_value && *adapter.group_value % 2 == 0;
    std::optional<bool> in_user_space;
    const fanout_group group = adapter.group;
    const socket_config current = adapter.config;
    const bool switched = while_draining(live, adapter.backlog, room, [&] {
        if (!even && !(even = live.send_group_to(0))) return false;
        fanout_group joined = group;
        return fresh->join_group(joined, next.loopback) &&
               (in_user_space = fresh->change_filter(current, next, true)) && live.send_group_to(1);
    });
    if (even) adapter.group_value = 0;
    if (!switched) {
        // The new socket leaves the group as it closes, from its last place:
        // the live one keeps its place and the traffic.
        return refused();
    }
    // Value 1 names the new socket now, and still once the old one has left
    // and the new one is alone. The kernel wrote the old ring for the last
    // time before the switch returned.
    adapter.group_value = 1;
    live.move_held(adapter.backlog);
    const socket_counters counted = live.counters().value_or(live.counted());
    adapter.closed_received += counted.received;
    adapter.closed_dropped += counted.dropped;
    std::optional<capture_socket> old = std::move(adapter.socket);
    adapter.socket = std::move(fresh);
    judge_by(adapter, next, *in_user_space);
    const bool was_promiscuous = adapter.config.mode == receive_mode::promiscuous;
    const int interface_index = adapter.config.interface_index;
    adapter.config = std::move(next);
    // The old socket's close waits for the kernel too (its ring's unmapping,
    // the socket's release): the new ring is drained meanwhile.
    while_draining(*adapter.socket, adapter.backlog, room, [&] {
        if (was_promiscuous) old->leave_promiscuous(interface_index);
        old.reset();
        return true;
    });
    adapter.backlog_shown = false;  // the new socket's watch shows its ring alone
    show_backlog(adapter);
    return true;
}

// The ring for `size` bytes at the interface's MTU as the kernel gives it now.
ring_geometry ring_now(ADAPTER& adapter, int size) {
    if (const auto mtu = interface_mtu_at(socket_fd(adapter), adapter.config.interface_index))
        adapter.mtu = *mtu;
    return ring_geometry_for(size, adapter.mtu, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
}

// The settings of an adapter whose capture has not started: recorded, after
// the checks that can be made without building anything.
bool record_settings(ADAPTER& adapter, socket_config next) {
    if (!next.program.empty() && !is_valid_program(next.program)) return false;
    if (!adapter.socket->reserve(next.ring)) return false;
    adapter.config = std::move(next);
    return true;
}

// The capture starts once the adapter has a mode that takes packets and a
// read timeout: both known, the ring's settings are all known too.
void start_when_settled(ADAPTER& adapter) {
    if (!adapter.started && adapter.timeout_set && adapter.config.mode != receive_mode::nothing) {
        start_capture(adapter);
    }
}

}  // namespace

bool start_capture(ADAPTER& adapter) {
    if (adapter.started) return true;
    if (adapter.interface_gone) return false;
    capture_socket& socket = *adapter.socket;
    const socket_config& config = adapter.config;
    fanout_group group;
    // The group runs no program until the first change of ring: alone, the
    // socket takes every packet without one, and the kernel runs nothing
    // more for each packet in the sender's softirq.
    std::optional<bool> in_user_space;
    if (!socket.start(config) || !adapter.events.follow(socket.fd()) ||
        !socket.join_group(group, config.loopback) ||
        !(in_user_space = socket.change_filter(config, config, true))) {
        // A socket bound or half built is not used again: a fresh one waits
        // for the next try.
        if (std::optional<capture_socket> fresh = capture_socket::prepare(config.cooked)) {
            fresh->reserve(config.ring);
            adapter.socket = std::move(fresh);
        }
        return false;
    }
    adapter.group = group;
    adapter.group_value.reset();
    judge_by(adapter, config, *in_user_space);
    adapter.started = true;
    return true;
}

bool reconfigure(ADAPTER& adapter, socket_config next) {
    if (!adapter.started) return record_settings(adapter, std::move(next));
    if (same_config(adapter.config, next)) return true;
    ++adapter.changes;
    if (next.ring == adapter.config.ring && next.retire_ms == adapter.config.retire_ms) {
        return change_in_place(adapter, std::move(next));
    }
    return hand_over(adapter, std::move(next));
}

void show_backlog(ADAPTER& adapter) {
    const bool shown = !adapter.backlog.empty();
    if (shown == adapter.backlog_shown) return;
    if (adapter.events.show_held(socket_fd(adapter), shown)) adapter.backlog_shown = shown;
}

void follow_mtu(ADAPTER& adapter) noexcept {
    if (adapter.interface_gone || !adapter.started) return;
    try {
        const ring_geometry ring = ring_now(adapter, adapter.buffer_size);
        if (ring.block_size <= adapter.config.ring.block_size) return;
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

// The index of the loopback interface, 0 when there is none.
int loopback_index_of(int socket) {
    const std::optional<interface_facts> lo = interface_named(socket, "lo");
    return lo ? lo->index : 0;
}

// Without the right to capture there is no packet socket to ask: a local
// socket, which needs no right and is closed at once, tells a name that is no
// interface (ENODEV) from a refused right (EPERM), in that order.
void name_the_refusal(const char* name) {
    const int refused = errno;
    unique_fd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (probe.is_open() && !interface_named(probe.get(), name)) return;  // ENODEV
    errno = refused;
}

ADAPTER* open_adapter(const char* name) {
    // The adapter's packet socket, which answers the interface questions too,
    // so that an open holds no descriptor beyond the capture's own. It is
    // refused (EPERM) without CAP_NET_RAW. Each refusal leaves its reason in
    // errno.
    const bool any = is_any_device(name);
    std::optional<capture_socket> socket = capture_socket::prepare(any);
    if (!socket) {
        if (errno == EPERM && !any) name_the_refusal(name);
        return nullptr;
    }
    const int asked = socket->fd();
    // The "any" adapter is interface 0, every interface; its loopback's
    // outgoing copies are refused by index (any_device.h).
    std::optional<interface_facts> facts;
    if (!any) {
        facts = interface_named(asked, name);
        if (!facts) return nullptr;  // ENODEV: no such name
        if (!interface_can_open(*facts)) return nullptr;
    }
    const int index = any ? 0 : facts->index;
    const bool loopback = any ? false : facts->loopback;
    const int mtu = any ? any_device_mtu : facts->mtu;

    auto adapter = std::make_unique<ADAPTER>();
    if (any) {
        std::memcpy(adapter->name.data(), name, std::strlen(name));
    } else {
        adapter->name = facts->name;
    }
    adapter->mtu = mtu;
    adapter->socket = std::move(socket);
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
        config.loopback_index = loopback_index_of(socket_fd(*adapter));
        // The caller's program runs in the kernel in a form of its own, or
        // not at all: the driver judges every record with the program itself.
        adapter->judge.judge_every_packet();
    }
    if (!adapter->events.open()) return nullptr;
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
    if (name == nullptr) {
        errno = ENODEV;
        return nullptr;
    }
    try {
        return open_adapter(name);
    } catch (...) {
        errno = ENOMEM;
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
        if (!reconfigure(*adapter, std::move(next))) return false;
        start_when_settled(*adapter);
        return true;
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

// Before the capture starts the size is recorded, and refused when the
// process could not map its ring.
driver_bool PacketSetBuff(ADAPTER* adapter, int size) {
    if (adapter == nullptr || size <= 0) return 0;
    return refusing_on_exception([&] {
        socket_config next = adapter->config;
        next.ring = ring_now(*adapter, size);
        if (!reconfigure(*adapter, std::move(next))) return false;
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
// negative and changes the retire timeout takes a new ring once the capture
// has started; a negative one (never wait), which a caller switches to and
// back as it reads with and without waiting, keeps the ring. A new ring the
// kernel refuses (a program that gave up its right to capture) leaves the old
// one: the reads still wait as long as asked.
driver_bool PacketSetReadTimeout(ADAPTER* adapter, int timeout_ms) {
    if (adapter == nullptr) return 0;
    adapter->read_timeout_ms = timeout_ms;
    adapter->timeout_set = true;
    if (timeout_ms >= 0) {
        refusing_on_exception([&] {
            socket_config next = adapter->config;
            next.retire_ms = retire_timeout_for(timeout_ms);
            return reconfigure(*adapter, std::move(next));
        });
    }
    refusing_on_exception([&] {
        start_when_settled(*adapter);
        return true;
    });
    return 1;
}

// The kernel's own totals, over every socket the adapter had: they only grow.
driver_bool PacketGetStats(ADAPTER* adapter, bpf_stat* stats) {
    if (adapter == nullptr || stats == nullptr) return 0;
    if (!refusing_on_exception([&] { return start_capture(*adapter); })) return 0;
    const auto counted = adapter->socket->counters();
    if (!counted) return 0;
    // The record's counters are 32 bits wide and wrap, as the kernel's own do.
    stats->bs_recv = static_cast<std::uint32_t>(adapter->closed_received + counted->received);
    stats->bs_drop = static_cast<std::uint32_t>(adapter->closed_dropped + counted->dropped);
    return 1;
}

}  // namespace drivercap
