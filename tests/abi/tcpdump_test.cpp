// Debian's tcpdump through drivercap-run beside the same binary over libpcap,
// on the same traffic at the same time: files written on lo and on a veth,
// record by record; an open under load, -p and a deletion on a veth; the
// counts; decoded lines; the lists; stopping; the pipe; reading a file; the
// error lines; and a program that loads libpcap by name. Each test process
// has a network namespace of its own (tests/support), and the veth pair is in
// a second one made by the test.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/network_namespace.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;

const std::string drivercap_run = DRIVERCAP_RUN;

std::vector<std::string> with(std::vector<std::string> argv, const std::vector<std::string>& more) {
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// drivercap-run, and in a sanitizer build the sanitizer's runtime loaded
// first, which the library needs and a program not built with it lacks (the
// leaks of those programs are not ours to find).
std::vector<std::string> through_drivercap(const std::string& run = drivercap_run) {
#ifdef ASAN_RUNTIME
    return {"env", "LD_PRELOAD=" ASAN_RUNTIME, "ASAN_OPTIONS=detect_leaks=0", run};
#else
    return {run};
#endif
}

// The two ways of running the same tcpdump.
std::vector<std::string> over_libpcap(const std::vector<std::string>& arguments) {
    return with({"tcpdump"}, arguments);
}
std::vector<std::string> over_drivercap(const std::vector<std::string>& arguments,
                                        const std::string& run = drivercap_run) {
    return with(through_drivercap(run), with({"tcpdump"}, arguments));
}

// drivercap-run and its library folder copied where every user can reach
// them, for a run as another user: the build tree may lie under a folder
// only its owner can enter. The copy's drivercap-run, or empty on failure.
std::string drivercap_run_for_everyone(scratch_folder& folder) {
    const std::string run = folder.copy_for_everyone(drivercap_run, "bin/drivercap-run");
    if (run.empty() ||
        folder.copy_for_everyone(ABI_LIBRARY, "lib/drivercap/libdrivercap-pcap.so").empty() ||
        folder.link_for_everyone("libdrivercap-pcap.so", "lib/drivercap/libpcap.so.0.8").empty()) {
        return "";
    }
    return run;
}

struct packet_record {
    std::uint32_t caplen;
    std::uint32_t len;
    std::vector<std::uint8_t> data;
    bool operator==(const packet_record&) const = default;
};

struct capture_file {
    int link_type = -1;
    int snapshot = -1;
    std::vector<packet_record> records;
};

// The file's header as written: its magic (which tells the time stamps'
// unit), version, snapshot length and link type.
std::vector<std::uint8_t> file_header(const std::string& path) {
    std::vector<std::uint8_t> header(24, 0);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file) return {};
    header.resize(std::fread(header.data(), 1, header.size(), file));
    std::fclose(file);
    return header;
}

// The time stamps of a capture file in nanoseconds, as libpcap reads them.
std::vector<std::int64_t> time_stamps_of(const std::string& path) {
    std::vector<std::int64_t> stamps;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    ::pcap_t* handle = ::pcap_open_offline_with_tstamp_precision(
        path.c_str(), PCAP_TSTAMP_PRECISION_NANO, error_text);
    EXPECT_NE(handle, nullptr) << error_text;
    if (!handle) return stamps;
    ::pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (::pcap_next_ex(handle, &header, &data) == 1)
        stamps.push_back(std::int64_t{header->ts.tv_sec} * 1000000000 + header->ts.tv_usec);
    ::pcap_close(handle);
    return stamps;
}

// A capture file read back with the installed libpcap, time stamps left out.
capture_file read_file(const std::string& path) {
    capture_file file;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    ::pcap_t* handle = ::pcap_open_offline(path.c_str(), error_text);
    EXPECT_NE(handle, nullptr) << error_text;
    if (!handle) return file;
    file.link_type = ::pcap_datalink(handle);
    file.snapshot = ::pcap_snapshot(handle);
    ::pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (::pcap_next_ex(handle, &header, &data) == 1)
        file.records.push_back({header->caplen, header->len, {data, data + header->caplen}});
    ::pcap_close(handle);
    return file;
}

// tcpdump's three counts lines, and the rest of its standard error.
struct counts {
    int captured = -1;
    int received = -1;
    int dropped = -1;
    std::vector<std::string> other_lines;
};

counts counts_of(const std::string& err) {
    counts found;
    const std::regex line("^(\\d+) packets? (captured|received by filter|dropped by kernel)$");
    for (const std::string& text : lines_of(err)) {
        std::smatch match;
        if (!std::regex_match(text, match, line)) {
            found.other_lines.push_back(text);
            continue;
        }
        const int value = std::stoi(match[1]);
        if (match[2] == "captured") found.captured = value;
        if (match[2] == "received by filter") found.received = value;
        if (match[2] == "dropped by kernel") found.dropped = value;
    }
    return found;
}

// Decoded lines without their first field, the time stamp.
std::vector<std::string> without_time_stamps(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& text : lines_of(out)) lines.push_back(text.substr(text.find(' ') + 1));
    return lines;
}

// Sizes of the datagrams each capture case sends: the smallest, common ones,
// one past a 96-byte snapshot by far, and one above Ethernet's MTU (on lo).
const std::vector<std::size_t> loopback_sizes = {1, 58, 200, 1000, 1400, 3000, 9000};
const std::vector<std::size_t> veth_sizes = {1, 58, 200, 1000, 1400, 1472};

