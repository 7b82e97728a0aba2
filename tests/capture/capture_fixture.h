// What the capture program's tests share: the program's path, a root check,
// and reading back the capture files it writes.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {

inline const std::string capture_program = CAPTURE_PROGRAM;

/// One packet of a capture file.
struct saved_packet {
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;
    std::uint32_t caplen = 0;
    std::uint32_t len = 0;
    std::vector<std::uint8_t> data;
};

/// The packets of a capture file, read by libpcap itself; a file libpcap
/// cannot read is a test failure.
inline std::vector<saved_packet> read_capture_file(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE] = {};
    ::pcap_t* file = ::pcap_open_offline(path.c_str(), error);
    if (file == nullptr) {
        ADD_FAILURE() << "libpcap cannot read " << path << ": " << error;
        return {};
    }
    EXPECT_EQ(::pcap_datalink(file), DLT_EN10MB);
    std::vector<saved_packet> packets;
    ::pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    while (::pcap_next_ex(file, &header, &data) == 1) {
        packets.push_back({static_cast<std::uint32_t>(header->ts.tv_sec),
                           static_cast<std::uint32_t>(header->ts.tv_usec),
                           header->caplen,
                           header->len,
                           {data, data + header->caplen}});
    }
    ::pcap_close(file);
    return packets;
}

/// Writes a capture file of `count` Ethernet packets of 60 bytes with
/// libpcap's own writer, and returns its size.
inline long write_file(const std::string& path, int count) {
    ::pcap_t* dead = ::pcap_open_dead(DLT_EN10MB, 65535);
    ::pcap_dumper_t* dumper = ::pcap_dump_open(dead, path.c_str());
    const std::vector<unsigned char> data(60, 0x42);
    for (int i = 0; i < count; ++i) {
        ::pcap_pkthdr header{};
        header.ts.tv_sec = 1700000000 + i;
        header.caplen = header.len = 60;
        ::pcap_dump(reinterpret_cast<unsigned char*>(dumper), &header, data.data());
    }
    ::pcap_dump_close(dumper);
    ::pcap_close(dead);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<long>(in.tellg());
}

/// A counters line as capture and tcpdump write it: "1 packet captured",
/// "2 packets captured".
inline std::string count_line(long count, const std::string& what) {
    return std::to_string(count) + (count == 1 ? " packet " : " packets ") + what;
}

/// The stderr lines capture ends with.
inline std::vector<std::string> counters_lines(long captured, long received, long dropped) {
    return {count_line(captured, "captured"), count_line(received, "received by driver"),
            count_line(dropped, "dropped by driver")};
}

/// The line capture prints on standard error once its capture begins.
inline std::string listening_line(const std::string& device, int snapshot = 262144) {
    return "listening on " + device + ", link-type EN10MB (Ethernet), snapshot length " +
           std::to_string(snapshot) + " bytes";
}

/// The lines of a capture's standard error after its first, which must be
/// the listening line of `device`.
inline std::vector<std::string> lines_after_listening(const std::string& err,
                                                      const std::string& device,
                                                      int snapshot = 262144) {
    std::vector<std::string> lines = lines_of(err);
    if (lines.empty() || lines[0] != listening_line(device, snapshot)) {
        ADD_FAILURE() << "no listening line for " << device << " first in:\n" << err;
        return lines;
    }
    lines.erase(lines.begin());
    return lines;
}

/// The number in a counters line ("12 packets received by driver").
inline long leading_number(const std::string& line) { return std::atol(line.c_str()); }

}  // namespace drivercap::testing
