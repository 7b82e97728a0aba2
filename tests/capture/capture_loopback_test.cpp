// The capture program on the real loopback interface, with datagrams sent to
// a UDP port of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "tests/capture/capture_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;

class CaptureLoopback : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root (CAP_NET_RAW) to capture";
        ASSERT_NE(ports.port(), 0);
        ASSERT_FALSE(folder.path().empty());
    }

    std::vector<std::string> capture(std::vector<std::string> options, bool with_port = true) {
        std::vector<std::string> argv = {capture_program, "-i", "lo"};
        argv.insert(argv.end(), options.begin(), options.end());
        if (with_port) {
            argv.insert(argv.end(), {"udp", "port", std::to_string(ports.port())});
        }
        return argv;
    }

    void send_numbered(std::uint32_t count, const std::vector<std::size_t>& sizes) {
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_TRUE(ports.send(numbered_payload(i, sizes[i % sizes.size()])));
        }
        ports.drain();
    }

    udp_pair ports;
    scratch_folder folder;
};

TEST_F(CaptureLoopback, CapturesExactlyTheDatagramsSentToItsPort) {
    constexpr std::uint32_t sent = 20;
    const std::vector<std::size_t> sizes = {1, 64, 512, 1400, 9000};
    for (const bool to_standard_output : {false, true}) {
        SCOPED_TRACE(to_standard_output ? "-w -" : "-w FILE");
        const std::string path = folder / "lo.pcap";
        program_run run(capture(
            {"-c", std::to_string(sent), "-w", to_standard_output ? std::string("-") : path}));
        ASSERT_TRUE(run.wait_until_polling(10s)) << "capture never waited for packets";
        send_numbered(sent, sizes);
        const program_result result = run.wait_until_ended(10s);
        ASSERT_TRUE(result.ended);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const auto err = lines_after_listening(result.err, "lo");
        ASSERT_EQ(err.size(), 3u) << result.err;
        EXPECT_EQ(err[0], "20 packets captured");
        // The driver takes no packet before the first read, so it counts
        // only what the filter passed.
        EXPECT_EQ(err[1], "20 packets received by driver");
        EXPECT_EQ(err[2], "0 packets dropped by driver");
        if (to_standard_output) {
            std::ofstream(path, std::ios::binary) << result.out;
        } else {
            EXPECT_EQ(result.out, "");
        }

        const auto packets = read_capture_file(path);
        ASSERT_EQ(packets.size(), sent);
        for (std::uint32_t i = 0; i < sent; ++i) {
            const auto payload = numbered_payload(i, sizes[i % sizes.size()]);
            EXPECT_EQ(packets[i].len, udp_headers + payload.size());
            EXPECT_EQ(packets[i].caplen, packets[i].len);
            EXPECT_TRUE(
                std::equal(payload.begin(), payload.end(), packets[i].data.begin() + udp_headers))
                << "payload of datagram " << i;
        }
        const program_result listed = run_program({"tcpdump", "-n", "-r", path});
        EXPECT_EQ(listed.exit_status, 0) << listed.err;
        EXPECT_EQ(lines_of(listed.out).size(), sent) << listed.out;
        ::unlink(path.c_str());
    }
}