class Tcpdump : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root to capture and to make namespaces";
        ASSERT_FALSE(folder.path().empty());
        // tcpdump writes its files as the user it drops to.
        ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    }

    // Both runs, started together; true once both wait for packets.
    static bool both_listening(program_run& a, program_run& b) {
        const bool first = a.wait_until_polling(10s);
        const bool second = b.wait_until_polling(10s);
        return first && second;
    }

    // Both runs to their end, each expected to exit with 0.
    static std::pair<program_result, program_result> both_ended(program_run& a, program_run& b) {
        std::pair<program_result, program_result> ended{a.wait_until_ended(10s),
                                                        b.wait_until_ended(10s)};
        EXPECT_EQ(ended.first.exit_status, 0) << ended.first.err;
        EXPECT_EQ(ended.second.exit_status, 0) << ended.second.err;
        return ended;
    }

    // Both runs stopped by SIGINT once the read timeout (1 s) has passed, so
    // that both handed every packet over; each expected to exit with 0.
    static std::pair<program_result, program_result> both_stopped(program_run& a, program_run& b) {
        std::this_thread::sleep_for(1500ms);
        a.send_signal(SIGINT);
        b.send_signal(SIGINT);
        return both_ended(a, b);
    }

    // Ours holds what libpcap's holds: the same link type (Ethernet),
    // snapshot length and records, `count` of them.
    static void expect_same_files(const std::string& theirs, const std::string& mine, int snapshot,
                                  std::size_t count) {
        const capture_file expected = read_file(theirs), got = read_file(mine);
        EXPECT_EQ(file_header(mine), file_header(theirs));
        EXPECT_EQ(got.link_type, DLT_EN10MB);
        EXPECT_EQ(got.link_type, expected.link_type);
        EXPECT_EQ(got.snapshot, snapshot);
        EXPECT_EQ(got.snapshot, expected.snapshot);
        EXPECT_EQ(expected.records.size(), count);
        EXPECT_TRUE(got.records == expected.records);
    }

    scratch_folder folder;
};

// ---- Capture files on lo.

struct file_case {
    const char* name;
    std::vector<std::string> options;
    int snapshot;  // the file's
};

void PrintTo(const file_case& c, std::ostream* out) { *out << c.name; }

class TcpdumpLoopbackFiles : public Tcpdump, public ::testing::WithParamInterface<file_case> {};

// The same datagrams, written by both: the same file header and records.
// On lo libpcap's socket sees each packet twice (sent and received), delivers
// one and counts both as received by the filter; the driver takes one copy
// only, so drivercap counts each packet once.
TEST_P(TcpdumpLoopbackFiles, HoldTheSameRecordsAsLibpcaps) {
    const file_case& c = GetParam();
    udp_pair target;
    const std::string count = std::to_string(loopback_sizes.size());
    const std::vector<std::string> filter = {"udp", "port", std::to_string(target.port())};
    const std::string theirs = folder / "libpcap.pcap", mine = folder / "drivercap.pcap";
    program_run libpcap(
        over_libpcap(with({"-i", "lo", "-c", count, "-w", theirs}, with(c.options, filter))));
    program_run drivercap(
        over_drivercap(with({"-i", "lo", "-c", count, "-w", mine}, with(c.options, filter))));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    std::uint32_t sequence = 0;
    for (const std::size_t size : loopback_sizes)
        ASSERT_TRUE(target.send(numbered_payload(sequence++, size)));
    const auto [over_libpcap_result, over_drivercap_result] = both_ended(libpcap, drivercap);
    if (HasFailure()) return;
    expect_same_files(theirs, mine, c.snapshot, loopback_sizes.size());
    const capture_file got = read_file(mine);
    for (std::size_t i = 0; i < got.records.size() && i < loopback_sizes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.records[i].len, udp_headers + loopback_sizes[i]);
        EXPECT_EQ(got.records[i].caplen,
                  std::min<std::size_t>(udp_headers + loopback_sizes[i], c.snapshot));
    }

    const counts theirs_counted = counts_of(over_libpcap_result.err);
    const counts mine_counted = counts_of(over_drivercap_result.err);
    const int sent = static_cast<int>(loopback_sizes.size());
    EXPECT_EQ(theirs_counted.captured, sent);
    EXPECT_EQ(mine_counted.captured, sent);
    EXPECT_EQ(theirs_counted.received, 2 * sent);
    EXPECT_EQ(mine_counted.received, sent);
    EXPECT_EQ(theirs_counted.dropped, 0);
    EXPECT_EQ(mine_counted.dropped, 0);
    EXPECT_EQ(mine_counted.other_lines, theirs_counted.other_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Options, TcpdumpLoopbackFiles,
    ::testing::Values(file_case{"Defaults", {}, 262144}, file_case{"Snapshot96", {"-s", "96"}, 96},
                      file_case{"Buffer4096K", {"-B", "4096"}, 262144},
                      file_case{"NotPromiscuous", {"-p"}, 262144},
                      file_case{"Immediate", {"--immediate-mode"}, 262144},
                      file_case{"Ethernet", {"-y", "EN10MB"}, 262144},
                      file_case{"Incoming", {"-Q", "in"}, 262144},
                      file_case{"Nanoseconds", {"--time-stamp-precision=nano"}, 262144}),
    [](const ::testing::TestParamInfo<file_case>& tested) { return tested.param.name; });

// Every packet on lo is both sent and received. The driver delivers each
// once, so each direction is every packet; libpcap drops the outgoing copies
// on lo before it looks at the direction, so -Q out captures nothing there
// (it still counts both copies as received by the filter).
TEST_F(Tcpdump, OutgoingOnLoopbackIsEveryPacket) {
    udp_pair target;
    const std::vector<std::string> arguments = {
        "-i", "lo", "-Q", "out", "-nn", "udp", "port", std::to_string(target.port())};
    program_run libpcap(over_libpcap(arguments));
    program_run drivercap(over_drivercap(arguments));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    constexpr int sent = 3;
    for (int i = 0; i < sent; ++i) ASSERT_TRUE(target.send(numbered_payload(i, 20)));
    const auto [theirs, mine] = both_stopped(libpcap, drivercap);
    ASSERT_EQ(mine.exit_status, 0) << mine.err;
    // tcpdump ends its output with an empty line when a signal stops it.
    EXPECT_EQ(lines_of(mine.out).size(), static_cast<std::size_t>(sent) + 1) << mine.out;
    EXPECT_EQ(counts_of(mine.err).captured, sent);
    EXPECT_EQ(counts_of(mine.err).received, sent);
    EXPECT_EQ(theirs.out, "\n");
    EXPECT_EQ(counts_of(theirs.err).captured, 0);
    EXPECT_EQ(counts_of(theirs.err).received, 2 * sent);
}

