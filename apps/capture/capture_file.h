// The capture file of "-w FILE", written as tcpdump writes it: the named file
// is opened by its own name (so its rights and its folder's are honoured),
// created with mode 0666 less the umask or, when it exists, truncated and
// rewritten with its mode kept; "-" is standard output. Records go through a
// 1 MiB buffer of stdio's and libpcap's writer, into a stream whose writes
// count the bytes that reached the file. After a failed write the file is cut
// back to its last whole record, so that readers find every packet written
// whole and no partial one; a file this run created that holds no packet
// when the run fails is removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/core.h"

namespace drivercap::capture_app {

class capture_file {
  public:
    capture_file() = default;
    capture_file(const capture_file&) = delete;
    capture_file& operator=(const capture_file&) = delete;
    /// Closes a file that finish() did not, as a failed run leaves it.
    ~capture_file();

    /// Opens `path` for the handle's link type and snapshot length; false
    /// with "PATH: MESSAGE" in `error`, and no file left that was not there.
    bool open(pcap_t* handle, const std::string& path, std::string& error);
    /// A packet handler (of pcap_loop); `user` is the capture_file. Nothing is
    /// written once a write failed.
    static void write_packet(unsigned char* user, const pcap_pkthdr* header,
                             const unsigned char* data);
    /// Writes out what the buffer holds (-U, after each packet); a failure
    /// is kept, as a failed write's.
    void write_out();
    /// True once a write failed.
    bool failed() const { return write_errno_ != 0; }
    /// The packets that reached the file whole, so far.
    long packets_written() const { return whole_packets_; }
    /// Writes out what the buffer holds and closes the file; false with
    /// "PATH: MESSAGE" in `error` when a write or the close failed. With
    /// `run_failed` (the capture itself failed) or a failed write, a file
    /// this run created that holds no whole packet is removed.
    bool finish(bool run_failed, std::string& error);

    /// The size of the write buffer.
    static constexpr std::size_t buffer_size = 1 << 20;

  private:
    static ssize_t write_to_file(void* cookie, const char* bytes, std::size_t size);
    static int close_file(void* cookie);
    void cut_to_whole_records();
    void remove_if_empty_and_ours();
    std::string message(int error_number) const;

    std::string path_;
    int fd_ = -1;
    bool own_descriptor_ = false;  ///< false for standard output
    bool created_ = false;         ///< this run made the file
    bool regular_ = false;
    char* buffer_ = nullptr;
    pcap_dumper_t* dumper_ = nullptr;
    std::uint64_t logical_end_ = 0;  ///< bytes handed to the writer so far
    std::uint64_t reached_ = 0;      ///< bytes that reached the file
    std::uint64_t whole_end_ = 0;    ///< the end of the last whole record there
    /// Ends of records not yet there, from `pending_head_` on: a vector
    /// whose room is kept, as the writer adds one per packet.
    std::vector<std::uint64_t> pending_ends_;
    std::size_t pending_head_ = 0;
    long whole_packets_ = 0;
    int write_errno_ = 0;
    int close_errno_ = 0;
};

}  // namespace drivercap::capture_app
