// pcap_sendpacket and pcap_inject over the Linux driver on a veth pair in a
// network namespace of the test's own: what vA sends, tcpdump (over the
// installed libpcap) sees on vB byte for byte; every refusal puts nothing on
// the wire; a capture on the sending handle goes on untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/traffic.h"
#include "tests/support/veth_test.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;
using frame = std::vector<std::uint8_t>;

// The frames of a capture file that tcpdump wrote to its standard output.
std::vector<frame> frames_of(const std::string& file_bytes) {
    std::vector<frame> frames;
    FILE* stream = ::fmemopen(const_cast<char*>(file_bytes.data()), file_bytes.size(), "rb");
    if (!stream) return frames;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    ::pcap_t* file = ::pcap_fopen_offline(stream, error_text);
    EXPECT_NE(file, nullptr) << "tcpdump wrote no capture file: " << error_text;
    if (!file) {
        std::fclose(stream);
        return frames;
    }
    ::pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    while (::pcap_next_ex(file, &header, &data) == 1)
        frames.emplace_back(data, data + header->caplen);
    ::pcap_close(file);  // closes the stream too
    return frames;
}

// `frame` with an 802.1Q tag (VLAN 100) after its addresses.
frame tagged(frame untagged) {
    const std::uint8_t tag[4] = {0x81, 0x00, 0x00, 0x64};
    untagged.insert(untagged.begin() + 12, tag, tag + 4);
    return untagged;
}

// `frame` as vB sends it: from vB's address.
frame from_b(frame f) {
    std::copy(veth_namespace::mac_b, veth_namespace::mac_b + 6, f.begin() + 6);
    return f;
}

// A broadcast ARP request from vA (10.9.0.1) for 10.9.0.2.
frame arp_request() {
    frame f = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    f.insert(f.end(), veth_namespace::mac_a, veth_namespace::mac_a + 6);
    const std::uint8_t rest[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01};
    f.insert(f.end(), rest, rest + sizeof rest);
    f.insert(f.end(), veth_namespace::mac_a, veth_namespace::mac_a + 6);
    const std::uint8_t addresses[] = {10, 9, 0, 1, 0, 0, 0, 0, 0, 0, 10, 9, 0, 2};
    f.insert(f.end(), addresses, addresses + sizeof addresses);
    return f;
}

class SendOnVeth : public veth_test_base {
  protected:
    void TearDown() override {
        for (pcap_t* handle : handles_) pcap_close(handle);
        veth_test_base::TearDown();
    }

    pcap_t* open(const char* device, int promiscuous = 0) {
        char error_text[PCAP_ERRBUF_SIZE] = {};
        pcap_t* handle = pcap_open_live(device, 65535, promiscuous, 100, error_text);
        EXPECT_NE(handle, nullptr) << error_text;
        if (handle) handles_.push_back(handle);
        return handle;
    }

    // tcpdump on vB writing the first `count` frames that match `filter` to
    // its standard output; started once it waits for packets.
    std::unique_ptr<program_run> tcpdump_on_b(int count, const std::string& filter = "") {
        std::vector<std::string> argv = {
            "tcpdump", "-i", "vB", "-n", "-U", "-w", "-", "-c", std::to_string(count)};
        if (!filter.empty()) argv.push_back(filter);
        auto run = std::make_unique<program_run>(ns.inside(argv));
        EXPECT_TRUE(run->wait_until_polling(10s)) << "tcpdump did not start";
        return run;
    }

    std::vector<frame> seen_by(program_run& run) {
        const program_result result = run.wait_until_ended(10s);
        EXPECT_TRUE(result.ended) << "tcpdump did not see every frame: " << result.err;
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return frames_of(result.out);
    }

  private:
    std::vector<pcap_t*> handles_;
};

