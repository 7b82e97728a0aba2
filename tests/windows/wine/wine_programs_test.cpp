// The Windows build's gtest programs under wine: the prefix runs our
// programs, the backend's own tests and the core's live-half tests pass
// against the fake inside the system's PACKET.DLL, and the loader takes the system's version and
// only the system directory's library.
#include <gtest/gtest.h>

#include "tests/windows/wine/wine_run.h"

namespace drivercap::testing::wine {
namespace {

TEST(WinePrefix, IsMadeAndRunsOurPrograms) {
    ASSERT_TRUE(script({"prefix"}));
    // wine must run a program of ours, not merely make the prefix.
    const work_folder work("prefix");
    expect_gtest_passes(work, setting("DRIVERCAP_LOADER_TESTS"), {"--gtest_list_tests"});
}

TEST(WineBackend, TheBackendsTestsPassAcrossTheDllBoundary) {
    ASSERT_TRUE(have_prefix());
    ASSERT_TRUE(set_family("win10"));
    ASSERT_TRUE(install_library("fake"));
    const work_folder work("backend");
    expect_gtest_passes(work, setting("DRIVERCAP_BACKEND_TESTS"));
}

TEST(WineCore, TheCoresLiveHalfTestsPassAcrossTheDllBoundary) {
    ASSERT_TRUE(have_prefix());
    ASSERT_TRUE(set_family("win10"));
    ASSERT_TRUE(install_library("fake"));
    const work_folder work("core");
    expect_gtest_passes(work, setting("DRIVERCAP_CORE_TESTS"));
}

class WineLoader : public ::testing::TestWithParam<const char*> {};

// With copies planted in the program's folder, the current folder and on
// PATH, the one library loaded is the system directory's.
TEST_P(WineLoader, TheVersionIsTheSystemsAndTheLibraryTheSystemDirectorys) {
    const std::string family = GetParam();
    ASSERT_TRUE(have_prefix());
    ASSERT_TRUE(set_family(family));
    ASSERT_TRUE(install_library("fake"));
    const work_folder work("loader-" + family, true);
    expect_gtest_passes(
        work, setting("DRIVERCAP_LOADER_TESTS"), {"--gtest_filter=SystemVersion.*:SystemLibrary.*"},
        {std::string("DRIVERCAP_EXPECT_FAMILY=") + (family == "win98" ? "9x" : "nt")});
}

// A case of each family is named after it.
std::string family_name(const ::testing::TestParamInfo<const char*>& family) {
    return family.param;
}

INSTANTIATE_TEST_SUITE_P(Family, WineLoader, ::testing::Values("win98", "win10"), family_name);

class WineSend : public ::testing::TestWithParam<const char*> {};

// In each family, the backend's and the core's sends reach the fake inside
// the system's PACKET.DLL, which records the frames and scripts refusals.
TEST_P(WineSend, BothCallsSendThroughTheSystemsLibrary) {
    const std::string family = GetParam();
    ASSERT_TRUE(have_prefix());
    ASSERT_TRUE(set_family(family));
    ASSERT_TRUE(install_library("fake"));
    const work_folder work("send-" + family);
    for (const auto& [program, suite] : {std::pair{"DRIVERCAP_BACKEND_TESTS", "Send"},
                                         std::pair{"DRIVERCAP_CORE_TESTS", "CoreSend"}}) {
        SCOPED_TRACE(suite);
        const program_result result =
            run(work, setting(program), {std::string("--gtest_filter=") + suite + ".*"});
        EXPECT_TRUE(result.ended) << "killed after its time";
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        // The filter chose the send tests, and none was skipped.
        EXPECT_NE(result.out.find(std::string("[       OK ] ") + suite + "."), std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("[  SKIPPED ]"), std::string::npos) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Family, WineSend, ::testing::Values("win98", "win10"), family_name);

TEST(WineLoaderWithoutReadEvent, TheLibraryIsUsedAndOnlyTheWakeRefuses) {
    ASSERT_TRUE(have_prefix());
    ASSERT_TRUE(set_family("win10"));
    ASSERT_TRUE(install_library("planted"));
    const work_folder work("without-read-event");
    expect_gtest_passes(work, setting("DRIVERCAP_LOADER_TESTS"),
                        {"--gtest_filter=LibraryWithoutReadEvent.*"});
}

TEST(WineLoaderNoLibrary, EveryOperationRefusesWithNoneOrAnIncompleteOne) {
    ASSERT_TRUE(have_prefix());
    ASSERT_TRUE(set_family("win10"));
    const work_folder work("no-library", true);
    for (const char* library : {"none", "incomplete"}) {
        SCOPED_TRACE(std::string("system directory: ") + library);
        ASSERT_TRUE(install_library(library));
        expect_gtest_passes(work, setting("DRIVERCAP_LOADER_TESTS"),
                            {"--gtest_filter=NoUsableLibrary.*"});
    }
}

}  // namespace
}  // namespace drivercap::testing::wine
