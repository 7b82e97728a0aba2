// The fixture and helpers of the core's live-half tests, which run wherever
// the live half builds (under wine against the fake PACKET.DLL too): a fresh
// fake driver and slot table per test, every handle released through
// pcap_close, and Ethernet+IPv4+UDP frames in the driver's capture records.
// Nothing here calls libpcap or the POSIX system.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "backend/slot_table_testing.h"
#include "core/live/core_live.h"
#include "packet_driver/capture_record_testing.h"
#include "packet_driver/fake/fake_driver.h"

namespace drivercap::testing {

class CoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        slot_table_reset_for_testing();
    }

    void TearDown() override {
        for (pcap_t* handle : handles_) pcap_close(handle);
        EXPECT_EQ(fake::misuse_count(), 0);
        EXPECT_EQ(fake::open_adapters(), 0);
        EXPECT_EQ(fake::live_packets(), 0);
    }

    /// A handle that TearDown releases with pcap_close.
    pcap_t* keep(pcap_t* handle) {
        if (handle) handles_.push_back(handle);
        return handle;
    }

    /// A live handle on the fake driver, released by TearDown.
    pcap_t* open_live(int snapshot = 65535) {
        char error_text[PCAP_ERRBUF_SIZE] = {};
        pcap_t* handle = pcap_open_live("eth0", snapshot, 0, 100, error_text);
        EXPECT_NE(handle, nullptr) << error_text;
        return keep(handle);
    }

  private:
    std::vector<pcap_t*> handles_;
};

/// One packet as the tests describe it: capture time, a UDP frame from
/// 10.0.0.1:`source_port` to 10.0.0.2:`destination_port` with `payload`
/// bytes, and the wire length (the frame's own length unless it is longer,
/// as for a packet the driver cut short).
struct test_packet {
    std::uint32_t seconds;
    std::uint32_t microseconds;
    std::uint16_t source_port;
    std::uint16_t destination_port;
    std::uint16_t payload;
    std::uint32_t cut_to = 0;  ///< captured bytes when nonzero (the rest is on the wire only)
};

inline void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

/// The whole frame on the wire: Ethernet, IPv4 (with its checksum) and UDP
/// (checksum 0, allowed over IPv4), then payload bytes counting from the
/// destination port's low byte.
inline std::vector<std::uint8_t> udp_frame(const test_packet& packet) {
    constexpr std::size_t ethernet = 14, ip = 20, udp = 8;
    std::vector<std::uint8_t> frame(ethernet + ip + udp + packet.payload, 0);
    const std::array<std::uint8_t, 12> macs = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
    std::memcpy(frame.data(), macs.data(), macs.size());
    put16(frame, 12, 0x0800);
    std::uint8_t* header = frame.data() + ethernet;
    header[0] = 0x45;
    put16(frame, ethernet + 2, static_cast<std::uint16_t>(ip + udp + packet.payload));
    header[8] = 64;  // time to live
    header[9] = 17;  // UDP
    const std::array<std::uint8_t, 8> addresses = {10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(header + 12, addresses.data(), addresses.size());
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < ip; i += 2) sum += (header[i] << 8) | header[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    put16(frame, ethernet + 10, static_cast<std::uint16_t>(~sum));
    put16(frame, ethernet + ip, packet.source_port);
    put16(frame, ethernet + ip + 2, packet.destination_port);
    put16(frame, ethernet + ip + 4, static_cast<std::uint16_t>(udp + packet.payload));
    for (std::size_t i = 0; i < packet.payload; ++i)
        frame[ethernet + ip + udp + i] = static_cast<std::uint8_t>(packet.destination_port + i);
    return frame;
}

/// The bytes the driver captured of the packet.
inline std::vector<std::uint8_t> captured_bytes(const test_packet& packet) {
    std::vector<std::uint8_t> frame = udp_frame(packet);
    if (packet.cut_to) frame.resize(packet.cut_to);
    return frame;
}

inline std::uint32_t wire_length(const test_packet& packet) {
    return static_cast<std::uint32_t>(udp_frame(packet).size());
}

/// The capture records of a driver block, as the Linux driver writes them: a
/// 20-byte header, the captured bytes, and padding to the next multiple of 4.
inline std::vector<std::uint8_t> capture_block(const std::vector<test_packet>& packets) {
    record_block block(0xEE);
    for (const test_packet& packet : packets) {
        const std::vector<std::uint8_t> bytes = captured_bytes(packet);
        block.add({packet.seconds, packet.microseconds, static_cast<std::uint32_t>(bytes.size()),
                   wire_length(packet)},
                  bytes);
    }
    return block.bytes();
}

/// What a handler was given for one packet, copied out.
struct seen_packet {
    pcap_pkthdr header;
    std::vector<std::uint8_t> bytes;
};

/// A handler that appends to the std::vector<seen_packet> passed as its user
/// value, reading the lengths through the header's fields.
inline void collect(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data) {
    auto* seen = reinterpret_cast<std::vector<seen_packet>*>(user);
    seen->push_back({*header, std::vector<std::uint8_t>(data, data + header->caplen)});
}

inline unsigned char* as_user(std::vector<seen_packet>& seen) {
    return reinterpret_cast<unsigned char*>(&seen);
}

/// Checks that `seen` is exactly `expected`, in order: timestamps, both
/// lengths and the captured bytes.
inline void expect_packets(const std::vector<seen_packet>& seen,
                           const std::vector<test_packet>& expected) {
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "packet " << i);
        EXPECT_EQ(seen[i].header.ts.tv_sec, expected[i].seconds);
        EXPECT_EQ(seen[i].header.ts.tv_usec, expected[i].microseconds);
        EXPECT_EQ(seen[i].header.caplen, captured_bytes(expected[i]).size());
        EXPECT_EQ(seen[i].header.len, wire_length(expected[i]));
        EXPECT_EQ(seen[i].bytes, captured_bytes(expected[i]));
    }
}

/// The link types the handle offers, its list freed again.
inline std::vector<int> listed_datalinks(pcap_t* handle) {
    int* types = nullptr;
    const int count = pcap_list_datalinks(handle, &types);
    EXPECT_GT(count, 0) << pcap_geterr(handle);
    if (count <= 0) return {};
    std::vector<int> out(types, types + count);
    pcap_free_datalinks(types);
    return out;
}

/// pcap_set_datalink's message for a type the handle does not offer.
inline std::string datalink_refusal(int type) {
    return "pcap_set_datalink(): DLT " + std::to_string(type) +
           " is not one of the DLTs supported by this device";
}

}  // namespace drivercap::testing
