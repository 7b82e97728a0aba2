// The capture file alone, on a handle with no source: how it is opened, what
// a refused open leaves, and the count of packets that reached it whole.
#include "apps/capture/capture_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/capture/capture_fixture.h"
#include "tests/support/program_run.h"

namespace drivercap::capture_app {
namespace {

using testing::scratch_folder;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct handle_owner {
    explicit handle_owner(int link_type) : handle(pcap_open_dead(link_type, 65535)) {}
    ~handle_owner() { pcap_close(handle); }
    pcap_t* handle;
};

// Writes `count` packets of 60 bytes.
void write_packets(capture_file& file, int count) {
    const std::vector<unsigned char> data(60, 0xab);
    for (int i = 0; i < count; ++i) {
        const pcap_pkthdr header{{1700000000u + static_cast<std::uint32_t>(i), 0}, 60, 60};
        capture_file::write_packet(reinterpret_cast<unsigned char*>(&file), &header, data.data());
    }
}

class CaptureFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        ::umask(022);
    }
    scratch_folder folder;
    handle_owner ethernet{DLT_EN10MB};
    std::string error;
};

TEST_F(CaptureFile, ANewFileGetsTheUsualModeAndAnOldOneKeepsItsOwn) {
    const std::string fresh = folder / "new.pcap";
    const std::string old = folder / "old.pcap";
    std::ofstream(old, std::ios::binary) << std::string(5000, 'o');
    ASSERT_EQ(::chmod(old.c_str(), 0600), 0);
    for (const std::string& path : {fresh, old}) {
        SCOPED_TRACE(path);
        capture_file file;
        ASSERT_TRUE(file.open(ethernet.handle, path, error)) << error;
        write_packets(file, 4);
        ASSERT_TRUE(file.finish(false, error)) << error;
        EXPECT_EQ(file.packets_written(), 4);
        EXPECT_EQ(read_text(path).size(), 24u + 4 * (16 + 60)) << "the old content is gone";
        EXPECT_EQ(testing::read_capture_file(path).size(), 4u);
    }
    EXPECT_EQ(mode_of(fresh), 0644u);
    EXPECT_EQ(mode_of(old), 0600u);
}

TEST_F(CaptureFile, ARefusedLinkTypeLeavesNoNewFileAndAnOldOneAsItWas) {
    handle_owner wan{101};
    const std::string fresh = folder / "new.pcap";
    const std::string old = folder / "old.pcap";
    std::ofstream(old, std::ios::binary) << "older capture";
    for (const std::string& path : {fresh, old}) {
        capture_file file;
        EXPECT_FALSE(file.open(wan.handle, path, error));
        EXPECT_EQ(error, path + ": link-layer type 101 isn't supported in savefiles");
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"old.pcap"});
    EXPECT_EQ(read_text(old), "older capture");
}

TEST_F(CaptureFile, AMissingFolderIsReportedWithThePath) {
    capture_file file;
    EXPECT_FALSE(file.open(ethernet.handle, "/nonexistent-dc-folder/out.pcap", error));
    EXPECT_EQ(error, "/nonexistent-dc-folder/out.pcap: No such file or directory");
}

TEST_F(CaptureFile, AFullDeviceIsReportedWithNoPacketWritten) {
    capture_file file;
    ASSERT_TRUE(file.open(ethernet.handle, "/dev/full", error)) << error;
    write_packets(file, 3);
    EXPECT_FALSE(file.failed()) << "the buffer holds them";
    EXPECT_FALSE(file.finish(false, error));
    EXPECT_TRUE(file.failed());
    EXPECT_EQ(error, "/dev/full: No space left on device");
    EXPECT_EQ(file.packets_written(), 0);
}

// A capture that failed before its first packet leaves no file it made; a
// file that was there stays, rewritten (tcpdump truncates it at the open).
TEST_F(CaptureFile, AFailedRunWithoutPacketsRemovesOnlyAFileItMade) {
    const std::string fresh = folder / "new.pcap";
    const std::string old = folder / "old.pcap";
    std::ofstream(old, std::ios::binary) << "older capture";
    for (const std::string& path : {fresh, old}) {
        capture_file file;
        ASSERT_TRUE(file.open(ethernet.handle, path, error)) << error;
        EXPECT_TRUE(file.finish(true, error));
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"old.pcap"});
    EXPECT_EQ(testing::read_capture_file(old).size(), 0u);

    capture_file kept;
    ASSERT_TRUE(kept.open(ethernet.handle, fresh, error)) << error;
    write_packets(kept, 1);
    EXPECT_TRUE(kept.finish(true, error));
    EXPECT_EQ(testing::read_capture_file(fresh).size(), 1u) << "a captured packet is kept";
}

// More than the buffer holds: records reach the file during the capture,
// and every one is counted once it is there.
TEST_F(CaptureFile, PacketsBeyondTheBufferReachTheFileWhole) {
    const std::string path = folder / "big.pcap";
    capture_file file;
    ASSERT_TRUE(file.open(ethernet.handle, path, error)) << error;
    const int count = static_cast<int>(capture_file::buffer_size / (16 + 60)) + 10;
    write_packets(file, count);
    EXPECT_GT(file.packets_written(), 0);
    EXPECT_LT(file.packets_written(), count);
    ASSERT_TRUE(file.finish(false, error)) << error;
    EXPECT_EQ(file.packets_written(), count);
    EXPECT_EQ(testing::read_capture_file(path).size(), static_cast<std::size_t>(count));
}

}  // namespace
}  // namespace drivercap::capture_app
