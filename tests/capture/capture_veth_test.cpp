// The capture program on a veth pair in a network namespace of the test's
// own (promiscuous and directed reception), and on interfaces that go away
// or go down and up while a file is written.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <thread>

#include "tests/capture/capture_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;

class CaptureVeth : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root to make a network namespace";
        ASSERT_TRUE(ns.ready()) << "could not make the namespace " << ns.name();
    }

    std::vector<std::string> capture_in_namespace(const std::vector<std::string>& options) {
        std::vector<std::string> argv{capture_program};
        argv.insert(argv.end(), options.begin(), options.end());
        return ns.inside(argv);
    }

    // Frames of two kinds, told apart by size, sent in pairs from vA until
    // the capture ends (at most a few seconds).
    static constexpr std::size_t foreign_size = 333;   // to a MAC address nobody has
    static constexpr std::size_t directed_size = 444;  // to vB's own address
    void send_pairs_until_ended(program_run& run) {
        ASSERT_TRUE(ns.enter());
        const std::vector<std::vector<std::uint8_t>> pair = {
            ethernet_frame(veth_namespace::mac_foreign, foreign_size, 1),
            ethernet_frame(veth_namespace::mac_b, directed_size, 2)};
        for (int round = 0; round < 200 && !run.has_ended(); ++round) {
            EXPECT_TRUE(send_frames("vA", pair));
            std::this_thread::sleep_for(20ms);
        }
        ns.leave();
    }

    veth_namespace ns;
};

// The veth pair, vB's end, has link type 101 (Ethernet at 10 Gbit/s), which
// libpcap's compiler and writer refuse; capture switches it to DLT_EN10MB.
// Datagrams go from vA (10.9.0.1) to an address on vB's side whose neighbour
// entry is vB's MAC address, so no ARP precedes them.
class CaptureVethLinkTypes : public CaptureVeth {
  protected:
    void SetUp() override {
        CaptureVeth::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string on = " -n " + ns.name() + " ";
        ASSERT_EQ(run_command("ip" + on + "addr add 10.9.0.1/24 dev vA"), 0);
        ASSERT_EQ(run_command("ip" + on + "neigh add 10.9.0.2 lladdr 02:dc:00:00:00:0b dev vA"), 0);
    }

    // Sends `count` UDP datagrams of `size` bytes to 10.9.0.2:`port`, from
    // inside the namespace.
    void send_datagrams(std::uint16_t port, int count, std::size_t size) {
        ASSERT_TRUE(ns.enter());
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "10.9.0.2", &to.sin_addr);
        for (int i = 0; i < count; ++i) {
            const auto payload = numbered_payload(static_cast<std::uint32_t>(i), size);
            EXPECT_EQ(::sendto(fd, payload.data(), payload.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(size));
        }
        ::close(fd);
        ns.leave();
    }
};

TEST_F(CaptureVethLinkTypes, AFileOfTheDatagramsSentIsWrittenAsEthernet) {
    scratch_folder folder;
    const std::string path = folder / "veth.pcap";
    constexpr int sent = 5;
    program_run run(capture_in_namespace(
        {"-i", "vB", "-c", std::to_string(sent), "-w", path, "udp", "port", "40001"}));
    ASSERT_TRUE(run.wait_until_polling(10s));
    // Datagrams to another port go between them, and are left out.
    for (int i = 0; i < sent; ++i) {
        send_datagrams(40001, 1, 100);
        send_datagrams(40002, 1, 100);
    }
    const program_result result = run.wait_until_ended(10s);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto err = lines_after_listening(result.err, "vB");
    ASSERT_EQ(err.size(), 3u) << result.err;
    EXPECT_EQ(err[0], "5 packets captured");
    EXPECT_EQ(err[1], "5 packets received by driver");

    EXPECT_EQ(read_capture_file(path).size(), 5u);  // of DLT_EN10MB
    const program_result listed = run_program({"tcpdump", "-n", "-r", path});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(
        lines_of(listed.err).at(0),
        "reading from file " + path + ", link-type EN10MB (Ethernet), snapshot length 262144");
    const auto lines = lines_of(listed.out);
    ASSERT_EQ(lines.size(), 5u) << listed.out;
    const std::regex datagram(
        "[0-9:.]+ IP 10\\.9\\.0\\.1\\.[0-9]+ > 10\\.9\\.0\\.2\\.40001: UDP, length 100");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, datagram)) << line;
}