// ---- On a veth pair.

// Datagrams go from vA (10.9.0.1) to an address on vB's side whose neighbour
// entry is vB's MAC address, so no ARP comes before them; both capture on vB.
class TcpdumpVeth : public Tcpdump {
  protected:
    void SetUp() override {
        Tcpdump::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(ns.ready());
        const std::string on = " -n " + ns.name() + " ";
        ASSERT_EQ(run_command("ip" + on + "addr add 10.9.0.1/24 dev vA"), 0);
        ASSERT_EQ(run_command("ip" + on + "neigh add 10.9.0.2 lladdr 02:dc:00:00:00:0b dev vA"), 0);
    }

    // Datagrams from vA to 10.9.0.2:`port`.
    void send_datagrams(std::uint16_t port, const std::vector<std::size_t>& sizes) {
        ASSERT_TRUE(ns.enter());
        EXPECT_TRUE(drivercap::testing::send_datagrams("10.9.0.2", port, sizes));
        ns.leave();
    }

    std::vector<std::string> inside(const std::vector<std::string>& argv) {
        return ns.inside(argv);
    }

    veth_namespace ns;
};

class TcpdumpVethFiles : public TcpdumpVeth, public ::testing::WithParamInterface<file_case> {};

TEST_P(TcpdumpVethFiles, HoldTheSameRecordsAndCountsAsLibpcaps) {
    const file_case& c = GetParam();
    const std::string count = std::to_string(veth_sizes.size());
    const std::vector<std::string> filter = {"udp", "port", "40001"};
    const std::string theirs = folder / "libpcap.pcap", mine = folder / "drivercap.pcap";
    program_run libpcap(inside(
        over_libpcap(with({"-i", "vB", "-c", count, "-w", theirs}, with(c.options, filter)))));
    program_run drivercap(inside(
        over_drivercap(with({"-i", "vB", "-c", count, "-w", mine}, with(c.options, filter)))));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    send_datagrams(40002, {100});  // another port, left out
    send_datagrams(40001, veth_sizes);
    const auto [over_libpcap_result, over_drivercap_result] = both_ended(libpcap, drivercap);
    if (HasFailure()) return;
    expect_same_files(theirs, mine, c.snapshot, veth_sizes.size());
    // Each packet crosses vB once: the counts are the same lines.
    EXPECT_EQ(over_drivercap_result.err, over_libpcap_result.err);
}

INSTANTIATE_TEST_SUITE_P(Options, TcpdumpVethFiles,
                         ::testing::Values(file_case{"Defaults", {}, 262144},
                                           file_case{"Snapshot96", {"-s", "96"}, 96},
                                           file_case{"Ethernet", {"-y", "EN10MB"}, 262144},
                                           file_case{"NotPromiscuous", {"-p"}, 262144},
                                           file_case{"Buffer4096K", {"-B", "4096"}, 262144},
                                           file_case{"Immediate", {"--immediate-mode"}, 262144}),
                         [](const ::testing::TestParamInfo<file_case>& tested) {
                             return tested.param.name;
                         });

class TcpdumpVethTinySnapshots : public TcpdumpVeth, public ::testing::WithParamInterface<int> {};