// "-w -" onto a file the shell opened for appending (>>): what was there
// stays, and the capture follows it.
TEST_F(CaptureLoopback, StandardOutputOpenedForAppendingKeepsWhatItHeld) {
    const std::string path = folder / "appended";
    std::ofstream(path, std::ios::binary) << "older";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    launch how;
    how.standard_output = fd;
    program_run run(capture({"-c", "2", "-w", "-"}), how);
    ::close(fd);
    ASSERT_TRUE(run.wait_until_polling(10s));
    send_numbered(2, {20});
    const program_result result = run.wait_until_ended(10s);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::ifstream in(path, std::ios::binary);
    const std::string held(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(held.substr(0, 5), "older");
    const std::string rest = folder / "rest.pcap";
    std::ofstream(rest, std::ios::binary) << held.substr(5);
    EXPECT_EQ(read_capture_file(rest).size(), 2u);
}

TEST_F(CaptureLoopback, TheSnapshotLengthCutsPacketsAndKeepsTheWireLength) {
    program_run run(capture({"-c", "4", "-s", "60"}));
    ASSERT_TRUE(run.wait_until_polling(10s));
    send_numbered(4, {500, 10});
    const program_result result = run.wait_until_ended(10s);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    const std::regex line("[0-9]+\\.[0-9]{6} ([0-9]+)/([0-9]+)");
    const char* expected[] = {"60/542", "52/52", "60/542", "52/52"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].find(' ') + 1), expected[i]);
    }
    EXPECT_EQ(lines_after_listening(result.err, "lo", 60).at(0), "4 packets captured");
}

TEST_F(CaptureLoopback, ATimeoutOfZeroWaitsUntilDataArrives) {
    program_run run(capture({"-c", "1", "--read-timeout", "0"}));
    ASSERT_TRUE(run.wait_until_polling(10s));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(run.has_ended()) << "capture gave up waiting";
    send_numbered(1, {33});
    const program_result result = run.wait_until_ended(10s);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(lines_of(result.out).size(), 1u);
}

// A second sender floods another port from before the open to the end: the
// driver takes no packet before the program's own filter is set, so the
// counters are those of that filter alone, with the default buffer and with a
// buffer set after the open (-B).
TEST_F(CaptureLoopback, OnAFloodedLoopbackTheCountersAreThoseOfItsOwnFilter) {
    for (const char* buffer_kib : {"", "2048"}) {
        SCOPED_TRACE(std::string("-B ") + buffer_kib);
        udp_pair other;
        udp_flood noise(other);
        std::this_thread::sleep_for(50ms);
        std::vector<std::string> options = {"--read-timeout", "100"};
        if (*buffer_kib != '\0') options.insert(options.end(), {"-B", buffer_kib});
        program_run run(capture(options));
        ASSERT_TRUE(run.wait_until_polling(10s));
        std::this_thread::sleep_for(1s);
        run.send_signal(SIGINT);
        const program_result result = run.wait_until_ended(10s);
        EXPECT_GT(noise.stop(), 1000u) << "the flood did not flow";
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_after_listening(result.err, "lo"),
                  (std::vector<std::string>{"0 packets captured", "0 packets received by driver",
                                            "0 packets dropped by driver"}));
    }
}

// With -t 0 the driver would wait for ever: only the signal's own wake-up
// ends the wait, also with standard output a pipe, whose watch must leave the
// signals to the waiting thread.
TEST_F(CaptureLoopback, WithoutTrafficASignalEndsItAtOnce) {
    for (const bool to_pipe : {false, true}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::to_string(signal) + (to_pipe ? ", a pipe" : ", a file"));
            int pipe_ends[2] = {-1, -1};
            launch how;
            if (to_pipe) {
                ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
                how.standard_output = pipe_ends[1];
            }
            program_run run(capture({"--read-timeout", "0"}), how);
            if (to_pipe) ::close(pipe_ends[1]);
            ASSERT_TRUE(run.wait_until_polling(10s));
            run.send_signal(signal);
            const program_result result = run.wait_until_ended(10s);
            if (to_pipe) ::close(pipe_ends[0]);
            ASSERT_TRUE(result.ended) << "the signal did not end the driver's wait";
            EXPECT_EQ(result.exit_status, 0) << result.err;
            EXPECT_EQ(result.out, "");
            const auto err = lines_after_listening(result.err, "lo");
            ASSERT_EQ(err.size(), 3u) << result.err;
            EXPECT_EQ(err[0], "0 packets captured");
            EXPECT_EQ(err[2], "0 packets dropped by driver");
        }
    }
}

