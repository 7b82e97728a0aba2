// Where capture writes: a regular file appears whole or not at all.
#include "apps/capture/capture_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/capture/program_run.h"

namespace drivercap::capture_app {
namespace {

using testing::scratch_folder;

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CaptureFile, ARegularFileTakesItsNameOnlyWhenCommitted) {
    scratch_folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder / "out.pcap";
    std::string error;
    {
        capture_file file;
        ASSERT_TRUE(file.prepare(path, error)) << error;
        EXPECT_NE(file.write_path(), path);
        EXPECT_EQ(file.write_path().rfind(folder.path() + "/.out.pcap.", 0), 0u)
            << "written beside the file: " << file.write_path();
        write_text(file.write_path(), "whole");
        EXPECT_EQ(folder.names().size(), 1u);
        ASSERT_TRUE(file.commit(error)) << error;
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.pcap"});
    EXPECT_EQ(read_text(path), "whole");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & 0044, 0u) << "not left private as mkstemp makes it";
}

TEST(CaptureFile, AFailedRunLeavesNoFileAndKeepsAnOlderOne) {
    scratch_folder folder;
    const std::string path = folder / "old.pcap";
    write_text(path, "older capture");
    std::string error;
    {
        capture_file file;
        ASSERT_TRUE(file.prepare(path, error)) << error;
        write_text(file.write_path(), "half");
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"old.pcap"});
    EXPECT_EQ(read_text(path), "older capture");
}

TEST(CaptureFile, DevicesAndStandardOutputAreWrittenDirectly) {
    std::string error;
    for (const char* path : {"/dev/null", "-"}) {
        capture_file file;
        ASSERT_TRUE(file.prepare(path, error)) << error;
        EXPECT_EQ(file.write_path(), path);
        EXPECT_TRUE(file.commit(error));
    }
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/null must stay a device";
}

TEST(CaptureFile, AFolderThatTakesNoFileIsReportedWithThePath) {
    capture_file file;
    std::string error;
    EXPECT_FALSE(file.prepare("/nonexistent-dc-folder/out.pcap", error));
    EXPECT_EQ(error, "/nonexistent-dc-folder/out.pcap: No such file or directory");
}

}  // namespace
}  // namespace drivercap::capture_app