// A snapshot of a few bytes with a filter: libpcap counts every datagram
// (and keeps few of them, its own loss, which is no target); ours counts and
// keeps every one, each cut to the snapshot length.
TEST_P(TcpdumpVethTinySnapshots, CutEveryRecordAndLoseNone) {
    const int snapshot = GetParam();
    const std::vector<std::size_t> sizes(30, 100);
    const std::vector<std::string> options = {
        "-s", std::to_string(snapshot), "-i", "vB", "udp", "port", "40001"};
    const std::string theirs = folder / "libpcap.pcap", mine = folder / "drivercap.pcap";
    program_run libpcap(inside(over_libpcap(with({"-w", theirs}, options))));
    program_run drivercap(inside(over_drivercap(with({"-w", mine}, options))));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    send_datagrams(40002, {100});  // another port, left out
    send_datagrams(40001, sizes);
    const auto [over_libpcap_result, over_drivercap_result] = both_stopped(libpcap, drivercap);
    if (HasFailure()) return;
    const std::string counted = "30 packets received by filter";
    EXPECT_NE(over_libpcap_result.err.find(counted), std::string::npos) << over_libpcap_result.err;
    EXPECT_NE(over_drivercap_result.err.find("30 packets captured\n" + counted), std::string::npos)
        << over_drivercap_result.err;
    const capture_file got = read_file(mine);
    EXPECT_EQ(got.snapshot, snapshot);
    ASSERT_EQ(got.records.size(), sizes.size());
    for (const packet_record& record : got.records) {
        EXPECT_EQ(record.caplen, static_cast<std::uint32_t>(snapshot));
        EXPECT_EQ(record.len, 14u + 20 + 8 + 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Snapshots, TcpdumpVethTinySnapshots, ::testing::Values(1, 2, 20),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             return "Snapshot" + std::to_string(tested.param);
                         });

TEST_F(TcpdumpVeth, DecodesTheSameLines) {
    const std::vector<std::string> arguments = {
        "-i", "vB", "-nn", "-e", "-l", "-c", std::to_string(veth_sizes.size()), "udp"};
    program_run libpcap(inside(over_libpcap(arguments)));
    program_run drivercap(inside(over_drivercap(arguments)));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    send_datagrams(40001, veth_sizes);
    const program_result theirs = libpcap.wait_until_ended(10s);
    const program_result mine = drivercap.wait_until_ended(10s);
    ASSERT_EQ(theirs.exit_status, 0) << theirs.err;
    ASSERT_EQ(mine.exit_status, 0) << mine.err;
    const std::vector<std::string> lines = without_time_stamps(mine.out);
    ASSERT_EQ(lines.size(), veth_sizes.size()) << mine.out;
    EXPECT_EQ(lines, without_time_stamps(theirs.out));
    EXPECT_EQ(lines[0],
              "02:dc:00:00:00:0a > 02:dc:00:00:00:0b, ethertype IPv4 (0x0800), length 43: "
              "10.9.0.1." +
                  lines[0].substr(lines[0].find("10.9.0.1.") + 9, 5) +
                  " > 10.9.0.2.40001: UDP, length 1");
    EXPECT_EQ(mine.err, theirs.err);
}

// tcpdump started while a flood crosses vB: each keeps every frame from its
// first on (the frames carry their numbers), and the driver's capture loses
// no more inside that span than libpcap's does.
TEST_F(TcpdumpVeth, AnOpenUnderLoadMissesNothingFromItsFirstFrame) {
    ASSERT_TRUE(ns.enter());
    frame_flood flood("vA", veth_namespace::mac_b, 15000);
    ns.leave();
    std::this_thread::sleep_for(100ms);
    const std::string theirs = folder / "libpcap.pcap", mine = folder / "drivercap.pcap";
    const std::vector<std::string> filter = {"ether", "proto", "0x88b5"};
    program_run libpcap(inside(over_libpcap(with({"-i", "vB", "-w", theirs}, filter))));
    program_run drivercap(inside(over_drivercap(with({"-i", "vB", "-w", mine}, filter))));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    const auto [their_run, my_run] = both_stopped(libpcap, drivercap);
    flood.stop();
    if (HasFailure()) return;
    const auto missing = [](const capture_file& file) {
        std::size_t gaps = 0;
        for (std::size_t i = 1; i < file.records.size(); ++i) {
            gaps += flood_number(file.records[i].data.data()) -
                    flood_number(file.records[i - 1].data.data()) - 1;
        }
        return gaps;
    };
    const capture_file expected = read_file(theirs), got = read_file(mine);
    ASSERT_GT(got.records.size(), 1000u);
    EXPECT_LE(missing(got), missing(expected) + 10) << got.records.size() << " kept";
    EXPECT_LE(counts_of(my_run.err).dropped, counts_of(their_run.err).dropped + 10) << my_run.err;
}

// tcpdump -p takes what the interface hands up: broadcast, multicast,
// outgoing, ARP and, on a veth, frames for another address; only the
// promiscuous membership is left out.
TEST_F(TcpdumpVeth, NotPromiscuousTakesWhatLibpcapTakes) {
    const std::string theirs = folder / "libpcap.pcap", mine = folder / "drivercap.pcap";
    const std::vector<std::string> filter = {"ether", "src", "02:dc:00:00:00:0a"};
    program_run libpcap(inside(over_libpcap(with({"-p", "-i", "vB", "-w", theirs}, filter))));
    program_run drivercap(inside(over_drivercap(with({"-p", "-i", "vB", "-w", mine}, filter))));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    static constexpr std::uint8_t everyone[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    static constexpr std::uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    std::vector<std::vector<std::uint8_t>> from_a, from_b;
    for (std::uint8_t i = 0; i < 10; ++i) {
        from_a.push_back(ethernet_frame(everyone, 101, i));
        from_a.push_back(ethernet_frame(group, 102, i));
        std::vector<std::uint8_t> arp = ethernet_frame(everyone, 104, i);
        arp[12] = 0x08;
        arp[13] = 0x06;
        from_a.push_back(arp);
        from_a.push_back(ethernet_frame(veth_namespace::mac_foreign, 105, i));
        from_b.push_back(ethernet_frame(veth_namespace::mac_a, 103, i));
    }
    ASSERT_TRUE(ns.enter());
    EXPECT_TRUE(send_frames("vA", from_a));
    EXPECT_TRUE(send_frames("vB", from_b));
    ns.leave();
    both_stopped(libpcap, drivercap);
    if (HasFailure()) return;
    const auto by_size = [](const capture_file& file) {
        std::map<std::uint32_t, int> sizes;
        for (const packet_record& record : file.records) ++sizes[record.len];
        return sizes;
    };
    const std::map<std::uint32_t, int> sizes = by_size(read_file(mine));
    EXPECT_EQ(sizes,
              (std::map<std::uint32_t, int>{{101, 10}, {102, 10}, {103, 10}, {104, 10}, {105, 10}}))
        << "broadcast 101, multicast 102, outgoing 103, ARP 104, for another address 105";
    EXPECT_EQ(sizes, by_size(read_file(theirs)));
}

// The veth deleted under tcpdump -w: both captures end with tcpdump's exit
// status 1, and the driver's file holds every frame sent before (libpcap's
// loses what its ring held).
TEST_F(TcpdumpVeth, ADeletedInterfaceEndsTheCaptureWithWhatItHeld) {
    const std::string theirs = folder / "libpcap.pcap", mine = folder / "drivercap.pcap";
    const std::vector<std::string> filter = {"ether", "proto", "0x88b5"};
    program_run libpcap(inside(over_libpcap(with({"-i", "vB", "-w", theirs}, filter))));
    program_run drivercap(inside(over_drivercap(with({"-i", "vB", "-w", mine}, filter))));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint8_t i = 0; i < 20; ++i)
        frames.push_back(ethernet_frame(veth_namespace::mac_b, 100, i));
    ASSERT_TRUE(ns.enter());
    EXPECT_TRUE(send_frames("vA", frames));
    ns.leave();
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(run_command("ip -n " + ns.name() + " link del vA"), 0);
    const program_result their_run = libpcap.wait_until_ended(10s);
    const program_result my_run = drivercap.wait_until_ended(10s);
    ASSERT_TRUE(their_run.ended);
    ASSERT_TRUE(my_run.ended) << "the capture went on after the deletion";
    EXPECT_EQ(their_run.exit_status, 1) << their_run.err;
    EXPECT_EQ(my_run.exit_status, 1) << my_run.err;
    // In libpcap's words.
    EXPECT_NE(their_run.err.find(": The interface disappeared"), std::string::npos)
        << their_run.err;
    EXPECT_NE(my_run.err.find(": The interface disappeared"), std::string::npos) << my_run.err;
    EXPECT_EQ(read_file(mine).records.size(), frames.size());
}

// ---- The "any" device.

struct any_case {
    const char* name;
    std::vector<std::string> options;
    int link_type;
    bool outgoing;  ///< vA's outgoing copies are captured
    int snapshot = 262144;
};

void PrintTo(const any_case& c, std::ostream* out) { *out << c.name; }

class TcpdumpAny : public TcpdumpVeth, public ::testing::WithParamInterface<any_case> {
  protected:
    void SetUp() override {
        TcpdumpVeth::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(run_command("ip -n " + ns.name() + " link set lo up"), 0);
    }
};

// tcpdump -i any takes every interface of the namespace: each datagram from
// vA to vB twice (going out of vA, coming into vB), each on lo once (libpcap
// leaves lo's outgoing copies out). Both files hold the same records in the
// same cooked headers, and the same file header: its magic the unit of the
// time stamps, which are the kernel's nanoseconds where asked for.
TEST_P(TcpdumpAny, HoldsTheSameRecordsAsLibpcaps) {
    const any_case& c = GetParam();
    const std::vector<std::size_t> on_lo = {1, 300, 4000};
    const std::size_t expected = veth_sizes.size() * (c.outgoing ? 2 : 1) + on_lo.size();
    const std::string count = std::to_string(expected);
    const std::vector<std::string> filter = {"udp", "port", "40001"};
    const std::string theirs = folder / "libpcap.pcap", mine = folder / "drivercap.pcap";
    program_run libpcap(inside(
        over_libpcap(with({"-i", "any", "-c", count, "-w", theirs}, with(c.options, filter)))));
    program_run drivercap(inside(
        over_drivercap(with({"-i", "any", "-c", count, "-w", mine}, with(c.options, filter)))));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    send_datagrams(40002, {100});  // another port, left out
    send_datagrams(40001, veth_sizes);
    ASSERT_TRUE(ns.enter());
    EXPECT_TRUE(drivercap::testing::send_datagrams("127.0.0.1", 40001, on_lo));
    ns.leave();
    const auto [over_libpcap_result, over_drivercap_result] = both_ended(libpcap, drivercap);
    if (HasFailure()) return;

    const capture_file want = read_file(theirs), got = read_file(mine);
    EXPECT_EQ(file_header(mine), file_header(theirs));
    EXPECT_EQ(got.link_type, c.link_type);
    EXPECT_EQ(want.link_type, c.link_type);
    EXPECT_EQ(got.snapshot, c.snapshot);
    ASSERT_EQ(want.records.size(), expected);
    EXPECT_TRUE(got.records == want.records);
    // The kernel judges the filter and the direction, so what they refuse is
    // never received; libpcap counts lo's outgoing copies, and what its
    // direction refuses, as received by the filter.
    const counts mine_counted = counts_of(over_drivercap_result.err);
    const counts theirs_counted = counts_of(over_libpcap_result.err);
    EXPECT_EQ(mine_counted.captured, static_cast<int>(expected));
    EXPECT_EQ(mine_counted.received, static_cast<int>(expected));
    EXPECT_EQ(mine_counted.dropped, 0);
    EXPECT_EQ(theirs_counted.received, static_cast<int>(2 * (veth_sizes.size() + on_lo.size())));
    EXPECT_EQ(mine_counted.other_lines, theirs_counted.other_lines);

    // The same packets' stamps, taken by two sockets: close, not equal.
    const std::vector<std::int64_t> ours = time_stamps_of(mine), control = time_stamps_of(theirs);
    ASSERT_EQ(ours.size(), control.size());
    bool below_a_microsecond = false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_LT(std::llabs(ours[i] - control[i]), 100000000) << i;
        below_a_microsecond = below_a_microsecond || ours[i] % 1000 != 0;
    }
    const bool nanoseconds = file_header(mine).at(0) == 0x4d;
    EXPECT_EQ(below_a_microsecond, nanoseconds);

    // tcpdump -r reads both back alike, in the file's own unit.
    const std::vector<std::string> read_back = {"-nn", "-r"};
    std::vector<std::string> unit;
    if (nanoseconds) unit = {"--time-stamp-precision=nano"};
    const program_result mine_read = run_program(over_libpcap(with(with(read_back, {mine}), unit)));
    const program_result theirs_read =
        run_program(over_libpcap(with(with(read_back, {theirs}), unit)));
    ASSERT_EQ(mine_read.exit_status, 0) << mine_read.err;
    const std::vector<std::string> lines = without_time_stamps(mine_read.out);
    EXPECT_EQ(lines.size(), expected);
    EXPECT_EQ(lines, without_time_stamps(theirs_read.out));
    const std::string first_stamp = mine_read.out.substr(0, mine_read.out.find(' '));
    EXPECT_EQ(first_stamp.size(), nanoseconds ? 18u : 15u) << first_stamp;
}

