// Owned kernel objects of the Linux driver: a file descriptor and a memory
// mapping, each released exactly once when its owner goes.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

namespace drivercap::linux_driver {

/// A file descriptor closed on destruction; -1 owns nothing.
class unique_fd {
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

/// `fd` owned, moved above the standard streams: a file descriptor 0 to 2 (free
/// because the program closed a stream) would make the program's own output
/// or input go to the socket, so it is duplicated above 2, close-on-exec, and
/// the low one closed. -1 when `fd` is -1 or no file descriptor is left.
inline unique_fd above_standard_streams(int fd) {
    if (fd < 0 || fd > 2) return unique_fd(fd);
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return unique_fd(moved);
}

/// A shared mapping unmapped on destruction; null owns nothing.
class unique_mapping {
  public:
    unique_mapping() = default;
    unique_mapping(void* base, std::size_t size) : base_(base), size_(size) {}
    unique_mapping(unique_mapping&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    unique_mapping& operator=(unique_mapping&& other) noexcept {
        if (this != &other) {
            reset();
            base_ = std::exchange(other.base_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    unique_mapping(const unique_mapping&) = delete;
    unique_mapping& operator=(const unique_mapping&) = delete;
    ~unique_mapping() { reset(); }

    unsigned char* data() const { return static_cast<unsigned char*>(base_); }
    std::size_t size() const { return size_; }
    /// Gives the mapping up unmapped: for a range another mapping replaced.
    void release() {
        base_ = nullptr;
        size_ = 0;
    }
    void reset() {
        if (base_ != nullptr) ::munmap(base_, size_);
        base_ = nullptr;
        size_ = 0;
    }

  private:
    void* base_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace drivercap::linux_driver
