// The capture program's -w FILE as tcpdump writes it: write errors on a full
// device and a full filesystem (a small tmpfs in a mount namespace of the
// test's own), and files and folders that an unprivileged user with
// CAP_NET_RAW may or may not write.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/capture/capture_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/traffic.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t payload = 1400;
constexpr std::size_t record = 16 + udp_headers + payload;  // in the file

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// tcpdump reads the file to its end: every packet, no "truncated dump file".
void expect_tcpdump_reads(const std::string& path, std::size_t packets) {
    const program_result listed = run_program({"tcpdump", "-n", "-r", path});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(listed.err.find("truncated"), std::string::npos) << listed.err;
    EXPECT_EQ(lines_of(listed.out).size(), packets) << listed.out;
}

class CaptureFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root (CAP_NET_RAW) to capture";
        ASSERT_FALSE(folder.path().empty());
        ASSERT_NE(ports.port(), 0);
    }

    // Runs `prefix` capture -i lo -c COUNT -w PATH for datagrams to the
    // test's port, sends `count` of them once it waits, and returns the end.
    program_result capture_to(const std::string& path, int count,
                              const std::vector<std::string>& prefix = {},
                              const std::string& program = capture_program) {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {program, "-i", "lo", "-c", std::to_string(count), "-w", path,
                                 "udp", "port", std::to_string(ports.port())});
        program_run run(argv);
        if (run.wait_until_polling(10s)) {
            for (int i = 0; i < count; ++i) {
                EXPECT_TRUE(ports.send(numbered_payload(static_cast<std::uint32_t>(i), payload)));
            }
            ports.drain();
        }
        return run.wait_until_ended(10s);
    }

    scratch_folder folder;
    udp_pair ports;
};

TEST_F(CaptureFiles, AWriteErrorIsReportedAndTheFileKeepsEveryWholePacket) {
    // A mount namespace of the test's own: the tmpfs goes with the process.
    ASSERT_TRUE(enter_own_mount_namespace());
    const std::string small = folder / "small";
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    constexpr std::size_t size = 64 * 1024;
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k"), 0);

    struct row {
        const char* name;
        std::string path;
        int sent;
        std::size_t whole;  // packets the file keeps
        bool file_left;
    };
    const std::string full_name = small + "/full.pcap";
    const row rows[] = {
        {"/dev/full", "/dev/full", 3, 0, true},
        {"a filesystem that fills up", small + "/cut.pcap", 100, (size - 24) / record, true},
        // Its first write fails: the file this run made holds no packet.
        {"a filesystem full from the start", full_name, 3, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.path == full_name) {
            // Whatever room the last row left is taken.
            std::ofstream(small + "/filler", std::ios::binary) << std::string(size, 'x');
        }
        const program_result result = capture_to(r.path, r.sent);
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(result.exit_status, 1);
        const auto err = lines_after_listening(result.err, "lo");
        ASSERT_EQ(err.size(), 4u) << result.err;
        EXPECT_EQ(err[0], "capture: " + r.path + ": No space left on device");
        EXPECT_EQ(err[1], std::to_string(r.whole) + " packets captured");
        EXPECT_EQ(leading_number(err[2]), r.sent) << "received by driver";
        if (r.path == "/dev/full") continue;
        struct stat info {};
        ASSERT_EQ(::stat(r.path.c_str(), &info) == 0, r.file_left);
        if (!r.file_left) continue;
        EXPECT_EQ(static_cast<std::size_t>(info.st_size), 24 + r.whole * record);
        expect_tcpdump_reads(r.path, r.whole);
        EXPECT_EQ(read_capture_file(r.path).size(), r.whole);
    }
    ::umount2(small.c_str(), MNT_DETACH);
}

// As nobody with CAP_NET_RAW and nothing else: the file is opened by its own
// name, so its rights and its folder's are the ones that count.
TEST_F(CaptureFiles, FileAndFolderRightsAreHonouredAsTcpdumpHonoursThem) {
    const std::vector<std::string> as_nobody = {
        "setpriv",        "--reuid=nobody",      "--regid=nogroup",
        "--clear-groups", "--inh-caps=+net_raw", "--ambient-caps=+net_raw"};
    // A copy nobody can reach: the build tree may lie under a folder only
    // its owner can enter.
    const std::string program = folder.copy_for_everyone(capture_program, "capture");
    ASSERT_FALSE(program.empty()) << "cannot copy " << capture_program;
    std::vector<std::string> probe = as_nobody;
    probe.insert(probe.end(), {"test", "-x", program});
    if (run_program(probe).exit_status != 0) {
        GTEST_SKIP() << "setpriv cannot give nobody CAP_NET_RAW, or nobody cannot run " << program;
    }
    // "open" is nobody's; "locked" is root's, read-only to nobody, and holds
    // one file of nobody's.
    const std::string open = folder / "open";
    const std::string locked = folder / "locked";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    ASSERT_EQ(::chown(open.c_str(), nobody, nogroup), 0);
    ::umask(022);  // the mode a new file gets
    const auto make_file = [&](const std::string& path, mode_t mode) {
        std::ofstream(path, std::ios::binary) << "older capture";
        EXPECT_EQ(::chown(path.c_str(), nobody, nogroup), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    };
    make_file(open + "/read-only.pcap", 0444);
    make_file(open + "/private.pcap", 0600);
    make_file(locked + "/writable.pcap", 0644);

    struct row {
        const char* name;
        std::string path;
        std::string error;  // empty: written
        mode_t mode;        // of the file afterwards
    };
    const row rows[] = {
        {"an existing read-only file", open + "/read-only.pcap", "Permission denied", 0444},
        {"an existing private file keeps its mode", open + "/private.pcap", "", 0600},
        {"a name of 250 characters", open + "/" + std::string(245, 'n') + ".pcap", "", 0644},
        {"a writable file in a read-only folder", locked + "/writable.pcap", "", 0644},
        {"a new file in a read-only folder", locked + "/new.pcap", "Permission denied", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const program_result result = capture_to(r.path, 2, as_nobody, program);
        ASSERT_TRUE(result.ended);
        struct stat info {};
        const bool exists = ::stat(r.path.c_str(), &info) == 0;
        if (!r.error.empty()) {
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.err, "capture: " + r.path + ": " + r.error + "\n");
            if (r.mode == 0) {
                EXPECT_FALSE(exists);
            } else {
                EXPECT_EQ(read_text(r.path), "older capture") << "a refused file was changed";
            }
            continue;
        }
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(lines_after_listening(result.err, "lo").at(0), "2 packets captured")
            << result.err;
        ASSERT_TRUE(exists);
        EXPECT_EQ(info.st_mode & 07777, r.mode);
        EXPECT_EQ(info.st_uid, nobody);
        expect_tcpdump_reads(r.path, 2);
    }
}

}  // namespace
}  // namespace drivercap::testing
