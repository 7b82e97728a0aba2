// The Linux driver's read event: an eventfd that wake_receive sets and that a
// waiting receive polls beside the capture socket, and an epoll descriptor
// watching it and the adapter's capture sockets, which PacketGetReadEvent
// hands out. The epoll descriptor lives as long as the adapter, whatever
// sockets new rings give it.
#pragma once

#include "packet_driver/linux/unique_fd.h"

namespace drivercap::linux_driver {

class read_event_pair {
  public:
    /// Makes the eventfd and the epoll descriptor, which watches it; false,
    /// with nothing made, when the kernel refuses.
    bool open();

    /// Watches `socket_fd` (a new capture socket) too; false when the kernel
    /// refuses. A socket that is closed leaves the watch by itself.
    bool follow(int socket_fd);

    /// Makes the descriptor readable at once while `held` (the driver holds
    /// packets outside the socket's ring), else only when the watched socket
    /// has a block ready. The socket is always writable, so the watch of that
    /// shows at once. False when the kernel refuses.
    bool show_held(int socket_fd, bool held);

    /// Sets the wake: one write, safe in a signal handler and from any thread.
    bool wake() const;
    /// Takes a wake back, so that the next wait waits again.
    void clear_wake() const;

    /// What a waiting receive polls beside the socket.
    int wake_fd() const { return wake_.get(); }
    /// Readable while the socket has a block ready, the driver holds packets
    /// outside its ring, or a wake is set.
    int selectable_fd() const { return watch_.get(); }

  private:
    unique_fd wake_;
    unique_fd watch_;
};

}  // namespace drivercap::linux_driver
