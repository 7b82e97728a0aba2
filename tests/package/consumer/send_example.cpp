// Sends three frames from vA of a veth pair (its address 02:dc:00:00:00:0a) to
// its peer vB (02:dc:00:00:00:0b): a minimal one, a full one of 1514 bytes and
// a broadcast ARP request for 10.9.0.2; then one a byte too long, which the
// driver refuses. Prints one line per frame.
#include <cstdio>
#include <vector>

#include "core/core.h"

namespace {

const unsigned char vA[6] = {0x02, 0xdc, 0, 0, 0, 0x0a};
const unsigned char vB[6] = {0x02, 0xdc, 0, 0, 0, 0x0b};

// To vB from vA, of the local experimental EtherType 0x88b5.
std::vector<unsigned char> frame_to_b(std::size_t size) {
    std::vector<unsigned char> frame(size, 0x5a);
    std::copy(vB, vB + 6, frame.begin());
    std::copy(vA, vA + 6, frame.begin() + 6);
    frame[12] = 0x88;
    frame[13] = 0xb5;
    return frame;
}

std::vector<unsigned char> arp_request() {
    std::vector<unsigned char> frame = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    frame.insert(frame.end(), vA, vA + 6);
    for (const unsigned char byte : {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01})
        frame.push_back(byte);
    frame.insert(frame.end(), vA, vA + 6);
    for (const unsigned char byte : {10, 9, 0, 1, 0, 0, 0, 0, 0, 0, 10, 9, 0, 2})
        frame.push_back(byte);
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    const char* device = argc > 1 ? argv[1] : "vA";
    char error_text[PCAP_ERRBUF_SIZE];
    drivercap::pcap_t* handle = drivercap::pcap_open_live(device, 65535, 0, 100, error_text);
    if (!handle) {
        std::fprintf(stderr, "%s\n", error_text);
        return 1;
    }
    int status = 0;
    for (const auto& frame : {frame_to_b(60), frame_to_b(1514), arp_request()}) {
        const int sent = drivercap::pcap_inject(handle, frame.data(), frame.size());
        std::printf("%d of %zu bytes\n", sent, frame.size());
        if (sent < 0) status = 1;
    }
    const std::vector<unsigned char> too_long = frame_to_b(1515);
    if (drivercap::pcap_sendpacket(handle, too_long.data(), static_cast<int>(too_long.size())) != 0)
        std::printf("%s\n", drivercap::pcap_geterr(handle));
    drivercap::pcap_close(handle);
    return status;
}
