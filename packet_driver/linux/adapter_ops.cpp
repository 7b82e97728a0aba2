// The adapter operations of the Linux driver: open and close, receive mode,
// buffer, filter program, read timeout and counters. The socket is opened at
// PacketOpenAdapter, so that the right to capture is checked there, and joins
// the interface's traffic only at the first receive, with the ring of the
// settings chosen by then: a program that opens, sets its buffer, filter and
// mode in any order and reads has one socket, built once, and counts only
// packets judged by its own settings.
//
// After packets flowed, a change never loses a packet uncounted: every packet
// the kernel counted as received is either delivered or counted as dropped.
// A new filter or mode is set in place (the kernel swaps the filter
// atomically), and the packets the ring holds stamped before the change are
// passed over and counted as dropped. A new buffer needs a new ring, so a new
// socket, built and bound before the old one goes; what the old one counted
// and did not deliver (received - delivered, its drops included) is added to
// the dropped count.
#include <linux/filter.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <utility>

#include "packet_driver/linux/adapter.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace linux_driver {

namespace {

ring_time now() {
    timespec time{};
    // The ring's stamps are the kernel's real-time clock (tpacket_get_timestamp).
    ::clock_gettime(CLOCK_REALTIME, &time);
    return {static_cast<std::uint32_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
}

}  // namespace

bool ensure_built(ADAPTER& adapter) {
    if (adapter.socket.is_built()) return true;
    return adapter.socket.build(adapter.config.ring,
                                retire_timeout_for(adapter.blocking_timeout_ms),
                                adapter.config.interface_index);
}

bool reconfigure(ADAPTER& adapter, socket_config next) {
    if (same_config(adapter.config, next)) return true;
    capture_socket& socket = adapter.socket;
    if (!socket.is_built() || next.ring == adapter.config.ring) {
        // In place. This also spares the kernel's waits for readers that
        // building a ring and releasing a socket cost (synchronize_net, tens
        // of milliseconds each).
        if (!socket.change_filter(adapter.config, next)) return false;
        if (socket.is_built()) socket.skip_older_than(now());
        adapter.config = std::move(next);
        return true;
    }
    std::optional<capture_socket> fresh = capture_socket::open(next);
    if (!fresh || !fresh->build(next.ring, retire_timeout_for(adapter.blocking_timeout_ms),
                                next.interface_index)) {
        return false;
    }
    // The read event watches the new socket before it takes the old one's place.
    if (!adapter.events.follow(fresh->fd())) return false;
    // The new socket is bound before the old one's last count, so no packet
    // falls between them; one that arrives in those microseconds is in both.
    if (const auto counted = socket.counters()) {
        adapter.earlier_received += counted->received;
        // Every record delivered was counted as received before it showed.
        adapter.earlier_dropped +=
            counted->received - std::min(counted->delivered, counted->received);
    }
    socket = std::move(*fresh);
    adapter.config = std::move(next);
    return true;
}

namespace {

// An interface request naming the adapter's interface.
ifreq request_for(const char* name) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    return request;
}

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

ADAPTER* open_adapter(const char* name) {
    const std::size_t length = ::strnlen(name, IFNAMSIZ);
    if (length == 0 || length == IFNAMSIZ) return nullptr;

    // Any socket answers the interface questions below; a local one needs no
    // right and closes at once. The capture socket after them is refused
    // (EPERM) without CAP_NET_RAW.
    const unique_fd probe = above_standard_streams(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.is_open()) return nullptr;
    ifreq request = request_for(name);
    if (::ioctl(probe.get(), SIOCGIFINDEX, &request) != 0) return nullptr;  // ENODEV: no such name
    const int index = request.ifr_ifindex;
    if (::ioctl(probe.get(), SIOCGIFFLAGS, &request) != 0) return nullptr;
    const bool loopback = (request.ifr_flags & IFF_LOOPBACK) != 0;
    if (::ioctl(probe.get(), SIOCGIFMTU, &request) != 0) return nullptr;
    const int mtu = request.ifr_mtu;

    // Until PacketSetHwFilter chooses a mode, nothing is delivered; the ring
    // is built at the first receive.
    socket_config config;
    config.interface_index = index;
    config.loopback = loopback;
    config.mode = receive_mode::nothing;
    config.ring = ring_geometry_for(default_driver_buffer_size, mtu,
                                    static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    std::optional<capture_socket> socket = capture_socket::open(config);
    if (!socket) return nullptr;

    std::unique_ptr<ADAPTER> adapter(new ADAPTER{{}, mtu, std::move(config), std::move(*socket)});
    if (!adapter->events.open(adapter->socket.fd())) return nullptr;
    std::memcpy(adapter->name.data(), name, length);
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
        return reconfigure(*adapter, std::move(next));
    });
}

driver_bool PacketSetBuff(ADAPTER* adapter, int size) {
    if (adapter == nullptr || size <= 0) return 0;
    return refusing_on_exception([&] {
        socket_config next = adapter->config;
        next.ring = ring_geometry_for(size, adapter->mtu,
                                      static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
        return reconfigure(*adapter, std::move(next));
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

// A built ring keeps the retire timeout it was built with: a new one would
// take a new socket, and the timeout changes as often as a caller switches
// between blocking and non-blocking reads.
driver_bool PacketSetReadTimeout(ADAPTER* adapter, int timeout_ms) {
    if (adapter == nullptr) return 0;
    adapter->read_timeout_ms = timeout_ms;
    if (timeout_ms >= 0) adapter->blocking_timeout_ms = timeout_ms;
    return 1;
}

driver_bool PacketGetStats(ADAPTER* adapter, bpf_stat* stats) {
    if (adapter == nullptr || stats == nullptr) return 0;
    const auto counted = adapter->socket.counters();
    if (!counted) return 0;
    const std::uint64_t received = adapter->earlier_received + counted->received;
    const std::uint64_t dropped = adapter->earlier_dropped + counted->dropped + counted->skipped;
    // The record's counters are 32 bits wide and wrap, as the kernel's own do.
    stats->bs_recv = static_cast<std::uint32_t>(received);
    stats->bs_drop = static_cast<std::uint32_t>(dropped);
    return 1;
}

}  // namespace drivercap
