// The seed writer (make_seeds.py) states the capture record's layout in
// Python; this test holds it to packet_driver/capture_record.h and to the
// record builder, so that a change of the header shows in the seeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "backend/live_capture.h"
#include "packet_driver/capture_record.h"
#include "packet_driver/capture_record_testing.h"

namespace drivercap {
namespace {

std::map<std::string, std::string> seed_writer_layout() {
    std::map<std::string, std::string> layout;
    const std::string command = "python3 '" DRIVERCAP_SEED_WRITER "' --layout 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return layout;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const auto space = text.find(' ');
        if (space != std::string::npos) layout[text.substr(0, space)] = text.substr(space + 1);
    }
    ::pclose(pipe);
    return layout;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

TEST(SeedLayout, TheSeedWriterLaysRecordsOutAsTheHeaderSays) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const auto layout = seed_writer_layout();
    ASSERT_FALSE(layout.empty()) << "make_seeds.py --layout printed nothing";
    EXPECT_EQ(layout.at("header_size"), std::to_string(capture_record_header_size));
    EXPECT_EQ(layout.at("aligned_header_length"), std::to_string(aligned_record_header_length));
    EXPECT_EQ(layout.at("alignment"), std::to_string(capture_record_alignment));
    EXPECT_EQ(layout.at("user_buffer_size"), std::to_string(user_buffer_size));

    // The writer's record(61, wire=1000, seconds=7, micros=8): data bytes
    // 7 * i, zero padding.
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 61; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
    testing::record_block block;
    block.add({7, 8, 61, 1000}, data);
    EXPECT_EQ(layout.at("record"), hex(block.bytes()));
}

}  // namespace
}  // namespace drivercap
