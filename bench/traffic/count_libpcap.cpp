// traffic_count_libpcap [-s STALL_MS] [-i DEVICE] PORT: counts the datagrams
// to PORT on DEVICE (default lo) with the installed libpcap (its own
// defaults: a 2 MiB ring) until SIGINT or SIGTERM, then prints "delivered N
// received R dropped D". With -s it is a stalled reader: with tcpdump's read
// timeout of 1000 ms it sleeps STALL_MS once the capture is set up
// (libpcap's starts at the open), before its first read.
#include <pcap/pcap.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "counter_options.h"

namespace {

pcap_t* handle = nullptr;
void request_stop(int) { ::pcap_breakloop(handle); }

void count_packet(unsigned char* user, const ::pcap_pkthdr*, const unsigned char*) {
    ++*reinterpret_cast<long*>(user);
}

}  // namespace

int main(int argc, char** argv) {
    const counter_options options = take_counter_options(argc, argv);
    const long stall_ms = options.stall_ms;
    const char* const device = options.device;
    if (argc != 2) {
        std::fprintf(stderr, "usage: traffic_count_libpcap [-s STALL_MS] [-i DEVICE] PORT\n");
        return 2;
    }
    char error[PCAP_ERRBUF_SIZE] = {};
    // A stalled reader has tcpdump's read timeout, as ours has.
    handle = ::pcap_open_live(device, 65535, 1, stall_ms > 0 ? 1000 : 100, error);
    if (handle == nullptr) {
        std::fprintf(stderr, "traffic_count_libpcap: %s\n", error);
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const std::string expression = std::string("udp port ") + argv[1];
    ::bpf_program program{};
    if (::pcap_compile(handle, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0 ||
        ::pcap_setfilter(handle, &program) != 0) {
        std::fprintf(stderr, "traffic_count_libpcap: %s\n", ::pcap_geterr(handle));
        return 1;
    }
    ::pcap_freecode(&program);
    if (stall_ms > 0) {
        // A signal ends the stall early; pcap_breakloop then ends the loop.
        const timespec stall{stall_ms / 1000, stall_ms % 1000 * 1000000};
        nanosleep(&stall, nullptr);
    }
    long delivered = 0;
    if (::pcap_loop(handle, -1, count_packet, reinterpret_cast<unsigned char*>(&delivered)) ==
        PCAP_ERROR) {
        std::fprintf(stderr, "traffic_count_libpcap: %s\n", ::pcap_geterr(handle));
        return 1;
    }
    ::pcap_stat stats{};
    ::pcap_stats(handle, &stats);
    std::printf("delivered %ld received %u dropped %u\n", delivered, stats.ps_recv, stats.ps_drop);
    ::pcap_close(handle);
    return 0;
}
