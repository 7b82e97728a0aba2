// capture and lookup started with descriptor 0, 1 or 2 closed: each opens
// /dev/null there before anything else, so no socket can take the
// descriptor and no text of theirs leaves as a frame. A sniffer on the test's
// own loopback interface watches every frame. Both programs are here because
// this suite runs in a network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/capture/capture_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;

// Every frame on lo, both ways, from its making to its end.
class lo_sniffer {
  public:
    lo_sniffer() {
        fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_ALL);
        where.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~lo_sniffer() {
        if (fd_ >= 0) ::close(fd_);
    }
    lo_sniffer(const lo_sniffer&) = delete;
    lo_sniffer& operator=(const lo_sniffer&) = delete;
    bool ready() const { return fd_ >= 0; }

    std::vector<std::string> frames() const {
        std::vector<std::string> seen;
        char frame[65536];
        for (ssize_t n; (n = ::recv(fd_, frame, sizeof frame, 0)) >= 0;) {
            seen.emplace_back(frame, static_cast<std::size_t>(n));
        }
        return seen;
    }

  private:
    int fd_ = -1;
};

// Pieces of what the programs write: counter lines, a packet line of the
// datagrams sent here, a capture file's magic number, lookup's lines.
constexpr std::size_t payload_size = 77;
const std::vector<std::string> program_text = {
    "packets captured", "received by driver", " 119/119\n", std::string("\xd4\xc3\xb2\xa1", 4),
    "lookupdev()",      "lookupnet()"};

void expect_no_text_on_the_wire(const lo_sniffer& sniffer) {
    for (const std::string& frame : sniffer.frames()) {
        for (const std::string& text : program_text) {
            EXPECT_EQ(frame.find(text), std::string::npos)
                << "a frame on lo carries \"" << text << "\": " << frame;
        }
    }
}

std::string descriptor_target(pid_t pid, int fd) {
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
}

TEST(ClosedStreams, CaptureOpensNullDevicesSoNoTextBecomesTraffic) {
    if (!is_root()) GTEST_SKIP() << "needs root (CAP_NET_RAW) to capture and sniff";
    udp_pair ports;
    struct row {
        int closed;
        std::vector<std::string> output;  // -w - or nothing (lines)
    };
    const row rows[] = {{1, {}}, {1, {"-w", "-"}}, {2, {}}, {0, {}}};
    for (const row& r : rows) {
        SCOPED_TRACE("descriptor " + std::to_string(r.closed) +
                     (r.output.empty() ? ", lines" : ", -w -"));
        lo_sniffer sniffer;
        ASSERT_TRUE(sniffer.ready());
        std::vector<std::string> argv = {capture_program, "-i", "lo", "-c", "3"};
        argv.insert(argv.end(), r.output.begin(), r.output.end());
        argv.insert(argv.end(), {"udp", "port", std::to_string(ports.port())});
        launch how;
        how.closed_descriptor = r.closed;
        program_run run(argv, how);
        ASSERT_TRUE(run.wait_until_polling(10s));
        EXPECT_EQ(descriptor_target(run.pid(), r.closed), "/dev/null");
        for (std::uint32_t i = 0; i < 3; ++i)
            ASSERT_TRUE(ports.send(numbered_payload(i, payload_size)));
        ports.drain();
        const program_result result = run.wait_until_ended(10s);
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        if (r.closed != 2) {
            EXPECT_EQ(lines_after_listening(result.err, "lo").size(), 3u) << result.err;
        }
        if (r.closed != 1 && r.output.empty()) {
            EXPECT_EQ(lines_of(result.out).size(), 3u) << result.out;
        }
        expect_no_text_on_the_wire(sniffer);
    }
}

TEST(ClosedStreams, LookupOpensNullDevicesSoNoTextBecomesTraffic) {
    if (!is_root()) GTEST_SKIP() << "needs root (CAP_NET_RAW) to sniff";
    for (const int closed : {1, 2, 0}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed));
        lo_sniffer sniffer;
        ASSERT_TRUE(sniffer.ready());
        launch how;
        how.closed_descriptor = closed;
        program_run run({LOOKUP_PROGRAM}, how);
        const program_result result = run.wait_until_ended(20s);
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(result.exit_status, 0);
        if (closed != 1) {
            EXPECT_EQ(lines_of(result.out).size(), 2u) << result.out;
        }
        expect_no_text_on_the_wire(sniffer);
    }
}

}  // namespace
}  // namespace drivercap::testing
