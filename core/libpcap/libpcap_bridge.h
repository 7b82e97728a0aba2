// What the core needs wherever it calls libpcap (internal to the core): the
// conversion between our 16-byte packet header and libpcap's own, which on
// 64-bit Linux is 24 bytes because its struct timeval holds two 64-bit words,
// and the copy of libpcap's messages into an error text.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>

#include "backend/pcap_types.h"

namespace drivercap {

inline ::pcap_pkthdr to_libpcap_header(const pcap_pkthdr& header) {
    ::pcap_pkthdr out{};
    out.ts.tv_sec = static_cast<decltype(out.ts.tv_sec)>(header.ts.tv_sec);
    out.ts.tv_usec = static_cast<decltype(out.ts.tv_usec)>(header.ts.tv_usec);
    out.caplen = header.caplen;
    out.len = header.len;
    return out;
}

// Capture files hold 32-bit seconds and microseconds, so nothing read from
// one is cut here.
inline pcap_pkthdr from_libpcap_header(const ::pcap_pkthdr& header) {
    return {{static_cast<std::uint32_t>(header.ts.tv_sec),
             static_cast<std::uint32_t>(header.ts.tv_usec)},
            header.caplen,
            header.len};
}

// libpcap's messages fit its own PCAP_ERRBUF_SIZE areas; cut them to ours anyway.
inline void copy_libpcap_message(char* error_text, const char* message) {
    std::snprintf(error_text, PCAP_ERRBUF_SIZE, "%s", message);
}

}  // namespace drivercap
