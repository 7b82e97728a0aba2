#include "apps/capture/capture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace drivercap::capture_app {
namespace {

// libpcap's writer: a 24-byte file header, then per packet a 16-byte record
// header (four 32-bit words) and the captured bytes.
constexpr std::uint64_t file_header_size = sizeof(::pcap_file_header);
constexpr std::uint64_t record_header_size = 16;
static_assert(file_header_size == 24);

// As fopen(path, "w") opens it, but telling whether this run made the file,
// and not yet truncated (see open()). O_EXCL first: an existing file is then
// opened without O_CREAT, so it keeps its owner and mode and its rights are
// checked; a name that vanished in between, or a dangling link, is opened as
// fopen would, and then counted as not ours.
int open_for_writing(const char* path, bool& created) {
    constexpr int flags = O_WRONLY | O_CLOEXEC;
    created = true;
    int fd = ::open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    created = false;
    fd = ::open(path, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    return ::open(path, flags | O_CREAT, 0666);
}

}  // namespace

capture_file::~capture_file() {
    std::string ignored;
    finish(true, ignored);
}

std::string capture_file::message(int error_number) const {
    return (path_ == "-" ? std::string("standard output") : path_) + ": " +
           std::strerror(error_number);
}

bool capture_file::open(pcap_t* handle, const std::string& path, std::string& error) {
    path_ = path;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
    } else {
        fd_ = open_for_writing(path.c_str(), created_);
        if (fd_ < 0) {
            error = message(errno);
            return false;
        }
        own_descriptor_ = true;
    }
    struct stat info {};
    regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);

    const cookie_io_functions_t calls{nullptr, write_to_file, nullptr, close_file};
    buffer_ = static_cast<char*>(std::malloc(buffer_size));
    std::FILE* stream = buffer_ != nullptr ? ::fopencookie(this, "w", calls) : nullptr;
    if (stream == nullptr || std::setvbuf(stream, buffer_, _IOFBF, buffer_size) != 0) {
        if (stream != nullptr) {
            std::fclose(stream);
        } else {
            close_file(this);
        }
        std::free(buffer_);
        buffer_ = nullptr;
        remove_if_empty_and_ours();
        error = "out of memory";
        return false;
    }
    dumper_ = pcap_dump_fopen(handle, stream);
    if (dumper_ == nullptr) {
        // libpcap names the file "stream"; the user knows it by its name.
        std::string text = pcap_geterr(handle);
        if (text.rfind("stream: ", 0) == 0) text.erase(0, 8);
        error = (path == "-" ? std::string("standard output") : path) + ": " + text;
        std::fclose(stream);
        std::free(buffer_);
        buffer_ = nullptr;
        remove_if_empty_and_ours();
        return false;
    }
    // Only now, as libpcap's own open does after its link-type check: a
    // refused link type leaves an existing file as it was. The file header
    // is still in the buffer.
    if (own_descriptor_ && regular_ && !created_ && ::ftruncate(fd_, 0) != 0) {
        write_errno_ = errno;  // and so the close writes nothing
        error = message(write_errno_);
        pcap_dump_close(dumper_);
        dumper_ = nullptr;
        std::free(buffer_);
        buffer_ = nullptr;
        return false;
    }
    logical_end_ = file_header_size;
    pending_ends_.push_back(logical_end_);
    return true;
}

void capture_file::write_packet(unsigned char* user, const pcap_pkthdr* header,
                                const unsigned char* data) {
    auto* self = reinterpret_cast<capture_file*>(user);
    if (self->failed()) return;
    // Known before the writer runs: a record larger than the room left in
    // the buffer may reach the file within this call.
    self->logical_end_ += record_header_size + header->caplen;
    self->pending_ends_.push_back(self->logical_end_);
    pcap_dump(reinterpret_cast<unsigned char*>(self->dumper_), header, data);
}

void capture_file::write_out() {
    if (failed()) return;
    if (pcap_dump_flush(dumper_) != 0 && write_errno_ == 0) write_errno_ = errno ? errno : EIO;
}

// Every byte stdio passes on goes through here, so `reached_` is exactly
// what the file holds. A signal may cut a write short or end it before it
// wrote anything; either way the rest is written on.
ssize_t capture_file::write_to_file(void* cookie, const char* bytes, std::size_t size) {
    auto* self = static_cast<capture_file*>(cookie);
    std::size_t done = 0;
    while (self->write_errno_ == 0 && done < size) {
        const ssize_t n = ::write(self->fd_, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            self->write_errno_ = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
        self->reached_ += static_cast<std::uint64_t>(n);
    }
    std::vector<std::uint64_t>& ends = self->pending_ends_;
    std::size_t& head = self->pending_head_;
    while (head < ends.size() && ends[head] <= self->reached_) {
        self->whole_end_ = ends[head++];
        if (self->whole_end_ > file_header_size) ++self->whole_packets_;
    }
    // The ends already there go once they are half the vector, so that it
    // neither grows without end nor moves its rest at every write.
    if (head * 2 >= ends.size()) {
        ends.erase(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    if (self->write_errno_ != 0) {
        errno = self->write_errno_;
        return -1;
    }
    return static_cast<ssize_t>(done);
}

int capture_file::close_file(void* cookie) {
    auto* self = static_cast<capture_file*>(cookie);
    // Linux frees the descriptor even when close reports EINTR.
    if (self->own_descriptor_ && ::close(self->fd_) != 0 && errno != EINTR) {
        self->close_errno_ = errno;
    }
    self->fd_ = -1;
    return self->close_errno_ != 0 ? -1 : 0;
}

// A file cut inside a record would end in a truncated packet; back to the
// end of the last whole one (or to nothing, when not even the file header
// is whole). Only a file opened here: standard output may be a file the
// shell opened at another offset, or for appending.
void capture_file::cut_to_whole_records() {
    if (!own_descriptor_ || !regular_ || fd_ < 0 || whole_end_ == reached_) return;
    if (::ftruncate(fd_, static_cast<off_t>(whole_end_)) == 0) reached_ = whole_end_;
}

void capture_file::remove_if_empty_and_ours() {
    if (created_ && regular_ && whole_packets_ == 0) ::unlink(path_.c_str());
    created_ = false;
}

bool capture_file::finish(bool run_failed, std::string& error) {
    if (dumper_ == nullptr) return true;
    if (pcap_dump_flush(dumper_) != 0 && write_errno_ == 0) write_errno_ = errno ? errno : EIO;
    if (failed()) cut_to_whole_records();
    pcap_dump_close(dumper_);
    dumper_ = nullptr;
    std::free(buffer_);
    buffer_ = nullptr;
    const int problem = write_errno_ != 0 ? write_errno_ : close_errno_;
    if (run_failed || problem != 0) remove_if_empty_and_ours();
    if (problem == 0) return true;
    error = message(problem);
    return false;
}

}  // namespace drivercap::capture_app