// What sits in the write buffer when the signal comes reaches the file.
TEST_F(CaptureLoopback, ASignalEndsAFileCompleteWithItsCounts) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string path = folder / "signalled.pcap";
        program_run run(capture({"--read-timeout", "100", "-w", path}));
        ASSERT_TRUE(run.wait_until_polling(10s));
        send_numbered(3, {100});
        // Time for the capture to take them from the driver (its read
        // returns within the 100 ms timeout).
        std::this_thread::sleep_for(500ms);
        run.send_signal(signal);
        const program_result result = run.wait_until_ended(10s);
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        const auto err = lines_after_listening(result.err, "lo");
        ASSERT_EQ(err.size(), 3u) << result.err;
        EXPECT_EQ(err[0], "3 packets captured");
        EXPECT_EQ(read_capture_file(path).size(), 3u);
        const program_result listed = run_program({"tcpdump", "-n", "-r", path});
        EXPECT_EQ(listed.exit_status, 0) << listed.err;
        EXPECT_EQ(lines_of(listed.out).size(), 3u);
        ::unlink(path.c_str());
    }
}

// -U, as tcpdump's: each packet reaches the file as it is captured, while
// the capture goes on; without it the packets wait in the 1 MiB buffer.
TEST_F(CaptureLoopback, PacketBufferedOutputReachesTheFileAsItIsCaptured) {
    // Each record: 16 bytes of header and an Ethernet, IPv4 and UDP frame of
    // a 100-byte payload.
    constexpr off_t three_records = 24 + 3 * (16 + 14 + 20 + 8 + 100);
    for (const bool packet_buffered : {true, false}) {
        SCOPED_TRACE(packet_buffered ? "-U" : "without -U");
        const std::string path = folder / "buffered.pcap";
        std::vector<std::string> options = {"--read-timeout", "100", "-w", path};
        if (packet_buffered) options.push_back("-U");
        program_run run(capture(options));
        ASSERT_TRUE(run.wait_until_polling(10s));
        send_numbered(3, {100});
        const auto size_now = [&] {
            struct stat info {};
            return ::stat(path.c_str(), &info) == 0 ? info.st_size : off_t{-1};
        };
        // Long enough for three reads to take them (each within 100 ms).
        for (int i = 0; i < 50 && size_now() < three_records; ++i)
            std::this_thread::sleep_for(20ms);
        if (packet_buffered) {
            EXPECT_EQ(size_now(), three_records);
        } else {
            EXPECT_LT(size_now(), three_records) << "the buffer was written out";
        }
        EXPECT_FALSE(run.has_ended());
        run.send_signal(SIGINT);
        const program_result result = run.wait_until_ended(10s);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_capture_file(path).size(), 3u);
        ::unlink(path.c_str());
    }
}