TEST_F(SendOnVeth, TcpdumpOnThePeerSeesEveryFrameUnchanged) {
    struct sent_case {
        const char* what;
        frame bytes;
        bool inject;
    };
    const std::vector<sent_case> cases = {
        {"a minimal Ethernet frame", ethernet_frame(veth_namespace::mac_b, 60, 1), false},
        {"a 1514-byte frame", ethernet_frame(veth_namespace::mac_b, 1514, 2), true},
        {"a VLAN-tagged frame", tagged(ethernet_frame(veth_namespace::mac_b, 64, 3)), false},
        // The tag may take the frame past the MTU plus the header, as the
        // kernel allows.
        {"a full VLAN-tagged frame", tagged(ethernet_frame(veth_namespace::mac_b, 1514, 4)), true},
        {"a broadcast ARP request", arp_request(), false},
    };
    auto tcpdump = tcpdump_on_b(static_cast<int>(cases.size()));
    pcap_t* handle = open("vA");
    ASSERT_NE(handle, nullptr);
    for (const sent_case& c : cases) {
        SCOPED_TRACE(c.what);
        const int size = static_cast<int>(c.bytes.size());
        if (c.inject) {
            EXPECT_EQ(pcap_inject(handle, c.bytes.data(), c.bytes.size()), size)
                << pcap_geterr(handle);
        } else {
            EXPECT_EQ(pcap_sendpacket(handle, c.bytes.data(), size), 0) << pcap_geterr(handle);
        }
    }
    const std::vector<frame> seen = seen_by(*tcpdump);
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(seen[i], cases[i].bytes);
    }
}