TEST_F(CaptureVethLinkTypes, TheListShowsBothTypesAndYChoosesAmongThem) {
    const program_result listed = run_program(capture_in_namespace({"-L", "-i", "vB"}));
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out,
              "Data link types for vB (use option -y to set):\n"
              "  EN10MB (Ethernet)\n"
              "  DLT 101 (filters and capture files not supported)\n");

    struct row {
        std::string type;
        std::string message;
    };
    const row refused[] = {
        {"LINUX_SLL2", "capture: LINUX_SLL2 is not one of the DLTs supported by this device\n"},
        // libpcap's names in any case; the message has its own.
        {"linux_sll", "capture: LINUX_SLL is not one of the DLTs supported by this device\n"},
        {"NO_SUCH_TYPE", "capture: invalid data link type NO_SUCH_TYPE\n"},
        {"101", "capture: invalid data link type 101\n"},
    };
    for (const row& r : refused) {
        SCOPED_TRACE(r.type);
        const program_result result =
            run_program(capture_in_namespace({"-i", "vB", "-c", "1", "-y", r.type}));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, r.message);
        EXPECT_EQ(result.out, "");
    }

    // -y en10mb is the choice capture makes by itself.
    program_run run(capture_in_namespace({"-i", "vB", "-c", "1", "-y", "en10mb", "udp"}));
    ASSERT_TRUE(run.wait_until_polling(10s));
    send_datagrams(40001, 1, 10);
    const program_result chosen = run.wait_until_ended(10s);
    EXPECT_EQ(chosen.exit_status, 0) << chosen.err;
    EXPECT_EQ(lines_after_listening(chosen.err, "vB").at(0), "1 packet captured");
}

// No expression, no filter: the read loop cuts every packet to the snapshot
// length and keeps the wire length.
TEST_F(CaptureVethLinkTypes, TheSnapshotLengthHoldsWithoutAFilter) {
    constexpr int sent = 4;
    program_run run(capture_in_namespace({"-i", "vB", "-s", "96", "-c", std::to_string(sent)}));
    ASSERT_TRUE(run.wait_until_polling(10s));
    send_datagrams(40001, sent, 1400);
    const program_result result = run.wait_until_ended(10s);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(lines_after_listening(result.err, "vB", 96).at(0), "4 packets captured");
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    for (const auto& line : lines) {
        EXPECT_EQ(line.substr(line.find(' ') + 1), "96/" + std::to_string(udp_headers + 1400));
    }
}

