// PacketReceivePacket: whole records from the ring's ready blocks into the
// caller's buffer, waiting for the kernel to hand a block over when none is
// ready; receive_records: the same receive, but lending the records of the
// ring where they lie when they can be (block_copy.h, lend_records);
// visit_records: the same, but handing them to a visitor one by one where
// they lie (visit_block), else lending or copying them. One
// wake-up brings a whole block (the kernel signals the socket when it retires
// a block, full or at its timeout), and one receive copies as many ready
// blocks as the buffer holds. What replaced rings held (the backlog) is
// delivered first.
//
// Link flaps. When the interface goes down the kernel unhooks the socket and
// reports ENETDOWN on it (packet_notifier); when it comes up again the kernel
// hooks the bound socket back. A receive takes the report as an idle link: it
// waits out its timeout and gives 0 bytes. Until the interface is seen up
// again, every receive asks whether it still exists: when it is deleted the
// kernel forgets the socket's interface (its address reads index -1) and
// unhooks the socket for good, and a receive then gives what the driver still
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
#include "packet_driver/linux/interface_query.h"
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

// After a report of the link down: the interface is gone, up again, or still down.
void follow_link(ADAPTER& adapter) {
    if (!adapter.link_down || adapter.interface_gone) return;
    if (!interface_exists(linux_driver::socket_fd(adapter))) {
        adapter.interface_gone = true;
    } else if (const auto facts = linux_driver::interface_at(linux_driver::socket_fd(adapter),
                                                             adapter.config.interface_index);
               facts && facts->up) {
        // Asked by the index, which a rename keeps.
        adapter.link_down = false;
    }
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
// arrives.
wait_result wait_for_block(int fd, int wake_fd, int timeout_ms, bool link_down) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int result = ::poll(entries, 2, timeout_ms);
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
    return wait_result::ready;
}

// A receive's visitor, and the records it visited. A visit that changed
// the adapter visited one at least, so the receive ends after it.
struct visit_request {
    record_visitor visit = nullptr;
    void* context = nullptr;
    std::uint32_t visited = 0;
};

// How a receive may hand records over where they lie: visited, else lent.
struct in_place {
    linux_driver::lent_run* run = nullptr;
    visit_request* visit = nullptr;
};

// Copies the backlog, then the socket's ring, into `sink`; or, given a
// visitor or a run and nothing copied, visits the ring's next records, or
// lends them in place.
void take_records(ADAPTER& adapter, linux_driver::record_sink& sink, in_place how) {
    while (!adapter.backlog.empty()) {
        linux_driver::held_block& block = adapter.backlog.front();
        if (!linux_driver::copy_records(block.bytes.data(), block.bytes.size(), block.cursor, sink,
                                        &adapter.judge)) {
            return;
        }
        adapter.backlog.pop_front();
    }
    linux_driver::show_backlog(adapter);
    linux_driver::capture_socket& socket = *adapter.socket;
    if (adapter.interface_gone) {
        socket.copy_unretired(sink, adapter.judge);
        return;
    }
    // A cooked header has no room in the ring: such records are copied.
    const bool raw = sink.used == 0 && sink.format.cooked_link_type == 0;
    if (how.visit != nullptr && raw && how.visit->visited == 0) {
        using visit_result = linux_driver::capture_socket::visit_result;
        visit_request& request = *how.visit;
        const visit_result visited =
            socket.visit_ready(sink, request.visit, request.context, adapter.judge,
                               &adapter.changes, &request.visited);
        if (visited == visit_result::copy) socket.copy_ready(sink, adapter.judge, 1);
        return;
    }
    linux_driver::lent_run* const run = how.run;
    if (run != nullptr && raw) {
        using lend_result = linux_driver::capture_socket::lend_result;
        const lend_result lent = socket.lend_ready(sink, *run, adapter.judge);
        // What must be copied is the rest of one block: the next is lent.
        if (lent == lend_result::copy) socket.copy_ready(sink, adapter.judge, 1);
        return;
    }
    socket.copy_ready(sink, adapter.judge);
}

// Whether a receive took records: copied into the sink, visited or lent.
bool took(const linux_driver::record_sink& sink, in_place how) {
    return sink.used > 0 || (how.visit != nullptr && how.visit->visited > 0) ||
           (how.run != nullptr && how.run->length > 0);
}

