// lookup.exe under wine: the name list read by the system's family (the
// table the Linux tests share), planted PACKET.DLLs never loaded, and both
// lines with the host's name and address fixed in namespaces of the test's
// own.
#include <gtest/gtest.h>

#include <regex>

#include "tests/lookup/adapter_list_cases.h"
#include "tests/support/network_namespace.h"
#include "tests/windows/wine/wine_run.h"

namespace drivercap::testing::wine {
namespace {

const std::string net1_line = "lookupdev() returned net1";

// Every run of the tool: status 0, nothing on standard error, two lines, the
// first `line1`, the second `line2` or, when that is empty, any lookupnet line.
void expect_lookup(const program_result& result, const std::string& line1,
                   const std::string& line2 = "") {
    EXPECT_TRUE(result.ended) << "killed after its time";
    EXPECT_EQ(result.exit_status, 0) << "wine could not start, or the tool failed";
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = output_lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0], line1);
    if (line2.empty()) {
        static const std::regex any_network(
            "lookupnet\\(\\) (returned addr=[0-9a-f]{8}, mask=[0-9a-f]{8}|failed, .+)");
        EXPECT_TRUE(std::regex_match(lines[1], any_network)) << lines[1];
    } else {
        EXPECT_EQ(lines[1], line2);
    }
}

program_result lookup(const work_folder& work, const run_options& options = {}) {
    return run(work, setting("DRIVERCAP_LOOKUP"), {}, options);
}

std::string script_setting(const work_folder& work, const std::string& text) {
    return "DRIVERCAP_FAKE_SCRIPT=" + work.write("script.txt", text);
}

class WineLookupNames : public ::testing::TestWithParam<const char*> {};

// The DLL follows the system's version, so each case runs under its family;
// the version line the Linux build needs is ignored here.
TEST_P(WineLookupNames, TheListIsReadInTheFamilysEncoding) {
    const std::string family = GetParam();
    const windows_family wanted = family == "win98" ? windows_family::nine_x : windows_family::nt;
    ASSERT_TRUE(have_prefix());
    ASSERT_TRUE(set_family(family));
    ASSERT_TRUE(install_library("fake"));
    const work_folder work("lookup-names-" + family);
    for (const adapter_list_case& c : adapter_list_cases()) {
        if (c.family != wanted) continue;
        SCOPED_TRACE(c.what);
        expect_lookup(lookup(work, {{script_setting(work, version_line(c.family) + c.script)}, {}}),
                      c.line);
    }
}

INSTANTIATE_TEST_SUITE_P(Family, WineLookupNames, ::testing::Values("win98", "win10"),
                         [](const ::testing::TestParamInfo<const char*>& family) {
                             return std::string(family.param);
                         });

TEST(WineLookup, PlantedLibrariesChangeNothing) {
    ASSERT_TRUE(have_prefix());
    ASSERT_TRUE(set_family("win10"));
    {
        SCOPED_TRACE("control: planted in the system directory");
        ASSERT_TRUE(install_library("planted"));
        const work_folder work("lookup-planted-control");
        expect_lookup(lookup(work), "lookupdev() returned planted");
    }
    // Planted in the program's folder, the current folder and on PATH.
    const work_folder work("lookup-planted", true);
    struct row {
        const char* what;
        const char* library;
        std::string line;
    };
    const row rows[] = {
        {"planted elsewhere, none in the system directory", "none", no_adapters_line},
        {"planted elsewhere, the system's lacks an operation", "incomplete", no_adapters_line},
        {"planted elsewhere, the fake in the system directory", "fake", net1_line},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(install_library(r.library));
        expect_lookup(lookup(work, {{script_setting(work, "names-text net1\n")}, {}}), r.line);
    }
}

TEST(WineLookup, BothLinesWithTheHostsNameAndAddressFixed) {
    if (!is_root()) GTEST_SKIP() << "needs root (unshare for a fixed host name and address)";
    ASSERT_TRUE(have_prefix());
    ASSERT_TRUE(set_family("win10"));
    const work_folder work("lookup-network");
    struct row {
        const char* library;
        const char* address;
        const char* host;
        const char* hosts_line;
        std::string line1;
        std::string line2;
    };
    const row rows[] = {
        {"fake", "10.0.0.5/8", "dc-win", "none", net1_line,
         "lookupnet() returned addr=0a000000, mask=ff000000"},
        {"fake", "192.168.1.20/24", "dc-win", "none", net1_line,
         "lookupnet() returned addr=c0a80100, mask=ffffff00"},
        {"fake", "none", "dc-win", "172.16.5.4 dc-win", net1_line,
         "lookupnet() returned addr=ac100000, mask=ffff0000"},
        {"fake", "none", "localhost", "none", net1_line,
         "lookupnet() returned addr=7f000000, mask=ff000000"},
        {"fake", "none", "dc-win", "224.0.0.1 dc-win", net1_line,
         "lookupnet() failed, pcap_lookupnet couldn't get netmask"},
        {"fake", "none", "dc-win", "none", net1_line,
         "lookupnet() failed, pcap_lookupnet couldn't get host address"},
        {"none", "10.0.0.5/8", "dc-win", "none", no_adapters_line,
         "lookupnet() returned addr=0a000000, mask=ff000000"},
        {"none", "none", "dc-win", "none", no_adapters_line,
         "lookupnet() failed, pcap_lookupnet couldn't get host address"},
    };
    const std::string script = script_setting(work, "names-text net1\n");
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("library ") + r.library + ", address " + r.address + ", host " +
                     r.host + ", hosts '" + r.hosts_line + "'");
        ASSERT_TRUE(install_library(r.library));
        expect_lookup(lookup(work, {{script}, isolated(work, r.address, r.host, r.hosts_line)}),
                      r.line1, r.line2);
    }
}

}  // namespace
}  // namespace drivercap::testing::wine
