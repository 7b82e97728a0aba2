// capture -r: capture files read back, those capture writes and those
// tcpdump writes, with a filter and with -w; files that cannot be read; and
// the runs that need no adapter at all (-h, --help, --version).
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <utility>
#include <vector>

#include "tests/capture/capture_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;

std::string reading_line(const std::string& path, int snapshot) {
    return "reading from file " + path + ", link-type EN10MB (Ethernet), snapshot length " +
           std::to_string(snapshot);
}

// The line capture prints for a packet of the file.
std::string packet_line(const saved_packet& packet) {
    char line[64];
    std::snprintf(line, sizeof line, "%u.%06u %u/%u", packet.seconds, packet.microseconds,
                  packet.caplen, packet.len);
    return line;
}

// Datagrams to two ports of the test's own, told apart by size: the files
// hold both, the filter takes the first port's.
class CaptureRead : public ::testing::Test {
  protected:
    static constexpr std::size_t wanted_size = 111;
    static constexpr std::size_t other_size = 222;

    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root (CAP_NET_RAW) to capture the files it reads";
        ASSERT_NE(wanted.port(), 0);
        ASSERT_NE(other.port(), 0);
    }

    // Runs `writer` (capture's or tcpdump's argv ending in -w PATH), sends
    // three datagrams to each port once it waits, and checks that it ended.
    void record(std::vector<std::string> writer) {
        for (const char* word : {"-c", "6", "udp"}) writer.push_back(word);
        program_run run(writer);
        ASSERT_TRUE(run.wait_until_polling(10s)) << "the writer never waited for packets";
        for (std::uint32_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(wanted.send(numbered_payload(i, wanted_size)));
            ASSERT_TRUE(other.send(numbered_payload(i, other_size)));
        }
        wanted.drain();
        other.drain();
        const program_result result = run.wait_until_ended(10s);
        ASSERT_EQ(result.exit_status, 0) << result.err;
    }

    std::string wanted_filter() const { return "udp port " + std::to_string(wanted.port()); }

    udp_pair wanted;
    udp_pair other;
    scratch_folder folder;
};

TEST_F(CaptureRead, FilesOfCaptureAndOfTcpdumpAreReadWithTheFilter) {
    struct row {
        const char* writer;
        std::vector<std::string> argv;  // before -w PATH
        int snapshot;                   // the file's
    };
    const row rows[] = {
        {"capture -w", {capture_program, "-i", "lo"}, 262144},
        {"tcpdump -w", {"tcpdump", "-i", "lo", "-U"}, 262144},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.writer);
        const std::string path = folder / "written.pcap";
        std::vector<std::string> writer = r.argv;
        writer.insert(writer.end(), {"-w", path});
        record(writer);
        const auto all = read_capture_file(path);
        ASSERT_EQ(all.size(), 6u);
        std::vector<std::string> expected;
        for (const auto& packet : all) {
            if (packet.len == udp_headers + wanted_size) expected.push_back(packet_line(packet));
        }
        ASSERT_EQ(expected.size(), 3u);

        const program_result lines = run_program(
            {capture_program, "-r", path, "udp", "port", std::to_string(wanted.port())});
        EXPECT_EQ(lines.exit_status, 0) << lines.err;
        EXPECT_EQ(lines_of(lines.out), expected);
        EXPECT_EQ(lines_of(lines.err),
                  (std::vector<std::string>{reading_line(path, r.snapshot), "3 packets captured"}));

        // -c stops early; no expression reads every packet.
        const program_result counted = run_program({capture_program, "-c", "4", "-r", path});
        EXPECT_EQ(counted.exit_status, 0) << counted.err;
        EXPECT_EQ(lines_of(counted.out).size(), 4u) << counted.out;
        EXPECT_EQ(lines_of(counted.err).at(1), "4 packets captured");

        // -w with -r, as tcpdump allows: the filtered packets, in a file that
        // tcpdump reads, with the input's snapshot length.
        const std::string copy = folder / "copy.pcap";
        const program_result copied =
            run_program({capture_program, "-r", path, "-w", copy, wanted_filter()});
        EXPECT_EQ(copied.exit_status, 0) << copied.err;
        EXPECT_EQ(copied.out, "");
        EXPECT_EQ(lines_of(copied.err).at(1), "3 packets captured");
        const auto kept = read_capture_file(copy);
        ASSERT_EQ(kept.size(), 3u);
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(packet_line(kept[i]), expected[i]);
        const program_result listed = run_program({"tcpdump", "-n", "-r", copy});
        EXPECT_EQ(listed.exit_status, 0) << listed.err;
        EXPECT_EQ(lines_of(listed.err).at(0), reading_line(copy, r.snapshot));
        EXPECT_EQ(lines_of(listed.out).size(), 3u) << listed.out;
        ::unlink(path.c_str());
        ::unlink(copy.c_str());
    }
}