// A receive: records copied into the packet's buffer, or visited or lent
// where they lie, as `how` allows.
driver_bool receive(ADAPTER* adapter, PACKET* packet, driver_bool sync, in_place how) {
    if (adapter == nullptr || packet == nullptr || packet->buffer == nullptr) return 0;
    // Records are whole and 4-byte aligned, so only a multiple of 4 is used.
    const std::size_t capacity = packet->length & ~std::uint32_t{capture_record_alignment - 1};
    if (capacity < aligned_record_header_length) return 0;
    try {
        if (!linux_driver::start_capture(*adapter)) return 0;
    } catch (...) {
        return 0;
    }
    // A ring outgrown while its records were lent is replaced now that
    // they are given back.
    if (adapter->mtu_outgrown) {
        adapter->mtu_outgrown = false;
        linux_driver::follow_mtu(*adapter);
    }
    follow_link(*adapter);

    linux_driver::record_sink sink{static_cast<unsigned char*>(packet->buffer), capacity, 0};
    sink.format = {adapter->nanoseconds,
                   adapter->config.cooked ? adapter->config.cooked_link_type : 0,
                   !adapter->config.loopback};
    // Blocks hold frames of smallest_whole_frame bytes whole whatever the
    // MTU, so only a longer one can have been cut by the ring.
    sink.whole_length = linux_driver::smallest_whole_frame;
    const int timeout_ms = adapter->read_timeout_ms;
    const bool forever = timeout_ms == 0;
    // Read only once the receive is to wait: most find a block ready.
    clock::time_point deadline{};
    bool deadline_known = false;
    while (true) {
        take_records(*adapter, sink, how);
        if (took(sink, how)) break;
        // Everything held was delivered: the refusal says why, as libpcap's
        // does ("The interface disappeared").
        if (adapter->interface_gone) {
            errno = ENODEV;
            return 0;
        }
        // Nothing copied. A receive that must not wait still looks, without
        // waiting, for the kernel's report of a link gone down or away.
        const bool waits = sync != 0 && timeout_ms >= 0;
        if (waits && !forever && !deadline_known) {
            deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
            deadline_known = true;
        }
        // A block may turn ready between the copy and the wait: poll then
        // reports it (packet_poll checks the ring), so no wake-up is lost.
        linux_driver::capture_socket& socket = *adapter->socket;
        const wait_result waited = wait_for_block(
            socket.fd(), adapter->events.wake_fd(),
            waits ? wait_ms(forever, adapter->link_down, deadline) : 0, adapter->link_down);
        if (waited == wait_result::failed) return 0;
        if (waited == wait_result::woken || waited == wait_result::interrupted) {
            // A signal whose handler woke the receive ended this wait already:
            // its wake must not end the next one too.
            adapter->events.clear_wake();
            take_records(*adapter, sink, how);  // what came meanwhile
            break;
        }
        if (waited == wait_result::link_down) {
            adapter->link_down = true;
            adapter->interface_gone = !interface_exists(socket.fd());
            if (adapter->interface_gone) continue;  // what the driver holds, then refusal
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
    const bool lent = how.run != nullptr && how.run->length > 0;
    packet->received_bytes = static_cast<std::uint32_t>(lent ? how.run->length : sink.used);
    // A frame longer than the blocks were sized for came cut: the MTU may
    // have grown past them, and the next frames get larger blocks (after
    // the next receive, when records of the ring are lent).
    if (sink.long_cut) {
        if (lent) {
            adapter->mtu_outgrown = true;
        } else {
            linux_driver::follow_mtu(*adapter);
        }
    }
    return 1;
}

}  // namespace

driver_bool PacketReceivePacket(ADAPTER* adapter, PACKET* packet, driver_bool sync) {
    return receive(adapter, packet, sync, {});
}

driver_bool receive_records(ADAPTER* adapter, PACKET* packet, driver_bool sync,
                            unsigned char** records) {
    if (records == nullptr) return 0;
    linux_driver::lent_run run;
    if (!receive(adapter, packet, sync, {&run, nullptr})) return 0;
    *records = run.length > 0 ? run.data : static_cast<unsigned char*>(packet->buffer);
    return 1;
}

driver_bool visit_records(ADAPTER* adapter, PACKET* packet, driver_bool sync, record_visitor visit,
                          void* context, std::uint32_t* visited, unsigned char** records) {
    if (visited == nullptr || records == nullptr) return 0;
    *visited = 0;
    linux_driver::lent_run run;
    visit_request request{visit, context};
    if (!receive(adapter, packet, sync, {&run, visit != nullptr ? &request : nullptr})) return 0;
    *visited = request.visited;
    *records = run.length > 0 ? run.data : static_cast<unsigned char*>(packet->buffer);
    return 1;
}

}  // namespace drivercap
