// Reaches the calls an application expects beside the example's, through the
// installed headers core/core.h and discovery/discovery.h, with nothing but
// drivercap::core and a driver linked: the adapter list, non-blocking reads,
// pcap_next_ex, pcap_breakloop, the getters, sending, the writer's flush and
// stream, and a capture file read back. Prints one line per step.
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "discovery/discovery.h"

namespace {

int packets = 0;

void count_packet(unsigned char*, const drivercap::pcap_pkthdr*, const unsigned char*) {
    ++packets;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* path = argv[1];
    char error_text[PCAP_ERRBUF_SIZE];

    drivercap::pcap_if_t* devices = nullptr;
    if (drivercap::pcap_findalldevs(&devices, error_text) != 0) {
        std::fprintf(stderr, "%s\n", error_text);
        return 1;
    }
    std::printf("devices:");
    for (const drivercap::pcap_if_t* d = devices; d; d = d->next) std::printf(" %s", d->name);
    std::printf("\n");
    drivercap::pcap_freealldevs(devices);
    const char* device = drivercap::pcap_lookupdev(error_text);
    std::printf("default: %s\n", device ? device : error_text);

    drivercap::pcap_t* handle = drivercap::pcap_open_live("fake0", 65535, 0, 100, error_text);
    if (!handle) {
        std::fprintf(stderr, "%s\n", error_text);
        return 1;
    }
    const int set = drivercap::pcap_setnonblock(handle, 1, error_text);
    const int on = drivercap::pcap_getnonblock(handle, error_text);
    drivercap::pcap_setnonblock(handle, 0, error_text);
    std::printf("nonblock: %d %d %d\n", set, on, drivercap::pcap_getnonblock(handle, error_text));
    // A live handle's descriptor is its adapter's read event, whatever its number.
    std::printf("fileno: %s, file: %s\n",
                drivercap::pcap_fileno(handle) >= 0 ? "a descriptor" : "none",
                drivercap::pcap_file(handle) ? "yes" : "none");

    drivercap::pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    int result = drivercap::pcap_next_ex(handle, &header, &data);
    std::printf("next_ex: %d, %u of %u bytes\n", result, header->caplen, header->len);
    drivercap::pcap_pkthdr first_header = *header;
    unsigned char first_data[64];
    std::memcpy(first_data, data, header->caplen);

    drivercap::pcap_breakloop(handle);
    std::printf("loop after a break: %d\n",
                drivercap::pcap_loop(handle, -1, count_packet, nullptr));
    result = drivercap::pcap_loop(handle, 3, count_packet, nullptr);
    std::printf("loop: %d, %d packets\n", result, packets);
    drivercap::pcap_pkthdr next_header{};
    const bool next = drivercap::pcap_next(handle, &next_header) != nullptr;
    result = drivercap::pcap_dispatch(handle, -1, count_packet, nullptr);
    std::printf("next: %s, dispatch: %d\n", next ? "a packet" : "none", result);
    result = drivercap::pcap_dispatch(handle, -1, count_packet, nullptr);
    std::printf("dispatch: %d\n", result);
    std::printf("next_ex: %d\n", drivercap::pcap_next_ex(handle, &header, &data));
    ::pcap_stat stats{};
    drivercap::pcap_stats(handle, &stats);
    std::printf("received %u, dropped %u\n", stats.ps_recv, stats.ps_drop);
    const unsigned char frame[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const int sent = drivercap::pcap_sendpacket(handle, frame, sizeof frame);
    std::printf("sendpacket: %d, inject: %d\n", sent,
                drivercap::pcap_inject(handle, frame, sizeof frame));
    std::printf("version: %.18s\n", drivercap::pcap_lib_version());
    drivercap::pcap_close(handle);  // releases the adapter too

    drivercap::pcap_t* dead = drivercap::pcap_open_dead(DLT_EN10MB, 65535);
    drivercap::pcap_dumper_t* dumper = drivercap::pcap_dump_open(dead, path);
    if (!dumper) {
        std::fprintf(stderr, "%s\n", drivercap::pcap_geterr(dead));
        return 1;
    }
    drivercap::pcap_dump(reinterpret_cast<unsigned char*>(dumper), &first_header, first_data);
    const int flushed = drivercap::pcap_dump_flush(dumper);
    std::printf("flush: %d, stream: %s\n", flushed,
                drivercap::pcap_dump_file(dumper) ? "yes" : "none");
    drivercap::pcap_dump_close(dumper);
    drivercap::pcap_close(dead);

    drivercap::pcap_t* file = drivercap::pcap_open_offline(path, error_text);
    if (!file) {
        std::fprintf(stderr, "%s\n", error_text);
        return 1;
    }
    std::printf("file: %s, swapped %d, version %d.%d, link type %s\n",
                drivercap::pcap_file(file) ? "yes" : "none", drivercap::pcap_is_swapped(file),
                drivercap::pcap_major_version(file), drivercap::pcap_minor_version(file),
                drivercap::pcap_datalink_val_to_name(drivercap::pcap_datalink(file)));
    result = drivercap::pcap_next_ex(file, &header, &data);
    std::printf("next_ex: %d, %u of %u bytes\n", result, header->caplen, header->len);
    std::printf("next_ex: %d\n", drivercap::pcap_next_ex(file, &header, &data));
    drivercap::pcap_perror(file, "every_call");
    drivercap::pcap_close(file);
    return 0;
}
