// capture beside tcpdump: the same invocation of each, in a network namespace
// of its own (made by unshare for that one run), gives the same first lines
// on standard error and the same exit status. Open failures (no such device,
// an adapter number of no adapter, no right to capture), a device that is
// down, and tcpdump's command-line habits: options after the expression,
// bundled options, -n, "1 packet captured", the snapshot length 262144 by
// default. Invocations tcpdump has no counterpart for (-i any, which it
// serves; -v, which it honours; -i N, whose numbers count its
// pseudo-devices) are checked for capture alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/capture/capture_fixture.h"
#include "tests/support/network_namespace.h"

namespace drivercap::testing {
namespace {

// How the namespace of one run is made ready before the program starts.
enum class network {
    fresh,            ///< as unshare leaves it: lo down
    loopback_up,      ///< lo up
    loopback_busy,    ///< lo up, and a UDP datagram to 127.0.0.1 every 50 ms
    loopback_nobody,  ///< lo up, the program run as nobody (no CAP_NET_RAW)
};

std::string setup_script(network state) {
    switch (state) {
        case network::fresh:
            return "exec \"$@\"";
        case network::loopback_up:
            return "ip link set lo up && exec \"$@\"";
        case network::loopback_nobody:
            return "ip link set lo up && "
                   "exec setpriv --reuid=nobody --regid=nogroup --clear-groups \"$@\"";
        case network::loopback_busy:
            break;
    }
    // The datagrams stop with the program: 200 of them at most.
    return "ip link set lo up || exit 9; "
           "(for i in $(seq 200); do sleep 0.05; echo x 2>/dev/null >/dev/udp/127.0.0.1/9; "
           "done) & sender=$!; \"$@\"; status=$?; kill $sender; exit $status";
}

// `argv` run in a network namespace of its own, made ready as `state` says.
program_result run_alone(network state, const std::vector<std::string>& argv) {
    std::vector<std::string> command = {"unshare",           "--net", "--", "bash", "-c",
                                        setup_script(state), "bash"};
    command.insert(command.end(), argv.begin(), argv.end());
    return run_program(command, std::chrono::seconds(15));
}

// The first `count` lines of standard error. tcpdump's notice that its
// decoding is brief is passed over: capture decodes nothing.
std::vector<std::string> first_lines(const std::string& err, std::size_t count) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(err)) {
        if (line.starts_with("tcpdump: verbose output suppressed")) continue;
        if (lines.size() < count) lines.push_back(line);
    }
    return lines;
}

// A line of capture's as tcpdump words it: its program name in front.
std::string as_tcpdump(const std::string& line) {
    const std::string name = "capture: ";
    return line.starts_with(name) ? "tcpdump: " + line.substr(name.size()) : line;
}

struct invocation {
    const char* what;
    network state;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;  ///< capture's first lines on standard error
    int exit_status;
    /// tcpdump's lines where they differ from capture's by more than the
    /// program's name; nullopt where tcpdump has the same lines.
    std::optional<std::vector<std::string>> tcpdump_lines = std::nullopt;
    bool tcpdump_has_it = true;  ///< false: capture alone
};

class CaptureAsTcpdump : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root to make network namespaces";
        if (run_command("command -v unshare setpriv >/dev/null") != 0) {
            GTEST_SKIP() << "unshare or setpriv is missing";
        }
    }

    static void check(const invocation& row) {
        SCOPED_TRACE(row.what);
        // Run as nobody, capture is a copy nobody can reach: the build tree
        // may lie under a folder only its owner can enter.
        scratch_folder reachable;
        std::string program = capture_program;
        if (row.state == network::loopback_nobody) {
            program = reachable.copy_for_everyone(capture_program, "capture");
            ASSERT_FALSE(program.empty()) << "cannot copy " << capture_program;
        }
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        const program_result ours = run_alone(row.state, argv);
        ASSERT_TRUE(ours.ended) << ours.err;
        EXPECT_EQ(ours.exit_status, row.exit_status) << ours.err;
        EXPECT_EQ(first_lines(ours.err, row.lines.size()), row.lines) << ours.err;
        if (!row.tcpdump_has_it) return;

        argv[0] = "tcpdump";
        const program_result theirs = run_alone(row.state, argv);
        ASSERT_TRUE(theirs.ended) << theirs.err;
        EXPECT_EQ(theirs.exit_status, row.exit_status) << "tcpdump: " << theirs.err;
        std::vector<std::string> expected;
        for (const std::string& line : row.tcpdump_lines.value_or(row.lines))
            expected.push_back(as_tcpdump(line));
        EXPECT_EQ(first_lines(theirs.err, expected.size()), expected) << theirs.err;
    }
};

