// Test support for real traffic: loopback UDP datagrams on a port of the
// test's own, raw Ethernet frames, and the capture records a receive gives
// back. The namespaces the frames travel in are network_namespace.h's.
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/network_namespace.h"

namespace drivercap::testing {

/// A driver buffer whose ring differs from the default's, so that setting it
/// builds a new ring (a new socket) in the Linux driver: the default buffer,
/// libpcap's 2 MiB and 4 MiB all make the ring of 4 MiB (8 blocks of 512 KiB),
/// which a change to any of them keeps.
inline constexpr int new_ring_buffer_size = 8 << 20;

/// The number of open file descriptors of this process.
int open_descriptor_count();

/// A UDP socket bound to 127.0.0.1 on a port the kernel chose, which holds
/// the port for the test, and a second socket that sends to it.
class udp_pair {
  public:
    udp_pair();
    ~udp_pair();
    udp_pair(const udp_pair&) = delete;
    udp_pair& operator=(const udp_pair&) = delete;

    std::uint16_t port() const { return port_; }
    /// Sends one datagram; false when the kernel refused it.
    bool send(const std::vector<std::uint8_t>& payload) const;
    /// Reads and discards what the receiving socket holds.
    void drain() const;

  private:
    int receiver_ = -1;
    int sender_ = -1;
    std::uint16_t port_ = 0;
};

/// Datagrams of 200 bytes sent to `target` as fast as the kernel takes them,
/// in bursts of 64 (each burst drained), from a thread of its own, until
/// stopped or for 20 s at most.
class udp_flood {
  public:
    explicit udp_flood(const udp_pair& target);
    ~udp_flood() { stop(); }
    udp_flood(const udp_flood&) = delete;
    udp_flood& operator=(const udp_flood&) = delete;

    /// Stops the flood; the datagrams the kernel took.
    std::uint64_t stop();

  private:
    const udp_pair& target_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

/// Numbered Ethernet frames of 200 bytes (ethernet_frame's, marker 0, the
/// number in the 4 bytes after the marker, big-endian) sent to `destination`
/// on an interface of the constructing thread's network namespace, at about
/// `per_second` frames a second, from a thread of its own, until stopped or
/// for 20 s at most.
class frame_flood {
  public:
    frame_flood(const std::string& interface, const std::uint8_t* destination, int per_second);
    ~frame_flood() { stop(); }
    frame_flood(const frame_flood&) = delete;
    frame_flood& operator=(const frame_flood&) = delete;

    /// Frames sent so far.
    std::uint64_t sent() const { return sent_; }
    /// Stops the flood; the frames the kernel took.
    std::uint64_t stop();

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

/// The number a frame_flood frame carries.
std::uint32_t flood_number(const std::uint8_t* frame);

/// A payload of `size` bytes that starts with `sequence` and is otherwise
/// filled from it, so that two payloads of one test never match by chance.
std::vector<std::uint8_t> numbered_payload(std::uint32_t sequence, std::size_t size);

/// Bytes of Ethernet, IPv4 and UDP headers before a loopback datagram's payload.
inline constexpr std::size_t udp_headers = 14 + 20 + 8;

/// A filter program compiled by libpcap for Ethernet; the caller frees it
/// with pcap_freecode.
::bpf_program compile_ethernet(const std::string& expression, int snaplen = 65535);

/// One capture record of a received block.
struct record {
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;
    std::uint32_t caplen = 0;
    std::uint32_t wirelen = 0;
    std::uint16_t header_length = 0;
    std::uint8_t direction = 0;  ///< record_direction_*
    std::vector<std::uint8_t> data;
};

/// The records of a block of `length` bytes at `block`. Every record must be
/// well formed (4-byte aligned, header length 20, inside the block, caplen at
/// most wirelen, a direction of 0, 1 or 2, padding zero); a fault is reported
/// as a test failure.
std::vector<record> parse_block(const std::uint8_t* block, std::size_t length);

/// An Ethernet frame of `size` bytes to `destination` from vA's address with
/// the local experimental EtherType 0x88b5 and `marker` as its first
/// payload byte.
std::vector<std::uint8_t> ethernet_frame(const std::uint8_t* destination, std::size_t size,
                                         std::uint8_t marker);

/// Sends raw frames on the named interface of the calling thread's network
/// namespace; false when the kernel refused one.
bool send_frames(const std::string& interface,
                 const std::vector<std::vector<std::uint8_t>>& frames);

/// Sends UDP datagrams of the given sizes (numbered_payload, counting from 0)
/// to `address`:`port` from the calling thread's network namespace; false
/// when the kernel refused one.
bool send_datagrams(const std::string& address, std::uint16_t port,
                    const std::vector<std::size_t>& sizes);

}  // namespace drivercap::testing
