// capture.exe under wine, in both families, against the fake inside the
// system's PACKET.DLL: -D lists the scripted adapters as the family reads
// them, a capture prints exactly the scripted records and counters, -L and
// --version, and the one line of each refusal (the driver's, and what a
// build without libpcap lacks).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "packet_driver/capture_record_testing.h"
#include "tests/windows/wine/wine_run.h"

namespace drivercap::testing::wine {
namespace {

// A "block" line of the fake's script holding these records as the driver
// writes them, with captured bytes counting from 0.
std::string block_line(const std::vector<record_header>& records) {
    record_block block(0xEE);
    for (const record_header& header : records) {
        std::vector<std::uint8_t> data(header.captured);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
        block.add(header, data);
    }
    std::string line = "block ";
    char hex[3];
    for (const std::uint8_t byte : block.bytes()) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        line += hex;
    }
    return line + "\n";
}

// Three records in two blocks, one cut short by the driver and one with
// seconds past 2038, and the driver's counters.
const std::string records_script =
    "stats 7 2\n" + block_line({{1700000000, 10, 60, 60}, {1700000001, 999999, 42, 1514}}) +
    block_line({{4294967295u, 0, 100, 100}});

const std::string no_libpcap_line = "capture: this build has no filter compiler or capture files";

struct capture_case {
    const char* what;
    const char* family;  ///< "win98", "win10", or null for both
    std::string script;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

std::string listening(int snapshot) {
    return "listening on net1, link-type EN10MB (Ethernet), snapshot length " +
           std::to_string(snapshot) + " bytes";
}

const std::vector<capture_case>& capture_cases() {
    const std::string wide_with_space = "names-wide my card\\0lo\\0\\0\n";
    const std::string alpha_beta_bytes = "names-bytes 61 6c 70 68 61 20 62 65 74 61 00 00\n";
    const std::string not_supported = " (filters and capture files not supported)";
    static const std::vector<capture_case> cases = {
        // -D: the DLL encodes names-text for the family; a raw list in the
        // other family's encoding shows that the family alone decides how it
        // is read.
        {"-D lists the adapters in order",
         nullptr,
         "names-text net1 PPP0 eth3\n",
         {"-D"},
         0,
         {"1.net1", "2.PPP0", "3.eth3"},
         {}},
        {"-D reads an 8-bit list", "win98", alpha_beta_bytes, {"-D"}, 0, {"1.alpha", "2.beta"}, {}},
        // Each wide character's zero byte ends a one-letter name, and the
        // space of "my card" an empty one, which ends the list.
        {"-D reads a wide list as 8-bit", "win98", wide_with_space, {"-D"}, 0, {"1.m", "2.y"}, {}},
        {"-D reads a wide list, a space inside a name",
         "win10",
         wide_with_space,
         {"-D"},
         0,
         {"1.my card", "2.lo"},
         {}},
        {"-D reads an 8-bit list as wide", "win10", alpha_beta_bytes, {"-D"}, 0, {"1.apabt"}, {}},
        {"-D with no adapters", nullptr, "names-text\n", {"-D"}, 0, {}, {}},
        {"-D when the driver refuses the list",
         nullptr,
         "refuse PacketGetAdapterNames\n",
         {"-D"},
         1,
         {},
         {"capture: pcap_findalldevs(): PacketGetAdapterNames failed"}},

        // The records and the counters.
        {"-c 3 prints the three records and the counters",
         nullptr,
         records_script,
         {"-i", "net1", "-c", "3"},
         0,
         {"1700000000.000010 60/60", "1700000001.999999 42/1514", "4294967295.000000 100/100"},
         {listening(262144), "3 packets captured", "7 packets received by driver",
          "2 packets dropped by driver"}},
        {"-c 2 -s 50 -p -t 10 -B 1024 stops after two, the first cut to 50",
         nullptr,
         records_script,
         {"-i", "net1", "-c", "2", "-s", "50", "-p", "--read-timeout", "10", "-B", "1024"},
         0,
         {"1700000000.000010 50/60", "1700000001.999999 42/1514"},
         {listening(50), "2 packets captured", "7 packets received by driver",
          "2 packets dropped by driver"}},
        // An adapter of type 101 delivers Ethernet frames: shown as such.
        {"-y EN10MB on an adapter of type 101",
         nullptr,
         "net-type 0 0\n" + records_script,
         {"-i", "net1", "-c", "1", "-y", "en10mb"},
         0,
         {"1700000000.000010 60/60"},
         {listening(262144), "1 packet captured", "7 packets received by driver",
          "2 packets dropped by driver"}},

        // -L on an adapter that maps to 101: Ethernet, as the activated
        // handle opens, then its own type; no type takes filters or capture
        // files in this build.
        {"-L lists the adapter's types",
         nullptr,
         "net-type 0 0\n",
         {"-i", "net1", "-L"},
         0,
         {"Data link types for net1 (use option -y to set):", "  EN10MB (Ethernet)" + not_supported,
          "  DLT 101" + not_supported},
         {}},
        // The library's version names us alone: there is no libpcap.
        {"--version",
         nullptr,
         "",
         {"--version"},
         0,
         {"capture version 0.1.0", "drivercap version 0.1.0"},
         {}},

        // Refusals: the driver's, and what this build does not have.
        // A refused open names the device and the cause: not in the
        // driver's list, or listed and refused (the right it lacks is not
        // named on Windows).
        {"a refused open of an adapter not listed",
         nullptr,
         "refuse-name net1\n",
         {"-i", "net1", "-c", "1"},
         1,
         {},
         {"capture: net1: No such device exists"}},
        {"a refused open of a listed adapter",
         nullptr,
         "names-text net1\nrefuse-name net1\n",
         {"-i", "net1", "-c", "1"},
         1,
         {},
         {"capture: net1: You don't have permission to capture on that device"}},
        {"an expression",
         nullptr,
         records_script,
         {"-i", "net1", "-c", "1", "udp", "port", "53"},
         1,
         {},
         {no_libpcap_line}},
        {"-w",
         nullptr,
         records_script,
         {"-i", "net1", "-c", "1", "-w", "x.pcap"},
         1,
         {},
         {no_libpcap_line}},
        {"-r", nullptr, "", {"-r", "x.pcap"}, 1, {}, {no_libpcap_line}},
    };
    return cases;
}

class WineCapture : public ::testing::TestWithParam<const char*> {};

TEST_P(WineCapture, PrintsTheScriptedAdaptersRecordsAndCountersAndRefusesWhatItLacks) {
    const std::string family = GetParam();
    ASSERT_TRUE(have_prefix());
    ASSERT_TRUE(set_family(family));
    ASSERT_TRUE(install_library("fake"));
    const work_folder work("capture-" + family);
    for (const capture_case& c : capture_cases()) {
        if (c.family != nullptr && c.family != family) continue;
        SCOPED_TRACE(c.what);
        const std::string script = "DRIVERCAP_FAKE_SCRIPT=" + work.write("script.txt", c.script);
        const program_result result =
            run(work, setting("DRIVERCAP_CAPTURE"), c.args, {{script}, {}});
        EXPECT_TRUE(result.ended) << "killed after its time";
        EXPECT_EQ(result.exit_status, c.status) << result.err;
        EXPECT_EQ(output_lines(result.out), c.out);
        EXPECT_EQ(output_lines(result.err), c.err);
    }
    // -w, refused, left no file behind in the current folder.
    EXPECT_FALSE(std::filesystem::exists(work.path() + "/cwd/x.pcap"));
}

INSTANTIATE_TEST_SUITE_P(Family, WineCapture, ::testing::Values("win98", "win10"),
                         [](const ::testing::TestParamInfo<const char*>& family) {
                             return std::string(family.param);
                         });

}  // namespace
}  // namespace drivercap::testing::wine