INSTANTIATE_TEST_SUITE_P(
    Options, TcpdumpAny,
    ::testing::Values(any_case{"Defaults", {}, DLT_LINUX_SLL2, true},
                      any_case{"CookedV1", {"-y", "LINUX_SLL"}, DLT_LINUX_SLL, true},
                      any_case{
                          "Nanoseconds", {"--time-stamp-precision=nano"}, DLT_LINUX_SLL2, true},
                      any_case{"CookedV1Nanoseconds",
                               {"-y", "LINUX_SLL", "--time-stamp-precision=nano"},
                               DLT_LINUX_SLL,
                               true},
                      any_case{"Snapshot60", {"-s", "60"}, DLT_LINUX_SLL2, true, 60},
                      any_case{"NotPromiscuous", {"-p"}, DLT_LINUX_SLL2, true},
                      any_case{"Incoming", {"-Q", "in"}, DLT_LINUX_SLL2, false}),
    [](const ::testing::TestParamInfo<any_case>& tested) { return tested.param.name; });

struct direction_case {
    const char* name;
    const char* direction;  // -Q's argument
    bool incoming;          // the frames from vA to vB are captured
    bool outgoing;          // the frames vB sends to vA are captured
};

void PrintTo(const direction_case& c, std::ostream* out) { *out << c.name; }

