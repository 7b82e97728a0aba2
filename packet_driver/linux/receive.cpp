// PacketReceivePacket: whole records from the ring's ready blocks into the
// caller's buffer, waiting for the kernel to hand a block over when none is
// ready. One wake-up brings a whole block (the kernel signals the socket when
// it retires a block, full or at its timeout), and one receive copies as many
// ready blocks as the buffer holds. The adapter's older sockets, which hold
// packets from before a new ring took the traffic, are read first, each
// closed once it holds nothing more.
//
// Link flaps. When the interface goes down the kernel unhooks the socket and
// reports ENETDOWN on it (packet_notifier); when it comes up again the kernel
// hooks the bound socket back. A receive takes the report as an idle link: it
// waits out its timeout and gives 0 bytes. When the interface is deleted the
// kernel forgets the socket's interface (its address reads index -1) and
// unhooks the socket for good: a receive then gives what the ring still
// holds, the block the kernel was filling included, and refuses once that is
// all delivered.
//
// Wakes. A receive polls the adapter's wake (read_event.cpp) beside the
// socket: wake_receive ends its wait at once, or the next one's when it came
// before, and the receive returns what is ready by then (often nothing).
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "packet_driver/capture_record.h"
#include "packet_driver/linux/adapter.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace {

using clock = std::chrono::steady_clock;

// While the link is down a wait is cut into slices of this length, so that a
// deletion, which then brings no report of its own, is seen.
constexpr int link_down_check_ms = 500;

enum class wait_result { ready, timed_out, interrupted, link_down, woken, failed };

// Whether the kernel still knows the socket's interface.
bool interface_exists(int fd) {
    sockaddr_ll address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    return address.sll_ifindex > 0;
}

// The poll timeout that waits until `deadline` (-1 for ever, 0 for not at
// all), cut to a slice while the link is down.
int wait_ms(bool forever, bool link_down, clock::time_point deadline) {
    int timeout_ms = -1;
    if (!forever) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        timeout_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    if (link_down && (timeout_ms < 0 || timeout_ms > link_down_check_ms)) {
        timeout_ms = link_down_check_ms;
    }
    return timeout_ms;
}

// Waits up to `timeout_ms` for the socket to have something to read or for a
// wake on `wake_fd`; a signal ends the wait as the timeout would, so that the
// caller sees it at once. A link known to be down stays down until data
// arrives. `newest_fd`, the socket that takes the traffic when it is not
// `fd` (-1 otherwise), is watched for the kernel's report of the link down
// alone, which the reads take (follow_relink) while the link is still down.
wait_result wait_for_block(int fd, int newest_fd, int wake_fd, int timeout_ms, bool link_down) {
    pollfd entries[3] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {newest_fd, 0, 0}};
    const int result = ::poll(entries, 3, timeout_ms);
    if (result < 0) return errno == EINTR ? wait_result::interrupted : wait_result::failed;
    if (result == 0) return link_down ? wait_result::link_down : wait_result::timed_out;
    if ((entries[1].revents & POLLIN) != 0) return wait_result::woken;
    const pollfd& entry = entries[0];
    if ((entry.revents & POLLIN) != 0) return wait_result::ready;
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        // Reading SO_ERROR clears the report.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        return error == ENETDOWN ? wait_result::link_down : wait_result::failed;
    }
    if ((entries[2].revents & POLLERR) != 0) return wait_result::link_down;
    return wait_result::ready;
}

// Copies from the adapter's sockets, oldest first, into `sink`, closing each
// older one that has nothing more to give.
void take_records(ADAPTER& adapter, linux_driver::record_sink& sink) {
    linux_driver::follow_relink(adapter);
    while (true) {
        linux_driver::group_member& member = linux_driver::oldest(adapter);
        const bool room = adapter.interface_gone ? member.socket.copy_unretired(sink, adapter.judge)
                                                 : member.socket.copy_ready(sink, adapter.judge);
        if (!room || &member == &linux_driver::newest(adapter)) return;
        if (!linux_driver::close_drained(adapter, adapter.interface_gone)) return;
    }
}

}  // namespace

driver_bool PacketReceivePacket(ADAPTER* adapter, PACKET* packet, driver_bool sync) {
    if (adapter == nullptr || packet == nullptr || packet->buffer == nullptr) return 0;
    // Records are whole and 4-byte aligned, so only a multiple of 4 is used.
    const std::size_t capacity = packet->length & ~std::uint32_t{capture_record_alignment - 1};
    if (capacity < aligned_record_header_length) return 0;
    if (adapter->members.empty()) return 0;  // the kernel refused every ring
    linux_driver::follow_mtu(*adapter);

    linux_driver::record_sink sink{static_cast<unsigned char*>(packet->buffer), capacity, 0};
    sink.format = {adapter->nanoseconds,
                   adapter->config.cooked ? adapter->config.cooked_link_type : 0};
    const int timeout_ms = adapter->read_timeout_ms;
    const bool forever = timeout_ms == 0;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        take_records(*adapter, sink);
        if (sink.used > 0) {
            adapter->link_down = false;
            break;
        }
        if (adapter->interface_gone) return 0;
        // Nothing copied. A receive that must not wait still looks, without
        // waiting, for the kernel's report of a link gone down or away.
        const bool waits = sync != 0 && timeout_ms >= 0;
        // A block may turn ready between the copy and the wait: poll then
        // reports it (packet_poll checks the ring), so no wake-up is lost.
        linux_driver::capture_socket& socket = linux_driver::oldest(*adapter).socket;
        const int newest_fd = linux_driver::newest(*adapter).socket.fd();
        const wait_result waited = wait_for_block(
            socket.fd(), newest_fd == socket.fd() ? -1 : newest_fd, adapter->events.wake_fd(),
            waits ? wait_ms(forever, adapter->link_down, deadline) : 0, adapter->link_down);
        if (waited == wait_result::failed) return 0;
        if (waited == wait_result::woken || waited == wait_result::interrupted) {
            // A signal whose handler woke the receive ended this wait already:
            // its wake must not end the next one too.
            adapter->events.clear_wake();
            take_records(*adapter, sink);  // what came meanwhile
            break;
        }
        if (waited == wait_result::link_down) {
            adapter->link_down = true;
            adapter->went_down = true;
            adapter->interface_gone = !interface_exists(socket.fd());
            if (adapter->interface_gone) continue;  // what the ring holds, then refusal
            if (!waits) break;
            if (forever || clock::now() < deadline) continue;
            break;
        }
        if (!waits) {
            if (waited == wait_result::ready && socket.has_ready_block()) continue;
            break;
        }
        if (waited == wait_result::timed_out && !socket.has_ready_block()) break;
    }
    packet->received_bytes = static_cast<std::uint32_t>(sink.used);
    return 1;
}

}  // namespace drivercap
