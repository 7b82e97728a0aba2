// Soak of live capture on the loopback interface over the Linux driver. A
// sender thread floods two UDP ports on 127.0.0.1 in bounded phases; between
// phases, with the flood stopped and the driver drained, the capture changes
// its filter (one that takes both ports, one that takes one) and its driver
// buffer, and each phase reads with its own cycle of read counts (some phases
// pause the reader, so that the driver's buffer overflows). The read
// timeout is set at open, so the run is split over every slot of the adapter
// table, one handle and one timeout each. After each phase:
//
//   packets captured + packets the driver dropped == packets sent that match
//
// and no packet is captured twice or captured when the filter excludes it.
// Resident memory is printed at the start and at the end.
//
//   soak [seconds] [packets]   (root: the capture socket needs CAP_NET_RAW)
//
// It runs for `seconds` (default 60) and sends at least `packets` (default
// 1200000), whichever takes longer, and never more than twice the time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/slot_table.h"
#include "core/core.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::uint16_t first_port = 47811;  // and first_port + 1
constexpr std::uint32_t magic = 0x534f414b;  // marks the soak's own payloads

struct payload {
    std::uint32_t magic;
    std::uint32_t phase;
    std::uint32_t sequence;
};

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// What one phase asks of the capture.
struct phase_plan {
    bool both_ports;  // the filter takes both ports, else the first one only
    int buffer_size;  // pcap_setbuff
    bool paced;       // the sender pauses between bursts, else floods flat out
    bool stalls;      // the reader sleeps between reads, so that the driver drops
    std::vector<int> counts;
};

// What the handler sees in a phase.
struct phase_tally {
    std::uint32_t phase = 0;
    bool both_ports = true;
    std::vector<std::uint8_t> seen;  // per sequence number
    std::uint64_t captured = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t unwanted = 0;  // excluded by the filter, or not ours
    std::uint64_t stale = 0;     // from an earlier phase
};

void on_packet(unsigned char* user, const drivercap::pcap_pkthdr* header,
               const unsigned char* data) {
    auto* t = reinterpret_cast<phase_tally*>(user);
    // Loopback frames: a 14-byte Ethernet header of zeros, then IPv4.
    constexpr std::uint32_t ip_at = 14;
    if (header->caplen < ip_at + 20) {
        ++t->unwanted;
        return;
    }
    const std::uint32_t udp_at = ip_at + 4u * (data[ip_at] & 0x0Fu);
    const std::uint32_t payload_at = udp_at + 8;
    if (data[ip_at + 9] != IPPROTO_UDP || header->caplen < payload_at + sizeof(payload)) {
        ++t->unwanted;
        return;
    }
    std::uint16_t port;
    std::memcpy(&port, data + udp_at + 2, sizeof port);
    port = ntohs(port);
    payload p;
    std::memcpy(&p, data + payload_at, sizeof p);
    if (p.magic != magic || (port != first_port && port != first_port + 1) ||
        (port != first_port && !t->both_ports)) {
        ++t->unwanted;
        return;
    }
    if (p.phase != t->phase) {
        ++t->stale;
        return;
    }
    if (p.sequence >= t->seen.size()) {
        ++t->unwanted;
        return;
    }
    if (t->seen[p.sequence]++) {
        ++t->duplicates;
        return;
    }
    ++t->captured;
}

// Sends `count` packets, alternating the two ports; gives how many went to
// each. A send the kernel refuses is not counted as sent.
struct sent_counts {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};