class TcpdumpVethDirections : public TcpdumpVeth,
                              public ::testing::WithParamInterface<direction_case> {};

// Frames cross vB both ways; each -Q takes the same of them as over libpcap.
// (libpcap judges the direction after its kernel filter and counts what it
// judged away as received by the filter; the driver judges it in the kernel.)
TEST_P(TcpdumpVethDirections, TakeWhatLibpcapTakes) {
    const direction_case& c = GetParam();
    const std::vector<std::string> arguments = {"-i", "vB", "-Q",    c.direction, "-nn",
                                                "-e", "-l", "ether", "proto",     "0x88b5"};
    program_run libpcap(inside(over_libpcap(arguments)));
    program_run drivercap(inside(over_drivercap(arguments)));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    constexpr std::uint8_t sent = 3;
    std::vector<std::vector<std::uint8_t>> to_b, from_b;
    for (std::uint8_t i = 0; i < sent; ++i) {
        to_b.push_back(ethernet_frame(veth_namespace::mac_b, 100 + i, i));
        from_b.push_back(ethernet_frame(veth_namespace::mac_a, 200 + i, i));
    }
    ASSERT_TRUE(ns.enter());
    EXPECT_TRUE(send_frames("vA", to_b));
    EXPECT_TRUE(send_frames("vB", from_b));
    ns.leave();
    const auto [theirs, mine] = both_stopped(libpcap, drivercap);
    if (HasFailure()) return;
    // Each frame's line without its time stamp, in order: neither the hex
    // lines of its unknown payload nor the empty line tcpdump ends with when
    // a signal stops it.
    const auto frame_lines = [](const std::string& out) {
        std::vector<std::string> lines;
        for (const std::string& line : lines_of(out)) {
            if (!line.empty() && !line.starts_with('\t'))
                lines.push_back(line.substr(line.find(' ') + 1));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const std::vector<std::string> lines = frame_lines(mine.out);
    const std::vector<std::string> their_lines = frame_lines(theirs.out);
    EXPECT_EQ(lines, their_lines);
    const int expected = (c.incoming ? sent : 0) + (c.outgoing ? sent : 0);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(expected)) << mine.out;
    // The frames are told apart by their destinations.
    const auto to = [&](const char* destination) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(std::string("> ") + destination + ",") != std::string::npos;
        });
    };
    EXPECT_EQ(to("02:dc:00:00:00:0b"), c.incoming ? sent : 0);
    EXPECT_EQ(to("02:dc:00:00:00:0a"), c.outgoing ? sent : 0);
    EXPECT_EQ(counts_of(mine.err).captured, expected);
    EXPECT_EQ(counts_of(theirs.err).captured, expected);
    EXPECT_EQ(counts_of(mine.err).received, expected);
    EXPECT_EQ(counts_of(theirs.err).received, 2 * sent);
}

INSTANTIATE_TEST_SUITE_P(Directions, TcpdumpVethDirections,
                         ::testing::Values(direction_case{"In", "in", true, false},
                                           direction_case{"Out", "out", false, true},
                                           direction_case{"InOut", "inout", true, true}),
                         [](const ::testing::TestParamInfo<direction_case>& tested) {
                             return tested.param.name;
                         });

// ---- The lists.

// Every adapter drivercap lists is listed by libpcap with the same line, the
// "any" device's description included (but for its number: libpcap lists
// other pseudo-devices too, before an interface that is down).
TEST_F(TcpdumpVeth, ListsEachAdapterWithLibpcapsLine) {
    const program_result theirs = run_program(inside(over_libpcap({"-D"})));
    const program_result mine = run_program(inside(over_drivercap({"-D"})));
    ASSERT_EQ(theirs.exit_status, 0) << theirs.err;
    ASSERT_EQ(mine.exit_status, 0) << mine.err;
    const auto unnumbered = [](const std::string& line) { return line.substr(line.find('.') + 1); };
    std::vector<std::string> listed;
    for (const std::string& line : lines_of(theirs.out)) listed.push_back(unnumbered(line));
    const std::vector<std::string> lines = lines_of(mine.out);
    ASSERT_EQ(lines.size(), 4u) << mine.out;  // vA, vB, any, lo
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].substr(0, lines[i].find('.')), std::to_string(i + 1));
        EXPECT_NE(std::find(listed.begin(), listed.end(), unnumbered(lines[i])), listed.end())
            << theirs.out;
    }
}

// lo offers Ethernet alone, over both. A veth offers Ethernet first over both;
// then libpcap offers DOCSIS and drivercap the adapter's own type, 101, which
// has no name.
TEST_F(TcpdumpVeth, ListsTheLinkTypes) {
    const program_result theirs_lo = run_program(over_libpcap({"-L", "-i", "lo"}));
    const program_result mine_lo = run_program(over_drivercap({"-L", "-i", "lo"}));
    EXPECT_EQ(mine_lo.exit_status, 0) << mine_lo.err;
    EXPECT_EQ(mine_lo.err, theirs_lo.err);
    EXPECT_EQ(mine_lo.err, "Data link types for lo (use option -y to set):\n  EN10MB (Ethernet)\n");

    const program_result theirs = run_program(inside(over_libpcap({"-L", "-i", "vB"})));
    const program_result mine = run_program(inside(over_drivercap({"-L", "-i", "vB"})));
    EXPECT_EQ(mine.exit_status, 0) << mine.err;
    const std::string first =
        "Data link types for vB (use option -y to set):\n  EN10MB (Ethernet)\n";
    EXPECT_EQ(theirs.err, first + "  DOCSIS (DOCSIS) (printing not supported)\n");
    EXPECT_EQ(mine.err, first + "  DLT 101 (printing not supported)\n");
}

// ---- Stopping, the pipe, reading a file.

