// Real traffic for the driver's and the capture program's tests.
#include "tests/support/traffic.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "packet_driver/capture_record.h"

namespace drivercap::testing {

int open_descriptor_count() {
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(directory);
    return count - 1;  // the directory's own file descriptor
}

udp_pair::udp_pair() {
    receiver_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sender_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(receiver_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    socklen_t length = sizeof address;
    ::getsockname(receiver_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // A large receive buffer, so that the datagrams of a test are not lost
    // before drain() reads them (a loss would not change what is captured).
    const int size = 8 << 20;
    ::setsockopt(receiver_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::connect(sender_, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

udp_pair::~udp_pair() {
    if (receiver_ >= 0) ::close(receiver_);
    if (sender_ >= 0) ::close(sender_);
}

bool udp_pair::send(const std::vector<std::uint8_t>& payload) const {
    return ::send(sender_, payload.data(), payload.size(), 0) ==
           static_cast<ssize_t>(payload.size());
}

void udp_pair::drain() const {
    std::uint8_t scratch[65536];
    while (::recv(receiver_, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
    }
}

udp_flood::udp_flood(const udp_pair& target) : target_(target) {
    thread_ = std::thread([this] {
        using namespace std::chrono_literals;
        const auto payload = numbered_payload(0, 200);
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!stop_ && std::chrono::steady_clock::now() < give_up) {
            for (int i = 0; i < 64; ++i) {
                if (target_.send(payload)) ++sent_;
            }
            target_.drain();
            std::this_thread::sleep_for(100us);
        }
    });
}

std::uint64_t udp_flood::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return sent_;
}

frame_flood::frame_flood(const std::string& interface, const std::uint8_t* destination,
                         int per_second) {
    fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(::if_nametoindex(interface.c_str()));
    address.sll_halen = 6;
    std::memcpy(address.sll_addr, destination, 6);
    std::vector<std::uint8_t> frame = ethernet_frame(destination, 200, 0);
    if (fd_ < 0 || address.sll_ifindex == 0) return;
    thread_ = std::thread([this, address, frame, per_second]() mutable {
        using namespace std::chrono_literals;
        const auto start = std::chrono::steady_clock::now();
        const auto give_up = start + 20s;
        std::uint32_t number = 0;
        while (!stop_ && std::chrono::steady_clock::now() < give_up) {
            // As many as are due since the start, so that the rate holds
            // whatever the sleeps take.
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            const auto due = static_cast<std::uint64_t>(elapsed.count()) * per_second / 1000000;
            while (sent_ < due && !stop_) {
                for (int i = 0; i < 4; ++i)
                    frame[15 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
                if (::sendto(fd_, frame.data(), frame.size(), 0,
                             reinterpret_cast<const sockaddr*>(&address),
                             sizeof address) != static_cast<ssize_t>(frame.size())) {
                    break;
                }
                ++number;
                ++sent_;
            }
            std::this_thread::sleep_for(200us);
        }
    });
}

std::uint64_t frame_flood::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return sent_;
}

std::uint32_t flood_number(const std::uint8_t* frame) {
    return static_cast<std::uint32_t>(frame[15]) << 24 |
           static_cast<std::uint32_t>(frame[16]) << 16 |
           static_cast<std::uint32_t>(frame[17]) << 8 | frame[18];
}

std::vector<std::uint8_t> numbered_payload(std::uint32_t sequence, std::size_t size) {
    std::vector<std::uint8_t> payload(size);
    for (std::size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>((sequence * 131 + i * 7 + (i >> 8)) & 0xFF);
    }
    for (std::size_t i = 0; i < 4 && i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>(sequence >> (8 * (3 - i)));
    }
    return payload;
}

::bpf_program compile_ethernet(const std::string& expression, int snaplen) {
    ::bpf_program program{};
    ::pcap_t* dead = ::pcap_open_dead(DLT_EN10MB, snaplen);
    const int result = ::pcap_compile(dead, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN);
    EXPECT_EQ(result, 0) << "cannot compile " << expression << ": " << ::pcap_geterr(dead);
    ::pcap_close(dead);
    return program;
}

std::vector<record> parse_block(const std::uint8_t* block, std::size_t length) {
    std::vector<record> records;
    EXPECT_EQ(length % capture_record_alignment, 0u) << "a block holds whole padded records";
    std::size_t offset = 0;
    while (offset < length) {
        EXPECT_EQ(offset % capture_record_alignment, 0u);
        if (length - offset < aligned_record_header_length) {
            ADD_FAILURE() << "a record header runs past the block at " << offset;
            break;
        }
        const std::uint8_t* at = block + offset;
        const record_header header = read_record_header(at);
        record r;
        r.seconds = header.seconds;
        r.microseconds = header.microseconds;
        r.caplen = header.captured;
        r.wirelen = header.wire;
        r.header_length = header.header_length;
        EXPECT_EQ(r.header_length, aligned_record_header_length);
        r.direction = read_record_direction(at, header.header_length);
        EXPECT_LE(r.direction, record_direction_out);
        for (std::size_t i = record_direction_at + 1; i < aligned_record_header_length; ++i)
            EXPECT_EQ(at[i], 0) << "header padding";
        // Microseconds, or nanoseconds from an adapter set to them.
        EXPECT_LT(r.microseconds, 1000000000u);
        EXPECT_LE(r.caplen, r.wirelen);
        const std::size_t padded = record_span(aligned_record_header_length, r.caplen);
        if (padded > length - offset) {
            ADD_FAILURE() << "a record of " << r.caplen << " bytes runs past the block";
            break;
        }
        const std::uint8_t* data = at + aligned_record_header_length;
        r.data.assign(data, data + r.caplen);
        for (std::size_t i = aligned_record_header_length + r.caplen; i < padded; ++i)
            EXPECT_EQ(at[i], 0) << "padding";
        records.push_back(std::move(r));
        offset += padded;
    }
    return records;
}

std::vector<std::uint8_t> ethernet_frame(const std::uint8_t* destination, std::size_t size,
                                         std::uint8_t marker) {
    std::vector<std::uint8_t> frame(size, 0x5a);
    std::memcpy(frame.data(), destination, 6);
    std::memcpy(frame.data() + 6, veth_namespace::mac_a, 6);
    frame[12] = 0x88;
    frame[13] = 0xb5;
    frame[14] = marker;
    return frame;
}

bool send_frames(const std::string& interface,
                 const std::vector<std::vector<std::uint8_t>>& frames) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(::if_nametoindex(interface.c_str()));
    address.sll_halen = 6;
    bool sent = address.sll_ifindex != 0;
    for (const auto& frame : frames) {
        if (!sent) break;
        std::memcpy(address.sll_addr, frame.data(), 6);
        sent = ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&address),
                        sizeof address) == static_cast<ssize_t>(frame.size());
    }
    ::close(fd);
    return sent;
}

bool send_datagrams(const std::string& address, std::uint16_t port,
                    const std::vector<std::size_t>& sizes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    bool sent = ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1;
    std::uint32_t sequence = 0;
    for (const std::size_t size : sizes) {
        if (!sent) break;
        const std::vector<std::uint8_t> payload = numbered_payload(sequence++, size);
        sent =
            ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(size);
    }
    ::close(fd);
    return sent;
}

}  // namespace drivercap::testing
