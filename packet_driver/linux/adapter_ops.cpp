// The adapter operations of the Linux driver: open and close, receive mode,
// buffer, filter program, read timeout and counters. The socket joins the
// interface's traffic when a receive mode first lets packets through. A
// change of what the kernel delivers made after that builds a new socket
// (reconfigure), so that a refusal changes nothing and, once a change
// returns, every packet delivered was judged by the new settings; the packets
// the old socket held are dropped with it, uncounted, as a new buffer starts
// empty.
#include <linux/filter.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "packet_driver/linux/adapter.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace linux_driver {

bool reconfigure(ADAPTER& adapter, socket_config next) {
    if (same_config(adapter.config, next)) return true;
    capture_socket& socket = adapter.socket;
    // The socket joins the interface's traffic once a mode lets packets
    // through, and stays joined.
    const bool joins = socket.is_bound() || next.mode != receive_mode::nothing;
    // In place when no packet judged by the old settings can be delivered: an
    // unbound socket holds none, and the mode that delivers nothing discards
    // what the ring holds. This spares the kernel's waits for readers that
    // building a ring and releasing a socket cost (synchronize_net, tens of
    // milliseconds each).
    if (next.ring == adapter.config.ring &&
        (!socket.is_bound() || next.mode == receive_mode::nothing)) {
        if (!socket.change_filter(adapter.config, next)) return false;
        if (joins && !socket.is_bound() && !socket.bind(next.interface_index)) {
            socket.change_filter(next, adapter.config);
            return false;
        }
        adapter.config = std::move(next);
        return true;
    }
    std::optional<capture_socket> fresh = capture_socket::open(next);
    if (!fresh) return false;
    if (joins && !fresh->bind(next.interface_index)) return false;
    if (const auto counters = socket.read_counters()) {
        adapter.received += counters->received;
        adapter.dropped += counters->dropped;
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
    const unique_fd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.is_open()) return nullptr;
    ifreq request = request_for(name);
    if (::ioctl(probe.get(), SIOCGIFINDEX, &request) != 0) return nullptr;  // ENODEV: no such name
    const int index = request.ifr_ifindex;
    if (::ioctl(probe.get(), SIOCGIFFLAGS, &request) != 0) return nullptr;
    const bool loopback = (request.ifr_flags & IFF_LOOPBACK) != 0;
    if (::ioctl(probe.get(), SIOCGIFMTU, &request) != 0) return nullptr;
    const int mtu = request.ifr_mtu;

    // Until PacketSetHwFilter chooses a mode, nothing is delivered.
    socket_config config;
    config.interface_index = index;
    config.loopback = loopback;
    config.mode = receive_mode::nothing;
    config.ring = ring_geometry_for(initial_buffer_size, mtu,
                                    static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    std::optional<capture_socket> socket = capture_socket::open(config);
    if (!socket) return nullptr;

    auto* adapter = new ADAPTER{{}, mtu, std::move(config), std::move(*socket)};
    std::memcpy(adapter->name.data(), name, length);
    return adapter;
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

driver_bool PacketSetReadTimeout(ADAPTER* adapter, int timeout_ms) {
    if (adapter == nullptr) return 0;
    adapter->read_timeout_ms = timeout_ms;
    return 1;
}

driver_bool PacketGetStats(ADAPTER* adapter, bpf_stat* stats) {
    if (adapter == nullptr || stats == nullptr) return 0;
    const auto counters = adapter->socket.read_counters();
    if (!counters) return 0;
    adapter->received += counters->received;
    adapter->dropped += counters->dropped;
    // The record's counters are 32 bits wide and wrap, as the kernel's own do.
    stats->bs_recv = static_cast<std::uint32_t>(adapter->received);
    stats->bs_drop = static_cast<std::uint32_t>(adapter->dropped);
    return 1;
}

}  // namespace drivercap
