// Real traffic for the driver's and the capture program's tests.
#include "tests/linux_driver/traffic.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "packet_driver/capture_record.h"

namespace drivercap::testing {

bool is_root() { return ::geteuid() == 0; }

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
        for (std::size_t i = capture_record_header_size; i < aligned_record_header_length; ++i)
            EXPECT_EQ(at[i], 0) << "header padding";
        EXPECT_LT(r.microseconds, 1000000u);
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

int run_command(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

veth_namespace::veth_namespace() : name_("dc-test-" + std::to_string(::getpid())) {
    const std::string ns = " " + name_ + " ";
    run_command("ip netns del" + ns + "2>/dev/null");
    if (run_command("ip netns add" + ns) != 0) return;
    // IPv6 off before the links exist, so that no interface sends its own
    // neighbour or router messages into what the tests capture.
    const bool made =
        run_command("ip netns exec" + ns + "sysctl -qw net.ipv6.conf.all.disable_ipv6=1") == 0 &&
        run_command("ip netns exec" + ns + "sysctl -qw net.ipv6.conf.default.disable_ipv6=1") ==
            0 &&
        run_command("ip -n" + ns +
                    "link add vA address 02:dc:00:00:00:0a type veth peer name vB "
                    "address 02:dc:00:00:00:0b") == 0 &&
        run_command("ip -n" + ns + "link set vA up") == 0 &&
        run_command("ip -n" + ns + "link set vB up") == 0;
    own_namespace_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ready_ = made && own_namespace_ >= 0;
}

veth_namespace::~veth_namespace() {
    leave();
    if (own_namespace_ >= 0) ::close(own_namespace_);
    run_command("ip netns del " + name_ + " 2>/dev/null");
}

bool veth_namespace::enter() {
    const int target = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) return false;
    const bool entered = ::setns(target, CLONE_NEWNET) == 0;
    ::close(target);
    return entered;
}

void veth_namespace::leave() {
    if (own_namespace_ >= 0) ::setns(own_namespace_, CLONE_NEWNET);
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

}  // namespace drivercap::testing
