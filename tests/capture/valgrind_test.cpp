// lookup and capture under valgrind: no memory error and no leak.
#include <gtest/gtest.h>

#include <thread>

#include "tests/capture/capture_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> valgrind = {"valgrind",
                                           "-q",
                                           "--error-exitcode=99",
                                           "--leak-check=full",
                                           "--errors-for-leak-kinds=definite,indirect,possible",
                                           "--track-fds=no"};

class UnderValgrind : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef DRIVERCAP_SANITIZED
        GTEST_SKIP() << "valgrind cannot run programs built with the sanitizers";
#endif
        if (run_program({"valgrind", "--version"}).exit_status != 0) {
            GTEST_SKIP() << "valgrind is not installed";
        }
    }

    static std::vector<std::string> under_valgrind(std::vector<std::string> argv) {
        std::vector<std::string> all = valgrind;
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }
};

TEST_F(UnderValgrind, Lookup) {
    const program_result result = run_program(under_valgrind({LOOKUP_PROGRAM}), 60s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(lines_of(result.out).size(), 2u) << result.out;
}

TEST_F(UnderValgrind, CaptureOfDatagrams) {
    if (!is_root()) GTEST_SKIP() << "needs root (CAP_NET_RAW) to capture";
    udp_pair ports;
    scratch_folder folder;
    program_run run(under_valgrind({capture_program, "-i", "lo", "-c", "3", "-w", folder / "v.pcap",
                                    "udp", "port", std::to_string(ports.port())}));
    // Sent until the capture has its three, whenever valgrind got it going.
    for (std::uint32_t i = 0; i < 1200 && !run.has_ended(); ++i) {
        ports.send(numbered_payload(i, 100));
        std::this_thread::sleep_for(50ms);
    }
    const program_result result = run.wait_until_ended(60s);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const auto err = lines_after_listening(result.err, "lo");
    ASSERT_EQ(err.size(), 3u) << result.err;
    EXPECT_EQ(err[0], "3 packets captured");
    EXPECT_EQ(read_capture_file(folder / "v.pcap").size(), 3u);
}

TEST_F(UnderValgrind, CaptureEndedBySignal) {
    if (!is_root()) GTEST_SKIP() << "needs root (CAP_NET_RAW) to capture";
    program_run run(
        under_valgrind({capture_program, "-i", "lo", "--read-timeout", "100", "udp", "port", "9"}));
    ASSERT_TRUE(run.wait_until_polling(60s));
    run.send_signal(SIGINT);
    const program_result result = run.wait_until_ended(60s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(lines_after_listening(result.err, "lo").size(), 3u) << result.err;
}

}  // namespace
}  // namespace drivercap::testing