TEST(CaptureReadFailures, EachNamesTheUsersFile) {
    scratch_folder folder;
    const std::string whole = folder / "whole.pcap";
    const long size = write_file(whole, 3);
    ASSERT_EQ(size, 24 + 3 * (16 + 60));
    // Cut inside the third packet's data.
    const std::string cut = folder / "cut.pcap";
    write_file(cut, 3);
    ASSERT_EQ(::truncate(cut.c_str(), size - 10), 0);
    const std::string text = folder / "text.pcap";
    std::ofstream(text) << "no capture file at all\n";
    const std::string missing = folder / "missing.pcap";

    struct row {
        std::vector<std::string> argv;
        int exit_status;
        std::vector<std::string> err;
        std::size_t lines;  // on standard output
    };
    const row rows[] = {
        {{capture_program, "-r", whole},
         0,
         {"reading from file " + whole + ", link-type EN10MB (Ethernet), snapshot length 65535",
          "3 packets captured"},
         3},
        {{capture_program, "-r", cut},
         1,
         {"reading from file " + cut + ", link-type EN10MB (Ethernet), snapshot length 65535",
          "capture: " + cut + ": truncated dump file; tried to read 60 captured bytes, only got 50",
          "2 packets captured"},
         2},
        {{capture_program, "-r", missing},
         1,
         {"capture: " + missing + ": No such file or directory"},
         0},
        {{capture_program, "-r", text}, 1, {"capture: " + text + ": unknown file format"}, 0},
        // As tcpdump, the file is named before the expression or the output
        // can fail.
        {{capture_program, "-r", whole, "udp", "port"},
         1,
         {reading_line(whole, 65535), "capture: can't parse filter expression: syntax error"},
         0},
        {{capture_program, "-r", whole, "-w", folder / "no-such-folder/copy.pcap"},
         1,
         {reading_line(whole, 65535),
          "capture: " + folder / "no-such-folder/copy.pcap" + ": No such file or directory"},
         0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.argv.back());
        const program_result result = run_program(r.argv);
        EXPECT_EQ(result.exit_status, r.exit_status) << result.err;
        EXPECT_EQ(lines_of(result.err), r.err);
        EXPECT_EQ(lines_of(result.out).size(), r.lines) << result.out;
    }
}

TEST(CaptureWithoutAdapter, HelpAndVersionGoToStandardOutput) {
    for (const char* word : {"-h", "--help"}) {
        SCOPED_TRACE(word);
        // The words after it are not judged.
        const program_result result = run_program({capture_program, word, "-q"});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        const auto lines = lines_of(result.out);
        ASSERT_GT(lines.size(), 10u) << result.out;
        EXPECT_EQ(lines[0].rfind("usage: capture [-DLlnpUt] [-i DEVICE]", 0), 0u) << lines[0];
        for (const char* option : {"  -r FILE", "  -y TYPE", "  -L ", "  -D ", "  --version",
                                   "  --read-timeout MS", "  --immediate-mode", "  -t "}) {
            EXPECT_NE(result.out.find(option), std::string::npos) << option;
        }
    }
    const program_result version = run_program({capture_program, "--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.err, "");
    const auto lines = lines_of(version.out);
    ASSERT_EQ(lines.size(), 2u) << version.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("capture version [0-9]+\\.[0-9]+\\.[0-9]+")))
        << lines[0];
    EXPECT_EQ(lines[1],
              "drivercap version " + lines[0].substr(16) + " (" + ::pcap_lib_version() + ")");

    // A usage error is still one line on standard error.
    const program_result wrong = run_program({capture_program, "-r", ""});
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_EQ(wrong.out, "");
    ASSERT_EQ(lines_of(wrong.err).size(), 1u) << wrong.err;
    EXPECT_EQ(wrong.err.rfind("capture: option -r needs a non-empty value; usage: capture", 0), 0u);
}