TEST_F(Tcpdump, StopsOnSigintWithTheCounts) {
    udp_pair target;
    const std::vector<std::string> arguments = {"-i",  "lo",   "-nn",
                                                "udp", "port", std::to_string(target.port())};
    program_run libpcap(over_libpcap(arguments));
    program_run drivercap(over_drivercap(arguments));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    constexpr int sent = 4;
    for (int i = 0; i < sent; ++i) ASSERT_TRUE(target.send(numbered_payload(i, 100)));
    // Past the read timeout (1 s), so that both have handed every packet over.
    std::this_thread::sleep_for(1500ms);
    libpcap.send_signal(SIGINT);
    drivercap.send_signal(SIGINT);
    const program_result theirs = libpcap.wait_until_ended(10s);
    const program_result mine = drivercap.wait_until_ended(10s);
    ASSERT_TRUE(mine.ended);
    EXPECT_EQ(mine.exit_status, 0) << mine.err;
    EXPECT_EQ(theirs.exit_status, 0) << theirs.err;
    EXPECT_EQ(without_time_stamps(mine.out), without_time_stamps(theirs.out));
    EXPECT_EQ(counts_of(mine.err).captured, sent);
    EXPECT_EQ(counts_of(theirs.err).captured, sent);
    EXPECT_EQ(counts_of(mine.err).received, sent);
    EXPECT_EQ(counts_of(theirs.err).received, 2 * sent);  // lo: both copies
}

TEST_F(Tcpdump, WritesToAPipeThatAnotherTcpdumpReads) {
    udp_pair target;
    const std::string port = std::to_string(target.port());
    const auto piped = [&](const std::string& writer) {
        return std::vector<std::string>{
            "sh", "-c", writer + " -i lo -c 3 -w - udp port " + port + " | tcpdump -nn -r -"};
    };
    program_run libpcap(piped("tcpdump"));
    std::string writer;
    for (const std::string& word : over_drivercap({})) writer += word + " ";
    program_run drivercap(piped(writer));
    // The shells wait for their pipelines; the writers are their children.
    std::this_thread::sleep_for(1500ms);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(target.send(numbered_payload(i, 300 + i)));
    const program_result theirs = libpcap.wait_until_ended(10s);
    const program_result mine = drivercap.wait_until_ended(10s);
    ASSERT_EQ(mine.exit_status, 0) << mine.err;
    ASSERT_EQ(theirs.exit_status, 0) << theirs.err;
    const std::vector<std::string> lines = without_time_stamps(mine.out);
    ASSERT_EQ(lines.size(), 3u) << mine.out << mine.err;
    EXPECT_EQ(lines, without_time_stamps(theirs.out));
    EXPECT_EQ(lines[2].substr(lines[2].find('>')), "> 127.0.0.1." + port + ": UDP, length 302");
    EXPECT_NE(mine.err.find("reading from file -, link-type EN10MB (Ethernet), snapshot length "
                            "262144\n"),
              std::string::npos)
        << mine.err;
}

// A capture file is libpcap's to read: the same lines, time stamps included.
TEST_F(Tcpdump, ReadsAFileAsLibpcapReadsIt) {
    udp_pair target;
    const std::string path = folder / "written.pcap";
    program_run writer(over_libpcap(
        {"-i", "lo", "-c", "3", "-w", path, "udp", "port", std::to_string(target.port())}));
    ASSERT_TRUE(writer.wait_until_polling(10s));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(target.send(numbered_payload(i, 50)));
    ASSERT_EQ(writer.wait_until_ended(10s).exit_status, 0);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-nn", "-r", path},
                                                      {"-nn", "-e", "-r", path, "udp"},
                                                      {"-r", path, "tcp"},
                                                      {"-nn", "-r", folder / "missing.pcap"}}) {
        const program_result theirs = run_program(over_libpcap(arguments));
        const program_result mine = run_program(over_drivercap(arguments));
        SCOPED_TRACE(arguments.back());
        EXPECT_EQ(mine.exit_status, theirs.exit_status);
        EXPECT_EQ(mine.out, theirs.out);
        EXPECT_EQ(mine.err, theirs.err);
    }
}

// ---- Errors and the version.

struct error_case {
    const char* name;
    std::vector<std::string> before;  // the command that runs tcpdump, e.g. a user drop
    std::vector<std::string> arguments;
    bool in_veth_namespace;  // whose lo is down
    std::string err;
};

void PrintTo(const error_case& c, std::ostream* out) { *out << c.name; }

class TcpdumpErrors : public TcpdumpVeth, public ::testing::WithParamInterface<error_case> {};

TEST_P(TcpdumpErrors, AreLibpcapsLines) {
    const error_case& c = GetParam();
    const auto run = [&](const std::vector<std::string>& argv) {
        const std::vector<std::string> command = with(c.before, argv);
        return run_program(c.in_veth_namespace ? inside(command) : command, 10s);
    };
    // Run as another user, drivercap-run is a copy that user can reach.
    scratch_folder reachable;
    std::string run_copy = drivercap_run;
    if (!c.before.empty()) {
        run_copy = drivercap_run_for_everyone(reachable);
        ASSERT_FALSE(run_copy.empty()) << "cannot copy drivercap-run to " << reachable.path();
    }
    const program_result theirs = run(over_libpcap(c.arguments));
    const program_result mine = run(over_drivercap(c.arguments, run_copy));
    EXPECT_EQ(theirs.err, c.err);
    EXPECT_EQ(theirs.exit_status, 1);
    EXPECT_EQ(mine.err, theirs.err);
    EXPECT_EQ(mine.exit_status, theirs.exit_status);
}