sent_counts flood(int fd, std::uint32_t phase, std::uint32_t count, bool paced) {
    sent_counts sent;
    sockaddr_in to[2]{};
    for (int i = 0; i < 2; ++i) {
        to[i].sin_family = AF_INET;
        to[i].sin_port = htons(static_cast<std::uint16_t>(first_port + i));
        to[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    for (std::uint32_t sequence = 0; sequence < count; ++sequence) {
        const payload p{magic, phase, sequence};
        const int port = sequence % 2;
        const ssize_t n =
            ::sendto(fd, &p, sizeof p, 0, reinterpret_cast<sockaddr*>(&to[port]), sizeof to[port]);
        if (n == static_cast<ssize_t>(sizeof p)) ++(port == 0 ? sent.first : sent.second);
        if (paced && sequence % 256 == 255)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return sent;
}

// A socket bound to a port that takes the flood and is never read: no port
// unreachable replies, and the kernel drops what overflows it.
int sink_on(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return -1;
    return fd;
}

// Reads until the driver has nothing left: two reads in a row deliver nothing.
int drain(drivercap::pcap_t* handle, phase_tally& t) {
    for (int empty = 0; empty < 2;) {
        const int n =
            drivercap::pcap_dispatch(handle, 0, on_packet, reinterpret_cast<unsigned char*>(&t));
        if (n < 0) return -1;
        empty = n == 0 ? empty + 1 : 0;
    }
    return 0;
}

bool install_filter(drivercap::pcap_t* handle, bool both_ports) {
    const std::string expression = both_ports
                                       ? "udp and (dst port " + std::to_string(first_port) +
                                             " or dst port " + std::to_string(first_port + 1) + ")"
                                       : "udp and dst port " + std::to_string(first_port);
    ::bpf_program program;
    if (drivercap::pcap_compile(handle, &program, expression.c_str(), 1, 0) != 0) return false;
    const bool installed = drivercap::pcap_setfilter(handle, &program) == 0;
    drivercap::pcap_freecode(&program);
    return installed;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    const std::uint64_t wanted = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1200000;
    const std::uint32_t per_phase = 60000;
    const int timeouts[drivercap::adapter_slot_capacity] = {20, 100, 5, 50};
    const int buffer_sizes[] = {65536, drivercap::default_driver_buffer_size, 2 << 20, 8 << 20,
                                262144};
    const std::vector<int> count_cycles[] = {{1, 7, 64, 0}, {-1}, {1000, 3, 1}, {0, 1}};

    std::printf("resident memory at start: %ld KiB\n", resident_kib());
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int sinks[2] = {sink_on(first_port), sink_on(first_port + 1)};
    if (sender < 0 || sinks[0] < 0 || sinks[1] < 0) {
        std::fprintf(stderr, "soak: cannot open the UDP sockets on 127.0.0.1\n");
        return 2;
    }

    // Each handle gets a quarter of the time, and at least a quarter of the
    // packets: the run ends when both are used up, or at twice the time.
    const auto start = clock_type::now();
    const auto slice = std::chrono::milliseconds(
        static_cast<long>(seconds * 1000 / drivercap::adapter_slot_capacity));
    const auto deadline = start + 2 * drivercap::adapter_slot_capacity * slice;
    std::uint64_t total_sent = 0, total_matching = 0, total_captured = 0, total_dropped = 0;
    std::uint32_t phase = 0;
    bool failed = false;
    long resident_after_open = -1;
    const std::uint64_t phases_wanted = (wanted + per_phase - 1) / per_phase;
    const std::uint64_t phases_per_handle =
        (phases_wanted + drivercap::adapter_slot_capacity - 1) / drivercap::adapter_slot_capacity;

    for (int h = 0; h < drivercap::adapter_slot_capacity && !failed; ++h) {
        char error_text[PCAP_ERRBUF_SIZE];
        drivercap::pcap_t* handle = drivercap::pcap_open_live("lo", 96, 0, timeouts[h], error_text);
        if (!handle) {
            std::fprintf(stderr, "soak: %s\n", error_text);
            return 2;
        }
        if (resident_after_open < 0) resident_after_open = resident_kib();
        std::printf("handle %d: slot %d, read timeout %d ms\n", h, handle->descriptor, timeouts[h]);
        ::pcap_stat before{};
        phase_tally idle;  // whatever was on lo before the first phase
        idle.phase = ~0u;
        if (!install_filter(handle, true) || drain(handle, idle) != 0 ||
            drivercap::pcap_stats(handle, &before) != 0) {
            std::fprintf(stderr, "soak: %s\n", drivercap::pcap_geterr(handle));
            return 2;
        }

        const auto slice_end = start + (h + 1) * slice;
        for (std::uint64_t k = 0; (k < phases_per_handle || clock_type::now() < slice_end) &&
                                  clock_type::now() < deadline;
             ++k) {
            const phase_plan plan{phase % 3 != 2, buffer_sizes[phase % 5], phase % 4 == 3,
                                  phase % 6 == 4, count_cycles[phase % 4]};
            // Changes only while nothing is in flight: a new socket starts
            // empty, and what the old one held would go uncounted.
            if (!install_filter(handle, plan.both_ports) ||
                drivercap::pcap_setbuff(handle, plan.buffer_size) != 0 ||
                drivercap::pcap_stats(handle, &before) != 0) {
                std::fprintf(stderr, "soak: phase %u: %s\n", phase, drivercap::pcap_geterr(handle));
                failed = true;
                break;
            }
            phase_tally t;
            t.phase = phase;
            t.both_ports = plan.both_ports;
            t.seen.assign(per_phase, 0);

            std::atomic<bool> done{false};
            sent_counts sent;
            std::thread flooder([&] {
                sent = flood(sender, phase, per_phase, plan.paced);
                done = true;
            });
            std::size_t turn = 0;
            while (!done) {
                const int count = plan.counts[turn++ % plan.counts.size()];
                if (drivercap::pcap_dispatch(handle, count, on_packet,
                                             reinterpret_cast<unsigned char*>(&t)) < 0) {
                    std::fprintf(stderr, "soak: %s\n", drivercap::pcap_geterr(handle));
                    failed = true;
                    break;
                }
                if (plan.stalls) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            flooder.join();
            if (failed || drain(handle, t) != 0) {
                failed = true;
                break;
            }
            ::pcap_stat after{};
            if (drivercap::pcap_stats(handle, &after) != 0) {
                std::fprintf(stderr, "soak: %s\n", drivercap::pcap_geterr(handle));
                failed = true;
                break;
            }
            const std::uint64_t dropped = after.ps_drop - before.ps_drop;
            const std::uint64_t received = after.ps_recv - before.ps_recv;
            const std::uint64_t matching = sent.first + (plan.both_ports ? sent.second : 0);
            const bool balanced = t.captured + dropped == matching && t.duplicates == 0 &&
                                  t.unwanted == 0 && t.stale == 0;
            std::printf(
                "phase %3u: buffer %8d, %s, %-6s %-7s sent %6llu, match %6llu, captured %6llu, "
                "dropped %6llu, driver received %6llu%s\n",
                phase, plan.buffer_size, plan.both_ports ? "both ports" : "one port ",
                plan.paced ? "paced" : "flood", plan.stalls ? "stalls" : "",
                static_cast<unsigned long long>(sent.first + sent.second),
                static_cast<unsigned long long>(matching),
                static_cast<unsigned long long>(t.captured),
                static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(received),
                balanced ? "" : "  <-- UNBALANCED");
            if (!balanced)
                std::printf("           duplicates %llu, unwanted %llu, stale %llu\n",
                            static_cast<unsigned long long>(t.duplicates),
                            static_cast<unsigned long long>(t.unwanted),
                            static_cast<unsigned long long>(t.stale));
            failed |= !balanced;
            total_sent += sent.first + sent.second;
            total_matching += matching;
            total_captured += t.captured;
            total_dropped += dropped;
            ++phase;
        }
        drivercap::pcap_close_adapter(handle);
        drivercap::pcap_close(handle);
    }
    ::close(sender);
    ::close(sinks[0]);
    ::close(sinks[1]);

    std::printf("resident memory after the first open: %ld KiB\n", resident_after_open);
    std::printf("resident memory at end: %ld KiB\n", resident_kib());
    std::printf("phases %u, sent %llu, matching %llu, captured %llu, dropped %llu\n", phase,
                static_cast<unsigned long long>(total_sent),
                static_cast<unsigned long long>(total_matching),
                static_cast<unsigned long long>(total_captured),
                static_cast<unsigned long long>(total_dropped));
    if (failed) {
        std::printf("soak: FAILED\n");
        return 1;
    }
    if (total_sent < wanted) {
        std::printf("soak: the time ran out before %llu packets were sent\n",
                    static_cast<unsigned long long>(wanted));
        return 1;
    }
    std::printf("soak: every packet that matched was captured or counted as dropped\n");
    return 0;
}
