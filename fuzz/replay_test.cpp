// Replays a fuzz target's seed corpus and every input it ever failed on, so
// that a plain build (g++, with or without the sanitizers) keeps them passing.
// Each file is one test; the fuzz entry aborts on a broken invariant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// Every file of the seed folder and of the regression folder, in order.
std::vector<fs::path> replay_files() {
    std::vector<fs::path> files;
    for (const fs::path dir : {DRIVERCAP_REPLAY_SEEDS, DRIVERCAP_REPLAY_REGRESSIONS}) {
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string test_name(const testing::TestParamInfo<fs::path>& info) {
    std::string name = info.param.parent_path().parent_path().filename().string() + "_" +
                       info.param.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class Replay : public testing::TestWithParam<fs::path> {};

TEST_P(Replay, InputKeepsEveryInvariant) {
    std::ifstream in(GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam();
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Replay, testing::ValuesIn(replay_files()), test_name);

}  // namespace