// A reader on standard output that goes away: with SIGPIPE as the parent
// leaves it by default the write ends the program; with SIGPIPE ignored the
// write fails with EPIPE, and an idle capture notices the reader's end too.
TEST_F(CaptureLoopback, AReaderThatGoesAwayEndsTheCapture) {
    struct row {
        bool ignore_sigpipe;
        bool to_capture_file;  // -w -, else lines
        bool read_a_line;      // as head -1 does, before it ends
    };
    const row rows[] = {{false, false, true}, {true, false, true},  {false, false, false},
                        {true, false, false}, {false, true, false}, {true, true, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.ignore_sigpipe ? "SIGPIPE ignored" : "SIGPIPE default") +
                     (r.to_capture_file ? ", -w -" : ", lines") +
                     (r.read_a_line ? ", one line read" : ""));
        int pipe_ends[2];
        ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
        launch how;
        how.standard_output = pipe_ends[1];
        how.ignore_sigpipe = r.ignore_sigpipe;
        std::vector<std::string> options = {"--read-timeout", "100"};
        if (r.to_capture_file) options.insert(options.end(), {"-w", "-"});
        program_run run(capture(options), how);
        ::close(pipe_ends[1]);
        ASSERT_TRUE(run.wait_until_polling(10s));
        if (r.read_a_line) {
            send_numbered(1, {10});
            std::string line;
            char c = 0;
            while (::read(pipe_ends[0], &c, 1) == 1 && c != '\n') line += c;
            EXPECT_FALSE(line.empty());
        }
        ::close(pipe_ends[0]);
        // Traffic goes on after the reader left (lines: one more write).
        for (std::uint32_t i = 0; i < 100 && !run.has_ended(); ++i) {
            ASSERT_TRUE(ports.send(numbered_payload(i, 10)));
            std::this_thread::sleep_for(20ms);
        }
        const program_result result = run.wait_until_ended(10s);
        ports.drain();
        ASSERT_TRUE(result.ended) << "capture went on without a reader";
        if (result.signal == SIGPIPE) {
            EXPECT_FALSE(r.ignore_sigpipe);
            continue;
        }
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, 1);
        const auto err = lines_after_listening(result.err, "lo");
        ASSERT_EQ(err.size(), 4u) << result.err;
        EXPECT_EQ(err[0], "capture: standard output: Broken pipe");
        EXPECT_EQ(err[1].find(" packet"), err[1].find(' ')) << err[1];
        EXPECT_TRUE(err[1].ends_with(" captured")) << err[1];
    }
}

// `capture -i lo -t 0 | (sleep .3)`: an idle capture that would wait for
// ever ends soon after its reader goes (the watch's pcap_breakloop wakes the
// driver), with lines and with -w -.
TEST_F(CaptureLoopback, AnIdleCaptureThatWouldWaitForEverEndsWhenItsReaderGoes) {
    for (const bool to_capture_file : {false, true}) {
        SCOPED_TRACE(to_capture_file ? "-w -" : "lines");
        int pipe_ends[2];
        ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
        launch how;
        how.standard_output = pipe_ends[1];
        std::vector<std::string> options = {"--read-timeout", "0"};
        if (to_capture_file) options.insert(options.end(), {"-w", "-"});
        program_run run(capture(options), how);
        ::close(pipe_ends[1]);
        ASSERT_TRUE(run.wait_until_polling(10s));
        std::this_thread::sleep_for(300ms);
        ::close(pipe_ends[0]);
        const program_result result = run.wait_until_ended(10s);
        ASSERT_TRUE(result.ended) << "an idle capture went on without a reader";
        // With -w - the file's buffered start is written at the end, and
        // SIGPIPE at its default ends the program there.
        if (to_capture_file && result.signal == SIGPIPE) continue;
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, 1);
        const auto err = lines_after_listening(result.err, "lo");
        ASSERT_FALSE(err.empty()) << result.err;
        EXPECT_EQ(err[0], "capture: standard output: Broken pipe");
        EXPECT_EQ(err[1], "0 packets captured");
    }
}