// -D lists every interface of the namespace: the names of ip link and the
// "any" device, in the order of tcpdump's list (up and running ones first,
// then "any", loopback after them), each with tcpdump's flags and
// description, without tcpdump's other pseudo-devices.
TEST_F(CaptureVethLinkTypes, TheAdaptersAreListedAsTcpdumpListsThem) {
    const program_result result = run_program(capture_in_namespace({"-D"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const program_result links = run_program({"ip", "-n", ns.name(), "-o", "link", "show"});
    std::vector<std::string> names;
    const std::regex link_line("[0-9]+: ([^:@]+)[:@].*");
    for (const auto& line : lines_of(links.out)) {
        std::smatch found;
        if (std::regex_match(line, found, link_line)) names.push_back(found[1]);
    }
    names.emplace_back("any");
    const program_result control = run_program({"ip", "netns", "exec", ns.name(), "tcpdump", "-D"});
    std::vector<std::string> expected;
    const std::regex device_line("[0-9]+\\.(([^ ]+).*)");
    for (const auto& line : lines_of(control.out)) {
        std::smatch found;
        if (!std::regex_match(line, found, device_line)) continue;
        if (std::find(names.begin(), names.end(), found[2]) == names.end()) continue;
        expected.push_back(std::to_string(expected.size() + 1) + "." + found[1].str());
    }
    EXPECT_EQ(expected.size(), names.size()) << control.out;
    EXPECT_EQ(lines_of(result.out), expected);
}

// A veth hands up frames for other addresses in either mode, and -p takes
// them as libpcap's non-promiscuous capture does.
TEST_F(CaptureVeth, ForeignFramesAreSeenInEitherModeOnAVeth) {
    struct row {
        std::vector<std::string> options;
        bool promiscuous;
    };
    const row rows[] = {{{"-i", "vB", "-c", "10"}, true}, {{"-i", "vB", "-c", "10", "-p"}, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.promiscuous ? "promiscuous" : "-p");
        program_run run(capture_in_namespace(r.options));
        ASSERT_TRUE(run.wait_until_polling(10s));
        send_pairs_until_ended(run);
        const program_result result = run.wait_until_ended(10s);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        int foreign = 0;
        int directed = 0;
        for (const auto& line : lines_of(result.out)) {
            const std::string lengths = line.substr(line.find(' ') + 1);
            if (lengths == "333/333") ++foreign;
            if (lengths == "444/444") ++directed;
        }
        EXPECT_EQ(foreign + directed, 10) << result.out;
        EXPECT_GE(foreign, 4) << result.out;
    }
}

// A tap interface of the test's own, in the test's network namespace. Its
// frames are the ones the test writes into it, which the kernel receives on
// the interface. Its link speed is set to 10 Mbit/s, which the slot table
// maps to DLT_EN10MB (veth reports 10 Gbit/s, which maps to a link type no
// capture file takes). Closing it deletes the interface.
class tap_interface {
  public:
    static constexpr const char* name = "dctap0";

    tap_interface() {
        fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return;
        ifreq request{};
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        request.ifr_flags = IFF_TAP | IFF_NO_PI;
        ethtool_cmd settings{};
        settings.cmd = ETHTOOL_GSET;
        ifreq speed_request{};
        std::strncpy(speed_request.ifr_name, name, IFNAMSIZ - 1);
        speed_request.ifr_data = reinterpret_cast<char*>(&settings);
        const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ready_ = ::ioctl(fd_, TUNSETIFF, &request) == 0 && control >= 0 &&
                 ::ioctl(control, SIOCETHTOOL, &speed_request) == 0;
        if (ready_) {
            settings.cmd = ETHTOOL_SSET;
            ethtool_cmd_speed_set(&settings, SPEED_10);
            ready_ = ::ioctl(control, SIOCETHTOOL, &speed_request) == 0 &&
                     run_command(std::string("sysctl -qw net.ipv6.conf.") + name +
                                 ".disable_ipv6=1") == 0 &&
                     run_command(std::string("ip link set ") + name + " up") == 0;
        }
        if (control >= 0) ::close(control);
    }
    ~tap_interface() { remove(); }
    tap_interface(const tap_interface&) = delete;
    tap_interface& operator=(const tap_interface&) = delete;

    bool ready() const { return ready_; }
    /// The kernel receives `frame` on the interface.
    bool receive(const std::vector<std::uint8_t>& frame) const {
        return ::write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    }
    /// Deletes the interface.
    void remove() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    bool ready_ = false;
};

// tcpdump reads the file to its end: every packet (one line each, beside the
// hex lines of unknown EtherTypes), no "truncated dump file".
void expect_tcpdump_reads(const std::string& path, std::size_t packets) {
    const program_result listed = run_program({"tcpdump", "-n", "-r", path});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(listed.err.find("truncated"), std::string::npos) << listed.err;
    std::size_t packet_lines = 0;
    for (const std::string& line : lines_of(listed.out)) packet_lines += line.rfind('\t', 0) != 0;
    EXPECT_EQ(packet_lines, packets) << listed.out;
}

TEST(CaptureLinkFlaps, AnInterfaceDeletedUnderTheCaptureEndsItWithTheFileKept) {
    if (!is_root()) GTEST_SKIP() << "needs root to make an interface";
    tap_interface tap;
    ASSERT_TRUE(tap.ready()) << "could not make the tap " << tap_interface::name;
    scratch_folder folder;
    const std::string path = folder / "cut.pcap";
    program_run run({capture_program, "-i", tap_interface::name, "--read-timeout", "100", "-w",
                     path, "ether", "proto", "0x88b5"});
    ASSERT_TRUE(run.wait_until_polling(10s));
    for (std::uint8_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(tap.receive(ethernet_frame(veth_namespace::mac_b, 100, i)));
    }
    // Time to take them from the driver before the interface goes.
    std::this_thread::sleep_for(500ms);
    tap.remove();
    const program_result result = run.wait_until_ended(10s);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    const auto err = lines_after_listening(result.err, tap_interface::name);
    ASSERT_GE(err.size(), 2u) << result.err;
    EXPECT_EQ(err[0], std::string("capture: ") + tap_interface::name +
                          ": pcap_read(): PacketReceivePacket failed (No such device)");
    EXPECT_EQ(err[1], "5 packets captured");
    // The driver's counters, when it still gives them.
    EXPECT_TRUE(err.size() == 2 || err.size() == 4) << result.err;
    EXPECT_EQ(read_capture_file(path).size(), 5u);
    expect_tcpdump_reads(path, 5);
}

// The test's own loopback interface goes down and comes up again under the
// capture, as tcpdump survives it.
TEST(CaptureLinkFlaps, AnInterfaceThatGoesDownAndUpIsSurvived) {
    if (!is_root()) GTEST_SKIP() << "needs root to take lo down";
    udp_pair ports;
    scratch_folder folder;
    const std::string path = folder / "flap.pcap";
    program_run run({capture_program, "-i", "lo", "--read-timeout", "100", "-w", path, "udp",
                     "port", std::to_string(ports.port())});
    ASSERT_TRUE(run.wait_until_polling(10s));
    const auto send = [&](std::uint32_t first) {
        for (std::uint32_t i = first; i < first + 2; ++i) {
            ASSERT_TRUE(ports.send(numbered_payload(i, 50)));
        }
        ports.drain();
        std::this_thread::sleep_for(300ms);
    };
    send(0);
    ASSERT_EQ(run_command("ip link set lo down"), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(run_command("ip link set lo up"), 0);
    send(2);
    run.send_signal(SIGINT);
    const program_result result = run.wait_until_ended(10s);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(lines_after_listening(result.err, "lo").at(0), "4 packets captured") << result.err;
    EXPECT_EQ(read_capture_file(path).size(), 4u);
    expect_tcpdump_reads(path, 4);
}

// The veth pair goes (its other end deleted) under a capture of vB's traffic
// into a file: one line naming vB, the counters, the datagrams kept.
TEST_F(CaptureVethLinkTypes, AVethDeletedUnderTheCaptureEndsItWithTheFileKept) {
    scratch_folder folder;
    const std::string path = folder / "veth-gone.pcap";
    program_run run(capture_in_namespace(
        {"-i", "vB", "--read-timeout", "100", "-w", path, "udp", "port", "40001"}));
    ASSERT_TRUE(run.wait_until_polling(10s));
    send_datagrams(40001, 3, 100);
    // Time to take them from the driver before the pair goes.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(run_command("ip -n " + ns.name() + " link del vA"), 0);
    const program_result result = run.wait_until_ended(10s);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    const auto err = lines_after_listening(result.err, "vB");
    ASSERT_GE(err.size(), 2u) << result.err;
    EXPECT_EQ(err[0], "capture: vB: pcap_read(): PacketReceivePacket failed (No such device)");
    EXPECT_EQ(err[1], "3 packets captured");
    EXPECT_TRUE(err.size() == 2 || err.size() == 4) << result.err;
    EXPECT_EQ(read_capture_file(path).size(), 3u);
    expect_tcpdump_reads(path, 3);
}

}  // namespace
}  // namespace drivercap::testing