const std::vector<std::string> nobody = {"setpriv",        "--reuid=65534",   "--regid=65534",
                                         "--clear-groups", "--inh-caps=-all", "--"};

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpdumpErrors,
    ::testing::Values(
        error_case{"NoSuchDevice",
                   {},
                   {"-i", "nosuch", "-c", "1"},
                   false,
                   "tcpdump: nosuch: No such device exists\n(No such device exists)\n"},
        error_case{"WithoutCapNetRaw",
                   nobody,
                   {"-i", "lo", "-c", "1"},
                   false,
                   "tcpdump: lo: You don't have permission to perform this capture on that "
                   "device\n(socket: Operation not permitted)\n"},
        error_case{"DeviceDown",
                   {},
                   {"-i", "lo", "-c", "1"},
                   true,
                   "tcpdump: lo: That device is not up\n"},
        error_case{"MonitorMode",
                   {},
                   {"-i", "lo", "-I", "-c", "1"},
                   false,
                   "tcpdump: lo: That device doesn't support monitor mode\n"},
        error_case{"LinkTypeTheDeviceLacks",
                   {},
                   {"-i", "lo", "-y", "PPP", "-c", "1"},
                   false,
                   "tcpdump: PPP is not one of the DLTs supported by this device\n"}),
    [](const ::testing::TestParamInfo<error_case>& tested) { return tested.param.name; });

TEST(TcpdumpVersion, NamesDrivercapAndTheLibpcapItWraps) {
    const program_result theirs = run_program(over_libpcap({"--version"}));
    const program_result mine = run_program(over_drivercap({"--version"}));
    ASSERT_EQ(mine.exit_status, 0) << mine.err;
    const std::vector<std::string> theirs_lines = lines_of(theirs.out);
    const std::vector<std::string> lines = lines_of(mine.out);
    ASSERT_EQ(lines.size(), theirs_lines.size());
    EXPECT_EQ(lines[0], theirs_lines[0]);  // tcpdump's own
    EXPECT_EQ(lines[1], "drivercap version 0.1.0 (" + theirs_lines[1] + ")");
}

// ---- dumpcap's time stamps.

// The time-stamp resolution of a pcapng file's first interface (its
// if_tsresol option: 6 for microseconds, the default, 9 for nanoseconds);
// -1 while the file holds no interface block yet.
int interface_resolution(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    std::vector<std::uint8_t> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    const auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        return value;
    };
    // Blocks in the writer's byte order (this host's): type, length, body.
    for (std::size_t at = 0; at + 12 <= bytes.size();) {
        const std::uint32_t type = word(at), length = word(at + 4);
        if (length < 12 || at + length > bytes.size()) return -1;
        if (type == 1) {
            // Link type, reserved, snapshot length, then options.
            for (std::size_t option = at + 16; option + 4 <= at + length - 4;) {
                std::uint16_t code = 0, size = 0;
                std::memcpy(&code, bytes.data() + option, 2);
                std::memcpy(&size, bytes.data() + option + 2, 2);
                if (code == 0) break;
                if (code == 9 && size == 1) return bytes[option + 4];
                option += 4 + ((size + 3u) & ~3u);
            }
            return 6;
        }
        at += length;
    }
    return -1;
}

// dumpcap asks for nanoseconds where the device gives them, and writes them
// into its pcapng file: through drivercap as over libpcap.
TEST_F(Tcpdump, DumpcapWritesNanosecondsAsOverLibpcap) {
    if (run_command("command -v dumpcap >/dev/null") != 0) GTEST_SKIP() << "no dumpcap";
    udp_pair target;
    const std::string theirs = folder / "libpcap.pcapng", mine = folder / "drivercap.pcapng";
    const auto dumpcap = [&](const std::string& file) {
        return std::vector<std::string>{
            "dumpcap", "-q", "-i", "lo",
            "-c",      "1",  "-f", "udp port " + std::to_string(target.port()),
            "-w",      file};
    };
    program_run libpcap(dumpcap(theirs));
    program_run drivercap(with(through_drivercap(), dumpcap(mine)));
    // dumpcap writes its interface block once the device is open and its
    // filter set: from then on the capture takes the packets.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((interface_resolution(theirs) < 0 || interface_resolution(mine) < 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(interface_resolution(theirs), 9);
    EXPECT_EQ(interface_resolution(mine), 9);
    ASSERT_TRUE(target.send(numbered_payload(0, 100)));
    both_ended(libpcap, drivercap);
    if (HasFailure()) return;
    EXPECT_TRUE(read_file(mine).records == read_file(theirs).records);
    const std::vector<std::int64_t> ours = time_stamps_of(mine), control = time_stamps_of(theirs);
    ASSERT_EQ(ours.size(), 1u);
    ASSERT_EQ(control.size(), 1u);
    EXPECT_LT(std::llabs(ours[0] - control[0]), 100000000);
}

// ---- A program that loads libpcap by name.

TEST_F(Tcpdump, AProgramLoadingLibpcapByNameIsServedByDrivercap) {
    udp_pair target;
    const std::vector<std::string> arguments = {LOAD_BY_NAME, "lo", "3",
                                                "udp port " + std::to_string(target.port())};
    program_run libpcap(arguments);
    program_run drivercap(with(through_drivercap(), arguments));
    ASSERT_TRUE(both_listening(libpcap, drivercap));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(target.send(numbered_payload(i, 10 * (i + 1))));
    const program_result theirs = libpcap.wait_until_ended(10s);
    const program_result mine = drivercap.wait_until_ended(10s);
    ASSERT_EQ(mine.exit_status, 0) << mine.err;
    ASSERT_EQ(theirs.exit_status, 0) << theirs.err;
    const std::vector<std::string> lines = lines_of(mine.out), theirs_lines = lines_of(theirs.out);
    ASSERT_EQ(lines.size(), 5u) << mine.out;
    EXPECT_EQ(lines[0], "drivercap version 0.1.0 (" + theirs_lines.at(0) + ")");
    EXPECT_EQ(theirs_lines[0].find("drivercap"), std::string::npos);
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 1, lines.end()),
        (std::vector<std::string>{"packet 52 52", "packet 62 62", "packet 72 72", "captured 3"}));
    EXPECT_EQ(std::vector<std::string>(theirs_lines.begin() + 1, theirs_lines.end()),
              std::vector<std::string>(lines.begin() + 1, lines.end()));
}

}  // namespace
}  // namespace drivercap::testing