TEST_F(CaptureAsTcpdump, OpenFailuresNameTheDeviceAndTheCause) {
    const invocation rows[] = {
        {"no such device",
         network::fresh,
         {"-i", "dc-nosuch"},
         {"capture: dc-nosuch: No such device exists"},
         1},
        {"a device that is down",
         network::fresh,
         {"-i", "lo", "-c", "1"},
         {"capture: lo: That device is not up"},
         1},
        {"-L on a device that is down",
         network::fresh,
         {"-L", "-i", "lo"},
         {"capture: lo: That device is not up"},
         1},
        {"adapter number 0", network::fresh, {"-i", "0"}, {"capture: Invalid adapter index"}, 1},
        {"adapter number past the list",
         network::loopback_up,
         {"-i", "99"},
         {"capture: Invalid adapter index"},
         1},
        {"no right to capture",
         network::loopback_nobody,
         {"-i", "lo"},
         {"capture: lo: You don't have permission to capture on that device (CAP_NET_RAW)"},
         1,
         std::vector<std::string>{
             "tcpdump: lo: You don't have permission to perform this capture on that device"}},
        // Without the right to capture tcpdump cannot tell a missing device
        // from a refused one; capture asks the driver's list.
        {"no such device, no right",
         network::loopback_nobody,
         {"-i", "dc-nosuch"},
         {"capture: dc-nosuch: No such device exists"},
         1,
         std::nullopt,
         false},
    };
    for (const invocation& row : rows) check(row);
}

TEST_F(CaptureAsTcpdump, CommandLineHabits) {
    const std::string listening =
        "listening on lo, link-type EN10MB (Ethernet), snapshot length 262144 bytes";
    scratch_folder folder;
    const std::string file = folder / "in.pcap";
    write_file(file, 3);
    const std::string reading =
        "reading from file " + file + ", link-type EN10MB (Ethernet), snapshot length 65535";
    const invocation rows[] = {
        {"the default snapshot length, one packet",
         network::loopback_busy,
         {"-i", "lo", "-c", "1", "udp"},
         {listening, "1 packet captured"},
         0},
        {"options after the expression, bundled",
         network::loopback_busy,
         {"udp", "-c1", "-ni", "lo"},
         {listening, "1 packet captured"},
         0},
        {"bundled flags before a value",
         network::loopback_busy,
         {"-pnc", "2", "-s", "96", "-i", "lo", "udp"},
         {"listening on lo, link-type EN10MB (Ethernet), snapshot length 96 bytes",
          "2 packets captured"},
         0},
        {"a file, options after the expression",
         network::fresh,
         {"-r", file, "udp", "-c", "1"},
         {reading},
         0},
        {"a file, -n and bundled", network::fresh, {"-nr", file, "-c1"}, {reading}, 0},
        {"after --, a word is the expression's",
         network::fresh,
         {"-r", file, "--", "-c1"},
         {reading, "capture: can't parse filter expression: syntax error"},
         1},
        // -v is refused: capture has no decoding to make longer.
        {"-v",
         network::loopback_up,
         {"-v", "-i", "lo"},
         {"capture: -v: capture does not decode packets; it prints one line of lengths per "
          "packet (-w writes them whole, for tcpdump -r to decode)"},
         1,
         std::nullopt,
         false},
        // -i N counts the adapters of -D: here any, then lo.
        {"adapter number 2",
         network::loopback_busy,
         {"-i", "2", "-c", "1", "udp"},
         {listening, "1 packet captured"},
         0},
        // Without -i the first device of the list, "any", in its own link
        // type; named, as tcpdump takes it, the newer cooked header.
        {"the default device",
         network::loopback_busy,
         {"-c", "1", "udp"},
         {"listening on any, link-type LINUX_SLL (Linux cooked v1), snapshot length 262144 bytes",
          "1 packet captured"},
         0},
        {"any",
         network::loopback_busy,
         {"-i", "any", "-c", "1", "udp"},
         {"listening on any, link-type LINUX_SLL2 (Linux cooked v2), snapshot length 262144 "
          "bytes",
          "1 packet captured"},
         0,
         std::vector<std::string>{
             "tcpdump: data link type LINUX_SLL2",
             "listening on any, link-type LINUX_SLL2 (Linux cooked v2), snapshot length 262144 "
             "bytes",
             "1 packet captured"}},
    };
    for (const invocation& row : rows) check(row);
}

// Under a limit of open descriptors too small for it, each program names the
// system's cause after the library's words ("...: Too many open files"),
// never a missing right; capture needs no more descriptors than tcpdump.
TEST_F(CaptureAsTcpdump, UnderADescriptorLimitTheCauseIsTheSystems) {
#ifdef DRIVERCAP_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtimes take descriptors of their own under the limit";
#endif
    if (run_command("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "prlimit is missing";
    const auto least_limit = [](const std::string& program, bool ours) {
        for (int limit = 4; limit <= 16; ++limit) {
            SCOPED_TRACE(program + " with " + std::to_string(limit) + " descriptors");
            const program_result run =
                run_alone(network::loopback_busy, {"prlimit", "--nofile=" + std::to_string(limit),
                                                   program, "-i", "lo", "-c", "1", "udp"});
            EXPECT_TRUE(run.ended) << run.err;
            if (run.exit_status == 0) return limit;
            // Too few for the dynamic linker to load the program at all.
            if (run.err.find("error while loading shared libraries") != std::string::npos) continue;
            if (ours) {
                EXPECT_EQ(run.exit_status, 1) << run.err;
                EXPECT_NE(run.err.find(": Too many open files"), std::string::npos) << run.err;
            }
            EXPECT_EQ(run.err.find("permission"), std::string::npos) << run.err;
        }
        ADD_FAILURE() << program << " never captured";
        return 0;
    };
    const int ours = least_limit(capture_program, true);
    const int tcpdump = least_limit("tcpdump", false);
    RecordProperty("capture_descriptors", ours);
    RecordProperty("tcpdump_descriptors", tcpdump);
    EXPECT_LE(ours, tcpdump);
}

}  // namespace
}  // namespace drivercap::testing
