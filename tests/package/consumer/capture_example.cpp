// Captures ten UDP packets on a device, prints their lengths and the driver's
// counters, and releases the handle.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/core.h"

namespace {

void print_packet(unsigned char*, const drivercap::pcap_pkthdr* header, const unsigned char*) {
    std::printf("%u of %u bytes\n", header->caplen, header->len);
}

}  // namespace

int main(int argc, char** argv) {
    const char* device = argc > 1 ? argv[1] : "lo";
    char error_text[PCAP_ERRBUF_SIZE];
    drivercap::pcap_t* handle = drivercap::pcap_open_live(device, 65535, 0, 100, error_text);
    if (!handle) {
        // The library's words, then the system's reason that the driver left
        // in errno: ENODEV no such device, EPERM no right to capture, ENETDOWN
        // the device is down, EMFILE no descriptor left; none when every
        // adapter slot of the process was used. drivercap::pcap_open_refusal
        // gives the cause as libpcap's status code.
        const int reason = errno;
        if (reason != 0)
            std::fprintf(stderr, "%s (%s)\n", error_text, std::strerror(reason));
        else
            std::fprintf(stderr, "%s\n", error_text);
        return 1;
    }

    // Ethernet at most speeds maps to link type 100 or 101, which libpcap's
    // compiler refuses; such a handle also offers DLT_EN10MB, the type of its
    // frames (a handle of type 1 offers nothing else).
    drivercap::pcap_set_datalink(handle, DLT_EN10MB);

    // A live handle hands the program to the driver and keeps no reference to
    // it, so the program is freed here.
    ::bpf_program program;
    if (drivercap::pcap_compile(handle, &program, "udp", 1, 0) != 0) {
        std::fprintf(stderr, "%s\n", drivercap::pcap_geterr(handle));
        drivercap::pcap_close(handle);
        return 1;
    }
    const int installed = drivercap::pcap_setfilter(handle, &program);
    drivercap::pcap_freecode(&program);
    if (installed != 0) {
        std::fprintf(stderr, "%s\n", drivercap::pcap_geterr(handle));
        drivercap::pcap_close(handle);
        return 1;
    }

    if (drivercap::pcap_loop(handle, 10, print_packet, nullptr) < 0)
        std::fprintf(stderr, "%s\n", drivercap::pcap_geterr(handle));

    ::pcap_stat stats{};
    if (drivercap::pcap_stats(handle, &stats) == 0)
        std::printf("received %u, dropped %u\n", stats.ps_recv, stats.ps_drop);

    drivercap::pcap_close(handle);  // the adapter, the buffer and the handle
    return 0;
}
