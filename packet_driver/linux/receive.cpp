// PacketReceivePacket: whole records from the ring's ready blocks into the
// caller's buffer, waiting for the kernel to hand a block over when none is
// ready. One wake-up brings a whole block (the kernel signals the socket when
// it retires a block, full or at its timeout), and one receive copies as many
// ready blocks as the buffer holds.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "packet_driver/linux/adapter.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace {

using clock = std::chrono::steady_clock;

enum class wait_result { ready, timed_out, failed };

// Waits until the socket has something to read or `deadline` passes; a signal
// ends the wait as the timeout would, so that the caller sees it at once.
wait_result wait_for_block(int fd, bool forever, clock::time_point deadline) {
    int timeout_ms = -1;
    if (!forever) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) return wait_result::timed_out;
        timeout_ms = static_cast<int>(left.count());
    }
    pollfd entry{fd, POLLIN, 0};
    const int result = ::poll(&entry, 1, timeout_ms);
    if (result < 0) return errno == EINTR ? wait_result::timed_out : wait_result::failed;
    if (result == 0) return wait_result::timed_out;
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        // The kernel reports an interface that went down or away as a socket
        // error (ENETDOWN); reading SO_ERROR clears it.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        return wait_result::failed;
    }
    return wait_result::ready;
}

}  // namespace

driver_bool PacketReceivePacket(ADAPTER* adapter, PACKET* packet, driver_bool sync) {
    using linux_driver::record_header_length;
    if (adapter == nullptr || packet == nullptr || packet->buffer == nullptr) return 0;
    // Records are whole and 4-byte aligned, so only a multiple of 4 is used.
    const std::size_t capacity = packet->length & ~std::uint32_t{3};
    if (capacity < record_header_length) return 0;

    linux_driver::capture_socket& socket = adapter->socket;
    const bool delivers = adapter->config.mode != linux_driver::receive_mode::nothing;

    linux_driver::record_sink sink{static_cast<unsigned char*>(packet->buffer), capacity, 0};
    const int timeout_ms = adapter->read_timeout_ms;
    const bool forever = timeout_ms == 0;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        // What the ring holds in the mode that delivers nothing came before it.
        if (delivers) {
            socket.copy_ready(sink);
        } else {
            socket.discard_ready();
        }
        // Anything copied goes back at once; so does a receive that must not wait.
        if (sink.used > 0 || sync == 0 || timeout_ms < 0) break;
        // A block may turn ready between the copy and the wait: poll then
        // reports it (packet_poll checks the ring), so no wake-up is lost.
        const wait_result waited = wait_for_block(socket.fd(), forever, deadline);
        if (waited == wait_result::failed) return 0;
        if (waited == wait_result::timed_out && !socket.has_ready_block()) break;
    }
    packet->received_bytes = static_cast<std::uint32_t>(sink.used);
    return 1;
}

}  // namespace drivercap
