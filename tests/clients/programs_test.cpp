// Debian's tshark, dumpcap and scapy through drivercap-run beside the same
// program over libpcap, at the same time on the same traffic: a count
// reached on a burst, a duration, a ring of files, several interfaces at once (dumpcap opens
// a handle for each and waits on all their descriptors), and scapy, which
// opens a handle for every sniff and sendp and waits with select before each
// read. Each test process has a network namespace of its own; the
// interfaces beyond lo are veth pairs made in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/network_namespace.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> with(std::vector<std::string> argv, const std::vector<std::string>& more) {
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// drivercap-run, and in a sanitizer build the sanitizer's runtime loaded
// first, which the library needs and these programs lack.
std::vector<std::string> through_drivercap(const std::vector<std::string>& argv) {
#ifdef ASAN_RUNTIME
    return with({"env", "LD_PRELOAD=" ASAN_RUNTIME, "ASAN_OPTIONS=detect_leaks=0", DRIVERCAP_RUN},
                argv);
#else
    return with({DRIVERCAP_RUN}, argv);
#endif
}

// The capturing programs a run may use. tshark captures through dumpcap,
// which it starts; with the sanitizer's runtime loaded tshark itself never
// starts capturing, over libpcap alone too, so a sanitizer build runs
// dumpcap only.
std::vector<std::string> capture_programs() {
#ifdef ASAN_RUNTIME
    return {"dumpcap"};
#else
    return {"tshark", "dumpcap"};
#endif
}

bool installed(const std::string& program) {
    return run_command("command -v " + program + " >/dev/null 2>&1") == 0;
}