// Installed, the program is drivercap-capture, and names itself so.
TEST(CaptureWithoutAdapter, NamesItselfAsItWasStarted) {
    scratch_folder folder;
    const std::string installed = folder / "drivercap-capture";
    ASSERT_EQ(::symlink(capture_program.c_str(), installed.c_str()), 0);
    const program_result wrong = run_program({installed, "-x"});
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_EQ(
        wrong.err.rfind("drivercap-capture: unknown option -x; usage: drivercap-capture [", 0), 0u)
        << wrong.err;
    const program_result missing = run_program({installed, "-r", folder / "missing.pcap"});
    EXPECT_EQ(missing.err,
              "drivercap-capture: " + (folder / "missing.pcap") + ": No such file or directory\n");
    const program_result help = run_program({installed, "-h"});
    EXPECT_EQ(help.out.rfind("usage: drivercap-capture [", 0), 0u) << help.out;
}

// -t to -ttttt give the time text tcpdump gives on the same file, in a time
// zone that is not UTC, with a packet older than the one before it and gaps
// of more than a day.
TEST(CaptureTimeStamps, AreTcpdumpsTextForEachT) {
    scratch_folder folder;
    const std::string path = folder / "times.pcap";
    ::pcap_t* dead = ::pcap_open_dead(DLT_EN10MB, 65535);
    ::pcap_dumper_t* dumper = ::pcap_dump_open(dead, path.c_str());
    ASSERT_NE(dumper, nullptr);
    // Zero bytes: one short line of tcpdump's per packet.
    const std::vector<unsigned char> data(60, 0);
    const std::pair<std::uint32_t, std::uint32_t> times[] = {
        {1798026213, 425214}, {1798026213, 925300}, {1798029999, 5},
        {1798029999, 4},      {1798202399, 999999}, {1000000000, 0}};
    for (const auto& [seconds, microseconds] : times) {
        ::pcap_pkthdr header{};
        header.ts.tv_sec = seconds;
        header.ts.tv_usec = microseconds;
        header.caplen = header.len = 60;
        ::pcap_dump(reinterpret_cast<unsigned char*>(dumper), &header, data.data());
    }
    ::pcap_dump_close(dumper);
    ::pcap_close(dead);

    launch how;
    how.environment = {"TZ=Asia/Kolkata"};
    const auto tcpdump_lines = [&](const std::string& option) {
        std::vector<std::string> argv = {"tcpdump", "-nn", "-r", path};
        if (!option.empty()) argv.push_back(option);
        const program_result result = run_program(argv, how);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return lines_of(result.out);
    };
    // tcpdump's -t line is the packet's text alone; with a time stamp the
    // line is the time text and a space before it.
    const std::vector<std::string> bare = tcpdump_lines("-t");
    ASSERT_EQ(bare.size(), std::size(times));
    for (const std::string option : {"-t", "-tt", "-ttt", "-tttt", "-ttttt"}) {
        SCOPED_TRACE(option);
        const std::vector<std::string> theirs = tcpdump_lines(option);
        const program_result mine = run_program({capture_program, "-r", path, option}, how);
        ASSERT_EQ(mine.exit_status, 0) << mine.err;
        const std::vector<std::string> lines = lines_of(mine.out);
        ASSERT_EQ(lines.size(), theirs.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(theirs[i].substr(theirs[i].size() - bare[i].size()), bare[i]);
            std::string their_time = theirs[i].substr(0, theirs[i].size() - bare[i].size());
            if (!their_time.empty()) their_time.pop_back();
            const std::string lengths = "60/60";
            ASSERT_EQ(lines[i].substr(lines[i].size() - lengths.size()), lengths);
            std::string time = lines[i].substr(0, lines[i].size() - lengths.size());
            if (!time.empty()) time.pop_back();
            EXPECT_EQ(time, their_time) << lines[i];
        }
    }
    // capture's own default is -tt's text.
    const program_result plain = run_program({capture_program, "-r", path}, how);
    EXPECT_EQ(lines_of(plain.out).at(0), "1798026213.425214 60/60");
    const program_result six = run_program({capture_program, "-r", path, "-tttttt"});
    EXPECT_EQ(six.exit_status, 1);
    EXPECT_EQ(six.err, "capture: only -t, -tt, -ttt, -tttt and -ttttt are supported\n");
}

}  // namespace
}  // namespace drivercap::testing
