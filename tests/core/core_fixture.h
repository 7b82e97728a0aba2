// The fixture of the libpcap bridge's tests: the live half's (a fresh fake
// driver and slot table, handles released through pcap_close) with a scratch
// folder for capture files, capture-file handles, and tcpdump to read them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/core.h"
#include "tests/core/live/live_core_fixture.h"
#include "tests/support/scratch_folder.h"

namespace drivercap::testing {

class CoreFileTest : public CoreTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty()) << "no scratch folder";
        CoreTest::SetUp();
    }

    /// A capture file read through pcap_open_offline, released by TearDown.
    pcap_t* open_file(const std::string& path) {
        char error_text[PCAP_ERRBUF_SIZE] = {};
        pcap_t* handle = pcap_open_offline(path.c_str(), error_text);
        EXPECT_NE(handle, nullptr) << error_text;
        return keep(handle);
    }

    /// A path in the test's scratch folder.
    std::string path(const char* name) const { return folder_ / name; }

  private:
    // Made before any member of a derived fixture can ask for a path in it.
    scratch_folder folder_;
};

/// The lines `tcpdump -nr FILE` prints for a capture file, with an optional
/// filter expression; skips the test when tcpdump is missing.
inline std::vector<std::string> tcpdump_lines(const std::string& file,
                                              const std::string& expression = "") {
    std::vector<std::string> lines;
    const std::string command = "tcpdump -nr '" + file + "' " + expression + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return lines;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) lines.emplace_back(line);
    ::pclose(pipe);
    return lines;
}

inline bool tcpdump_installed() { return std::system("command -v tcpdump >/dev/null 2>&1") == 0; }

/// `tcpdump -nr FILE 2>/dev/null | wc -l`, as a shell would count the lines.
inline int tcpdump_count(const std::string& file) {
    const std::string command = "tcpdump -nr '" + file + "' 2>/dev/null | wc -l";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    int count = -1;
    if (std::fscanf(pipe, "%d", &count) != 1) count = -1;
    ::pclose(pipe);
    return count;
}

}  // namespace drivercap::testing