// True once `path` holds a file header: dumpcap writes it after its
// interfaces are open and their filters set, just before it waits.
bool file_started(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    struct stat status {};
    while (std::chrono::steady_clock::now() < deadline) {
        if (::stat(path.c_str(), &status) == 0 && status.st_size > 0) {
            std::this_thread::sleep_for(300ms);
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The destination address of each record of a capture file, read by tshark.
std::vector<std::string> destinations(const std::string& path) {
    const program_result read = run_program({"tshark", "-r", path, "-T", "fields", "-e", "ip.dst"});
    EXPECT_EQ(read.exit_status, 0) << read.err;
    return lines_of(read.out);
}

std::map<std::string, int> count_by_value(const std::vector<std::string>& values) {
    std::map<std::string, int> counts;
    for (const std::string& value : values) ++counts[value];
    return counts;
}

class Programs : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root to capture and to make interfaces";
        if (!installed("tshark") || !installed("dumpcap"))
            GTEST_SKIP() << "tshark is not installed (scripts/setup.sh test installs it)";
        ASSERT_FALSE(folder.path().empty());
    }

    // The same capture over libpcap and over drivercap, started together;
    // `send` once both wait for packets; both to their end within `limit`.
    std::pair<program_result, program_result> run_both(
        const std::vector<std::string>& argv_with_file, const std::function<void()>& send,
        std::chrono::milliseconds limit = 15s) {
        const std::string theirs = folder / "libpcap.pcapng", mine = folder / "drivercap.pcapng";
        // A file of an earlier run would look started.
        ::unlink(theirs.c_str());
        ::unlink(mine.c_str());
        program_run libpcap(with(argv_with_file, {"-w", theirs}));
        program_run drivercap(through_drivercap(with(argv_with_file, {"-w", mine})));
        const bool started = file_started(theirs, 10s) && file_started(mine, 10s);
        EXPECT_TRUE(started);
        if (started) send();
        std::pair<program_result, program_result> ended{libpcap.wait_until_ended(limit),
                                                        drivercap.wait_until_ended(limit)};
        EXPECT_TRUE(ended.first.ended) << "libpcap's run did not end";
        EXPECT_TRUE(ended.second.ended) << "drivercap's run did not end";
        EXPECT_EQ(ended.first.exit_status, 0) << ended.first.err;
        EXPECT_EQ(ended.second.exit_status, 0) << ended.second.err;
        return ended;
    }

    std::string theirs() const { return folder / "libpcap.pcapng"; }
    std::string mine() const { return folder / "drivercap.pcapng"; }

    scratch_folder folder;
};

// A burst of 10 with -c 10: all ten, and the run ends at once (it waited on
// its descriptor for the nine records a read left in the handle).
TEST_F(Programs, CountReachedOnABurstEndsTheRun) {
    for (const std::string& program : capture_programs()) {
        SCOPED_TRACE(program);
        const udp_pair target;
        const std::string filter = "udp dst port " + std::to_string(target.port());
        const auto [libpcap, drivercap] =
            run_both({program, "-q", "-i", "lo", "-c", "10", "-f", filter}, [&] {
                ASSERT_TRUE(
                    send_datagrams("127.0.0.1", target.port(), std::vector<std::size_t>(10, 60)));
            });
        EXPECT_LT(drivercap.took, 5s);
        EXPECT_EQ(destinations(theirs()).size(), 10u);
        EXPECT_EQ(destinations(mine()).size(), 10u);
    }
}

// -a duration: every datagram sent while the run lasts is in the file.
TEST_F(Programs, ADurationKeepsEveryDatagramSentMeanwhile) {
    const udp_pair target;
    const std::string filter = "udp dst port " + std::to_string(target.port());
    constexpr int sent = 200;
    run_both({capture_programs().front(), "-q", "-i", "lo", "-a", "duration:5", "-f", filter}, [&] {
        // 100 a second, as a steady trickle that the reads keep up with.
        for (int i = 0; i < sent; ++i) {
            ASSERT_TRUE(target.send(numbered_payload(static_cast<std::uint32_t>(i), 60)));
            std::this_thread::sleep_for(10ms);
        }
        target.drain();
    });
    EXPECT_EQ(destinations(theirs()).size(), std::size_t{sent});
    EXPECT_EQ(destinations(mine()).size(), std::size_t{sent});
}

// The files of the folder whose names begin with `prefix`, as paths.
std::vector<std::string> files_of(const scratch_folder& folder, const std::string& prefix) {
    std::vector<std::string> paths;
    for (const std::string& name : folder.names())
        if (name.rfind(prefix, 0) == 0) paths.push_back(folder / name);
    return paths;
}

// True once a file of the ring whose names begin with `prefix` holds a file
// header.
bool ring_started(const scratch_folder& folder, const std::string& prefix,
                  std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> paths = files_of(folder, prefix);
        if (!paths.empty()) return file_started(paths.front(), limit);
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A ring buffer of files (-b filesize:100 -b files:50, a new file each
// 100 kB): every datagram sent is in one of its files, the last one's too.
TEST_F(Programs, ARingOfFilesKeepsEveryDatagram) {
    const udp_pair target;
    const std::string filter = "udp dst port " + std::to_string(target.port());
    constexpr int sent = 2000;
    const std::vector<std::string> argv = {capture_programs().front(),
                                           "-q",
                                           "-i",
                                           "lo",
                                           "-a",
                                           "duration:6",
                                           "-b",
                                           "filesize:100",
                                           "-b",
                                           "files:50",
                                           "-f",
                                           filter};
    program_run libpcap(with(argv, {"-w", folder / "libpcap.pcapng"}));
    program_run drivercap(through_drivercap(with(argv, {"-w", folder / "drivercap.pcapng"})));
    const bool started =
        ring_started(folder, "libpcap", 10s) && ring_started(folder, "drivercap", 10s);
    ASSERT_TRUE(started);
    for (int i = 0; i < sent; ++i) {
        ASSERT_TRUE(target.send(numbered_payload(static_cast<std::uint32_t>(i), 60)));
        // 1,000 a second, the receiving socket drained as it fills.
        if (i % 64 == 63) target.drain();
        std::this_thread::sleep_for(1ms);
    }
    target.drain();
    for (program_run* run : {&libpcap, &drivercap}) {
        const program_result ended = run->wait_until_ended(15s);
        EXPECT_TRUE(ended.ended);
        EXPECT_EQ(ended.exit_status, 0) << ended.err;
    }
    for (const std::string prefix : {"libpcap", "drivercap"}) {
        SCOPED_TRACE(prefix);
        const std::vector<std::string> ring = files_of(folder, prefix);
        EXPECT_GT(ring.size(), 1u) << "the ring's files turned";
        std::size_t records = 0;
        for (const std::string& path : ring) records += destinations(path).size();
        EXPECT_EQ(records, std::size_t{sent});
    }
}

// Interfaces of the test's own: veth pairs dcN/dcNp, up, dcN with address
// 10.77.N.1 and a neighbour 10.77.N.2, so that datagrams to the neighbour
// leave on dcN at once.
class Interfaces {
  public:
    explicit Interfaces(int count) {
        for (int n = 1; n <= count; ++n) {
            const std::string name = "dc" + std::to_string(n), net = "10.77." + std::to_string(n);
            ok_ = ok_ &&
                  run_command("ip link add " + name + " type veth peer name " + name + "p") == 0 &&
                  run_command("sysctl -qw net.ipv6.conf." + name + ".disable_ipv6=1") == 0 &&
                  run_command("ip link set " + name + "p up && ip link set " + name + " up") == 0 &&
                  run_command("ip addr add " + net + ".1/24 dev " + name) == 0 &&
                  run_command("ip neigh add " + net + ".2 lladdr 02:dc:00:00:00:0" +
                              std::to_string(n) + " dev " + name) == 0;
            names_.push_back(name);
        }
    }
    ~Interfaces() {
        for (const std::string& name : names_) run_command("ip link del " + name + " 2>/dev/null");
    }
    Interfaces(const Interfaces&) = delete;
    Interfaces& operator=(const Interfaces&) = delete;

    bool ok() const { return ok_; }
    const std::vector<std::string>& names() const { return names_; }

  private:
    bool ok_ = true;
    std::vector<std::string> names_;
};

// dumpcap on 2, 5 and 6 interfaces at once: each interface's datagrams, all
// of them, in one file (a handle per interface, and more than the C++ API's
// four slots).
TEST_F(Programs, DumpcapCapturesOnEveryInterfaceGiven) {
    constexpr std::uint16_t port = 40777;
    constexpr int per_interface = 5;
    for (const int count : {2, 5, 6}) {
        SCOPED_TRACE(std::to_string(count) + " interfaces");
        const Interfaces interfaces(count);
        ASSERT_TRUE(interfaces.ok());
        std::vector<std::string> argv = {"dumpcap", "-q", "-f",
                                         "udp dst port " + std::to_string(port)};
        for (const std::string& name : interfaces.names()) argv = with(argv, {"-i", name});
        argv = with(argv, {"-c", std::to_string(count * per_interface)});
        run_both(argv, [&] {
            for (int n = 1; n <= count; ++n)
                ASSERT_TRUE(send_datagrams("10.77." + std::to_string(n) + ".2", port,
                                           std::vector<std::size_t>(per_interface, 60)));
        });
        std::map<std::string, int> expected;
        for (int n = 1; n <= count; ++n)
            expected["10.77." + std::to_string(n) + ".2"] = per_interface;
        EXPECT_EQ(count_by_value(destinations(theirs())), expected);
        EXPECT_EQ(count_by_value(destinations(mine())), expected);
    }
}

// scapy with libpcap underneath, as /usr/bin/python3 has it (a python3
// earlier on PATH may lack it).
class Scapy : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root to capture";
        if (run_command("/usr/bin/python3 -c 'import scapy' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-scapy is not installed (scripts/setup.sh test installs it)";
    }
};

// A sniff with a count and a timeout on a burst of 6, then ten sendp and ten
// sniff calls in one process, each opening a handle of its own: the same
// lines over both libraries.
constexpr char scapy_script[] = R"(
import socket, sys, threading, time
from scapy.all import conf, sniff, sendp, Ether, IP, UDP
conf.use_pcap = True
port = int(sys.argv[1])

def burst():
    time.sleep(1.0)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for i in range(6):
        s.sendto(b"x" * 50, ("127.0.0.1", port))

threading.Thread(target=burst).start()
start = time.time()
got = sniff(iface="lo", filter="udp dst port %d" % port, count=6, timeout=10)
print("sniff", len(got), "early" if time.time() - start < 5 else "late")
for i in range(10):
    sendp(Ether() / IP(dst="127.0.0.1") / UDP(dport=port + 1), iface="lo", verbose=False)
print("sendp 10")
sniffed = [len(sniff(iface="lo", filter="udp dst port %d" % (port + 2), timeout=0.1))
           for i in range(10)]
print("sniff calls", len(sniffed), sum(sniffed))
)";

TEST_F(Scapy, SniffsABurstAndOpensAHandlePerCall) {
    const scratch_file script(scapy_script);
    const udp_pair target;
    const std::vector<std::string> argv = {"/usr/bin/python3", script.path(),
                                           std::to_string(target.port())};
    const program_result libpcap = run_program(argv, 60s);
    const program_result drivercap = run_program(through_drivercap(argv), 60s);
    const std::string expected = "sniff 6 early\nsendp 10\nsniff calls 10 0\n";
    EXPECT_EQ(libpcap.out, expected) << libpcap.err;
    EXPECT_EQ(drivercap.out, expected) << drivercap.err;
}

}  // namespace
}  // namespace drivercap::testing
