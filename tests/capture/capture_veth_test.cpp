// The capture program on a veth pair in a network namespace of the test's
// own: promiscuous and directed reception, and an interface that goes down
// while a file is written.
#include <gtest/gtest.h>

#include <thread>

#include "tests/capture/capture_fixture.h"
#include "tests/capture/program_run.h"
#include "tests/linux_driver/traffic.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;

class CaptureVeth : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root to make a network namespace";
        ASSERT_TRUE(ns.ready()) << "could not make the namespace " << ns.name();
    }

    std::vector<std::string> capture_in_namespace(std::vector<std::string> options) {
        std::vector<std::string> argv = {"ip", "netns", "exec", ns.name(), capture_program};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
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

TEST_F(CaptureVeth, ForeignFramesAreSeenInPromiscuousModeOnly) {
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
        if (r.promiscuous) {
            EXPECT_GE(foreign, 4) << result.out;
        } else {
            EXPECT_EQ(foreign, 0) << result.out;
        }
    }
}

// A read that fails after the file was begun: the namespace's own loopback
// interface (the one kind here whose link type a capture file takes) goes
// down under the capture.
TEST_F(CaptureVeth, AnInterfaceThatGoesDownEndsTheCaptureWithNoFileLeft) {
    scratch_folder folder;
    ASSERT_EQ(run_command("ip -n " + ns.name() + " link set lo up"), 0);
    program_run run(capture_in_namespace({"-i", "lo", "-t", "100", "-w", folder / "cut.pcap"}));
    ASSERT_TRUE(run.wait_until_polling(10s));
    EXPECT_EQ(folder.names().size(), 1u) << "the file is written under another name";
    ASSERT_EQ(run_command("ip -n " + ns.name() + " link set lo down"), 0);
    const program_result result = run.wait_until_ended(10s);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "capture: pcap_read(): PacketReceivePacket failed\n");
    EXPECT_TRUE(folder.names().empty()) << "a partial capture file was left behind";
}

}  // namespace
}  // namespace drivercap::testing