TEST_F(SendOnVeth, EveryRefusalIsCleanAndPutsNothingOnTheWire) {
    auto tcpdump = tcpdump_on_b(1);
    pcap_t* handle = open("vA");
    pcap_t* released = open("vA");
    ASSERT_TRUE(handle && released);
    pcap_close_adapter(released);
    scratch_folder folder;
    const std::string file = folder / "empty.pcap";
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    ASSERT_NE(dead, nullptr);
    pcap_dumper_t* writer = pcap_dump_open(dead, file.c_str());
    ASSERT_NE(writer, nullptr);
    pcap_dump_close(writer);
    pcap_close(dead);
    char error_text[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture_file = pcap_open_offline(file.c_str(), error_text);
    ASSERT_NE(capture_file, nullptr) << error_text;

    struct refusal {
        const char* what;
        pcap_t* handle;
        frame bytes;
        const char* message;
    };
    const std::vector<refusal> cases = {
        {"one byte past the MTU and the header", handle,
         ethernet_frame(veth_namespace::mac_b, 1515, 1),
         "pcap_sendpacket(): couldn't send the frame: Message too long"},
        {"a tagged frame one byte past its allowance", handle,
         tagged(ethernet_frame(veth_namespace::mac_b, 1515, 2)),
         "pcap_sendpacket(): couldn't send the frame: Message too long"},
        {"an empty frame", handle, {}, "The number of bytes to be sent must be positive"},
        {"shorter than the link header", handle,
         frame(veth_namespace::mac_b, veth_namespace::mac_b + 6),
         "pcap_sendpacket(): couldn't send the frame: Invalid argument"},
        {"a released handle", released, ethernet_frame(veth_namespace::mac_b, 60, 3),
         "pcap_sendpacket(): no adapter"},
        {"a capture-file handle", capture_file, ethernet_frame(veth_namespace::mac_b, 60, 4),
         "Sending packets isn't supported on savefiles"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pcap_sendpacket(c.handle, c.bytes.data(), static_cast<int>(c.bytes.size())), -1);
        EXPECT_STREQ(pcap_geterr(c.handle), c.message);
    }
    // The handle sends on after its refusals, and that frame is all there was.
    const frame last = ethernet_frame(veth_namespace::mac_b, 60, 0xEE);
    EXPECT_EQ(pcap_sendpacket(handle, last.data(), static_cast<int>(last.size())), 0);
    EXPECT_EQ(seen_by(*tcpdump), std::vector<frame>{last});
    pcap_close(capture_file);
}

// The MTU of the interface now decides, not the one of the open: a lowered
// one refuses what the old allowed (the kernel's refusal), a raised one
// takes what the old refused.
TEST_F(SendOnVeth, TheMtuOfTheMomentDecides) {
    pcap_t* handle = open("vA");
    ASSERT_NE(handle, nullptr);
    const std::string on = "ip -n " + ns.name() + " link set ";
    ASSERT_EQ(run_command(on + "vA mtu 1400"), 0);
    const frame over_lowered = ethernet_frame(veth_namespace::mac_b, 1415, 1);
    EXPECT_EQ(pcap_inject(handle, over_lowered.data(), over_lowered.size()), -1);
    EXPECT_STREQ(pcap_geterr(handle), "pcap_inject(): couldn't send the frame: Message too long");

    ASSERT_EQ(run_command(on + "vA mtu 2000"), 0);
    ASSERT_EQ(run_command(on + "vB mtu 2000"), 0);
    auto tcpdump = tcpdump_on_b(1);
    const frame under_raised = ethernet_frame(veth_namespace::mac_b, 2014, 2);
    EXPECT_EQ(pcap_inject(handle, under_raised.data(), under_raised.size()), 2014)
        << pcap_geterr(handle);
    EXPECT_EQ(seen_by(*tcpdump), std::vector<frame>{under_raised});
}

void collect_frame(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data) {
    reinterpret_cast<std::vector<frame>*>(user)->emplace_back(data, data + header->caplen);
}

// vB sends to vA while the handle on vA captures and sends between its reads,
// one record at a time so that records wait in the handle at each send: it
// captures exactly vB's frames (never its own), counts them and drops none,
// and tcpdump on vB sees every frame the handle sent.
TEST_F(SendOnVeth, ACaptureOnTheSendingHandleKeepsItsCounts) {
    constexpr int exchanged = 6;
    auto tcpdump = tcpdump_on_b(exchanged, "ether src 02:dc:00:00:00:0a");
    pcap_t* handle = open("vA", 1);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(pcap_setnonblock(handle, 1, nullptr), 0);
    std::vector<frame> captured;
    ASSERT_EQ(pcap_dispatch(handle, 1, collect_frame, reinterpret_cast<unsigned char*>(&captured)),
              0);  // the capture is running: nothing yet

    std::vector<frame> from_peer;
    std::vector<frame> ours;
    for (std::uint8_t i = 0; i < exchanged; ++i) {
        from_peer.push_back(from_b(
            ethernet_frame(veth_namespace::mac_a, 100u + i, static_cast<std::uint8_t>(0x10 + i))));
        ours.push_back(
            ethernet_frame(veth_namespace::mac_b, 200u + i, static_cast<std::uint8_t>(0x20 + i)));
    }
    ASSERT_TRUE(send_frames("vB", from_peer));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::size_t sent = 0;
    while (captured.size() < from_peer.size() && std::chrono::steady_clock::now() < deadline) {
        const int read =
            pcap_dispatch(handle, 1, collect_frame, reinterpret_cast<unsigned char*>(&captured));
        ASSERT_GE(read, 0) << pcap_geterr(handle);
        if (read == 0) std::this_thread::sleep_for(10ms);
        if (read == 1 && sent < ours.size()) {
            EXPECT_EQ(
                pcap_sendpacket(handle, ours[sent].data(), static_cast<int>(ours[sent].size())), 0)
                << pcap_geterr(handle);
            ++sent;
        }
    }
    for (; sent < ours.size(); ++sent)
        EXPECT_EQ(pcap_inject(handle, ours[sent].data(), ours[sent].size()),
                  static_cast<int>(ours[sent].size()));
    // Whatever else the ring holds now came after the sends.
    std::this_thread::sleep_for(300ms);
    while (pcap_dispatch(handle, -1, collect_frame, reinterpret_cast<unsigned char*>(&captured)) >
           0) {
    }

    EXPECT_EQ(captured, from_peer);
    ::pcap_stat stats{};
    ASSERT_EQ(pcap_stats(handle, &stats), 0) << pcap_geterr(handle);
    EXPECT_EQ(stats.ps_recv, static_cast<unsigned>(exchanged));
    EXPECT_EQ(stats.ps_drop, 0u);
    EXPECT_EQ(seen_by(*tcpdump), ours);
}

}  // namespace
}  // namespace drivercap::testing