TEST_F(CaptureLoopback, FailuresAreOneLineAndLeaveNoFile) {
    // More alternatives than the kernel takes instructions (BPF_MAXINSNS).
    std::string too_long = "len = 1";
    for (int i = 2; i < 2500; ++i) too_long += " or len = " + std::to_string(i);
    const std::string file = folder / "never.pcap";
    struct row {
        std::vector<std::string> argv;
        std::string message;  // the whole line, or its start when it ends with '*'
    };
    const row rows[] = {
        {{capture_program, "-i", "dc-no-such-if", "-w", file},
         "capture: dc-no-such-if: No such device exists"},
        {{capture_program, "-i", "lo", "-w", file, "udp", "port"},
         "capture: can't parse filter expression: syntax error"},
        {{capture_program, "-i", "lo", "-w", file, too_long}, "capture: pcap_setfilter()*"},
        {{capture_program, "-i", "lo", "-w", "/nonexistent-dc-folder/x.pcap"},
         "capture: /nonexistent-dc-folder/x.pcap: No such file or directory"},
        {{capture_program, "-i", "lo", "-s", "262145", "-w", file},
         "capture: invalid snapshot length '262145'"},
        {{capture_program, "-i", "lo", "-B", "-1"}, "capture: invalid buffer size '-1'"},
        {{capture_program, "-q"}, "capture: unknown option -q; usage: capture*"},
        // tcpdump refuses both rather than taking the default device or
        // standard output.
        {{capture_program, "-i", "", "-w", file}, "capture: option -i needs a non-empty value;*"},
        {{capture_program, "-i", "lo", "-w", ""}, "capture: option -w needs a non-empty value;*"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        const program_result result = run_program(r.argv);
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(result.signal, 0) << "capture crashed";
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        const auto err = lines_of(result.err);
        ASSERT_EQ(err.size(), 1u) << result.err;
        if (r.message.back() == '*') {
            EXPECT_EQ(err[0].rfind(r.message.substr(0, r.message.size() - 1), 0), 0u) << err[0];
        } else {
            EXPECT_EQ(err[0], r.message);
        }
        EXPECT_TRUE(folder.names().empty()) << "a file was left behind";
    }
}

// Address space cut to a range of sizes, around what compiling and
// optimizing a long expression takes: whichever allocation fails, the
// program ends with one line, never a crash and never libpcap's bare
// "malloc"; and some of the sizes run out in the compiler.
TEST_F(CaptureLoopback, RunningOutOfMemoryIsReportedAsSuch) {
#ifdef DRIVERCAP_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limits leave";
#endif
    std::string expression = "len = 1";
    for (int i = 2; i <= 3000; ++i) expression += " or len = " + std::to_string(i);
    int out_of_memory = 0;
    for (int megabytes = 10; megabytes <= 26; ++megabytes) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const program_result result = run_program(
            {"prlimit", "--as=" + std::to_string(megabytes << 20), "--", capture_program, "-i",
             "lo", "--read-timeout", "100", "-c", "1", "-w", folder / "oom.pcap", expression});
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(result.signal, 0) << result.err;
        if (result.exit_status == 127) continue;  // too little to start at all
        // libpcap's scanner ends the process itself when it cannot start
        // (flex's fatal error, exit status 2), before the compiler can fail.
        if (result.exit_status == 2 && result.err == "out of dynamic memory in yy_scan_bytes()\n") {
            continue;
        }
        EXPECT_EQ(result.exit_status, 1) << result.err;
        const auto err = lines_of(result.err);
        ASSERT_EQ(err.size(), 1u) << result.err;
        EXPECT_NE(err[0], "capture: malloc");
        out_of_memory += err[0] == "capture: out of memory";
        EXPECT_TRUE(folder.names().empty());
    }
    EXPECT_GT(out_of_memory, 0) << "no size ran out in the compiler";
}

TEST_F(CaptureLoopback, WithoutTheRightToCaptureTheOpenFails) {
    const std::vector<std::string> as_nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                                "--clear-groups"};
    // A copy nobody can reach: the build tree may lie under a folder only
    // its owner can enter.
    scratch_folder reachable;
    const std::string program = reachable.copy_for_everyone(capture_program, "capture");
    ASSERT_FALSE(program.empty()) << "cannot copy " << capture_program;
    std::vector<std::string> probe = as_nobody;
    probe.insert(probe.end(), {"test", "-x", program});
    if (run_program(probe).exit_status != 0) {
        GTEST_SKIP() << "setpriv is missing, or nobody cannot run " << program;
    }
    std::vector<std::string> argv = as_nobody;
    argv.insert(argv.end(), {program, "-i", "lo"});
    const program_result result = run_program(argv);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err,
              "capture: lo: You don't have permission to capture on that device (CAP_NET_RAW)\n");
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace drivercap::testing
