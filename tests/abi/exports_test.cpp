// The library's dynamic symbols are libpcap's: every name the installed
// libpcap.so.0.8 exports and no other, unversioned, and no libpcap among the
// libraries it needs (it loads that one itself, beside it). drivercap-run's
// own answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace drivercap::testing {
namespace {

// The defined dynamic symbols of `library` named pcap_* or bpf_*, each with
// its version field ("Base" when it has none).
std::set<std::string> exported(const std::string& library) {
    const program_result listed = run_program({"objdump", "-T", library});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    // "0000000000004b60 g    DF .text  00000000000000ab  Base        pcap_loop"
    const std::regex line("^[0-9a-f]+ g +D[FO] +\\S+\\s+[0-9a-f]+\\s+(\\S+)\\s+((pcap|bpf)_\\w+)$");
    std::set<std::string> names;
    for (const std::string& text : lines_of(listed.out)) {
        std::smatch match;
        if (std::regex_match(text, match, line))
            names.insert(match[2].str() + " " + match[1].str());
    }
    return names;
}

TEST(AbiLibrary, ExportsExactlyLibpcapsNamesUnversioned) {
    const std::set<std::string> theirs = exported(REAL_LIBPCAP);
    ASSERT_GE(theirs.size(), 95u);  // 90 pcap_* functions, pcap_version, 4 bpf_*
    EXPECT_EQ(exported(ABI_LIBRARY), theirs);
}

TEST(AbiLibrary, NeedsNoLibpcap) {
    const program_result dynamic = run_program({"readelf", "-d", ABI_LIBRARY});
    ASSERT_EQ(dynamic.exit_status, 0) << dynamic.err;
    EXPECT_EQ(dynamic.out.find("libpcap"), std::string::npos) << dynamic.out;
    EXPECT_NE(dynamic.out.find("Library soname: [libdrivercap-pcap.so]"), std::string::npos);
}

}  // namespace
}  // namespace drivercap::testing

namespace drivercap::testing {
namespace {

struct run_case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> environment = {};  // the caller's, beside the test's
};

void PrintTo(const run_case& c, std::ostream* out) { *out << c.name; }

class DrivercapRun : public ::testing::TestWithParam<run_case> {};

// drivercap-run's own answers, before any program runs; a program's status
// and output are its own.
TEST_P(DrivercapRun, AnswersAsItsManualSays) {
    const run_case& c = GetParam();
    std::vector<std::string> argv = {DRIVERCAP_RUN};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    launch how;
    how.environment = c.environment;
    const program_result result = run_program(argv, how);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrivercapRun,
    ::testing::Values(
        run_case{"NoProgram", {}, 2, "", "usage: drivercap-run [--] PROGRAM [ARG...]\n"},
        run_case{"Help", {"--help"}, 0, "usage: drivercap-run [--] PROGRAM [ARG...]\n", ""},
        run_case{"NoSuchProgram",
                 {"no-such-program-here"},
                 127,
                 "",
                 "drivercap-run: no-such-program-here: command not found\n"},
        run_case{"TheProgramsStatusAndOutput", {"sh", "-c", "echo $0; exit 7", "x"}, 7, "x\n", ""},
        // "--" ends drivercap-run's arguments, and is not a program.
        run_case{"DoubleDashBeforeTheProgram", {"--", "sh", "-c", "echo $0", "x"}, 0, "x\n", ""},
        run_case{"DoubleDashAlone", {"--"}, 2, "", "usage: drivercap-run [--] PROGRAM [ARG...]\n"},
        run_case{"DoubleDashBeforeHelp",
                 {"--", "--help"},
                 127,
                 "",
                 "drivercap-run: --help: command not found\n"},
        // The folder goes first on the library path, before the caller's own.
        run_case{"TheFolderFirstOnTheLibraryPath",
                 {"sh", "-c",
                  "case $LD_LIBRARY_PATH in */lib/drivercap:/elsewhere) exit 0;; esac; exit 1"},
                 0,
                 "",
                 "",
                 {"LD_LIBRARY_PATH=/elsewhere"}}),
    [](const ::testing::TestParamInfo<run_case>& tested) { return tested.param.name; });

// Beside the library folder: a copy of the program without one refuses.
TEST(DrivercapRunMoved, WithoutItsLibraryFolderSaysSoAndRunsNothing) {
    char folder[] = "/tmp/drivercap-run-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string copy = std::string(folder) + "/bin/drivercap-run";
    ASSERT_EQ(run_program(
                  {"sh", "-c",
                   std::string("mkdir -p ") + folder + "/bin && cp " + DRIVERCAP_RUN + " " + copy})
                  .exit_status,
              0);
    const program_result result = run_program({copy, "true"});
    EXPECT_EQ(result.exit_status, 127);
    EXPECT_EQ(result.err, "drivercap-run: no libpcap.so.0.8 in " + std::string(folder) +
                              "/bin/../lib/drivercap\n");
    run_program({"rm", "-rf", folder});
}

// Under a small descriptor limit drivercap-run runs what the program alone
// runs: it opens no descriptor of its own (a shell, at 12, could not start).
TEST(DrivercapRunLimits, RunsUnderEveryDescriptorLimitItsProgramRunsUnder) {
    const std::vector<std::vector<std::string>> programs = {{"true"}, {"sh", "-c", "echo ran"}};
    for (const int limit : {3, 4, 6, 8, 12}) {
        const std::vector<std::string> limited = {"prlimit", "--nofile=" + std::to_string(limit)};
        for (const std::vector<std::string>& program : programs) {
            SCOPED_TRACE(program.back() + " under " + limited.back());
            std::vector<std::string> alone = limited, through = limited;
            alone.insert(alone.end(), program.begin(), program.end());
            through.push_back(DRIVERCAP_RUN);
            through.insert(through.end(), program.begin(), program.end());
            const program_result theirs = run_program(alone);
            const program_result mine = run_program(through);
            EXPECT_EQ(mine.exit_status, theirs.exit_status) << mine.err;
            EXPECT_EQ(mine.out, theirs.out);
            if (theirs.exit_status == 0) {
                EXPECT_EQ(mine.err, "");
            }
        }
    }
}

}  // namespace
}  // namespace drivercap::testing
