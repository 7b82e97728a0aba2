// End-to-end tests of the lookup tool: the shipped binary with the Linux
// driver, and the same report linked with the fake driver. The host's name
// is varied in a private UTS namespace (root only), where the C library's
// resolver turns a dotted name into that address.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <pcap/pcap.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <set>

#include "tests/lookup/adapter_list_cases.h"
#include "tests/support/network_namespace.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_folder.h"

namespace drivercap {
namespace {

using testing::launch;
using testing::lines_of;
using testing::program_result;
using testing::run_program;
using testing::run_with_host_name;
using testing::scratch_file;

const std::string lookup_path = LOOKUP_PATH;
const std::string lookup_fake_path = LOOKUP_FAKE_PATH;
using testing::no_adapters_line;

// Every run of the tool: two lines on stdout, nothing on stderr, status 0.
std::vector<std::string> report_of(const program_result& run) {
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.ends_with('\n')) << run.out;
    const auto lines = lines_of(run.out);
    EXPECT_EQ(lines.size(), 2u) << run.out;
    return lines;
}

std::vector<std::string> report(const std::string& program,
                                const std::vector<std::string>& args = {},
                                const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    launch how;
    how.environment = env;
    return report_of(run_program(argv, how));
}

// The network line this host should get, worked out here with the resolver.
std::string expected_network_line() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "lookupnet() failed, pcap_lookupnet couldn't get hostname";
    const ::hostent* entry = ::gethostbyname(name);
    if (!entry || !entry->h_addr_list || !entry->h_addr_list[0])
        return "lookupnet() failed, pcap_lookupnet couldn't get host address";
    const auto* b = reinterpret_cast<const unsigned char*>(entry->h_addr_list[0]);
    const std::uint32_t address = std::uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3];
    std::uint32_t mask = 0;
    if (b[0] < 128)
        mask = 0xff000000u;
    else if (b[0] < 192)
        mask = 0xffff0000u;
    else if (b[0] < 224)
        mask = 0xffffff00u;
    else
        return "lookupnet() failed, pcap_lookupnet couldn't get netmask";
    char line[64];
    std::snprintf(line, sizeof line, "lookupnet() returned addr=%08x, mask=%08x",
                  static_cast<unsigned>(address & mask), static_cast<unsigned>(mask));
    return line;
}

std::set<std::string> machine_interfaces() {
    std::set<std::string> names;
    struct if_nameindex* list = ::if_nameindex();
    for (const struct if_nameindex* i = list; list && i->if_index != 0; ++i)
        names.insert(i->if_name);
    if (list) ::if_freenameindex(list);
    return names;
}

std::optional<std::string> libpcap_default_device() {
    char error_text[PCAP_ERRBUF_SIZE];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* device = ::pcap_lookupdev(error_text);
#pragma GCC diagnostic pop
    if (!device) return std::nullopt;
    return std::string(device);
}

TEST(LookupLinux, NamesAnInterfaceOfThisMachineAsLibpcapDoes) {
    const auto lines = report(lookup_path);
    ASSERT_EQ(lines.size(), 2u);
    const std::string prefix = "lookupdev() returned ";
    ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    const std::string device = lines[0].substr(prefix.size());
    EXPECT_EQ(machine_interfaces().count(device), 1u) << device;
    // libpcap gives no device when its first one is a loopback interface.
    if (const auto libpcap = libpcap_default_device()) {
        EXPECT_EQ(device, *libpcap);
    }
    EXPECT_EQ(lines[1], expected_network_line());
}

TEST(LookupLinux, ArgumentsAreIgnored) {
    const auto plain = report(lookup_path);
    EXPECT_EQ(report(lookup_path, {"-i", "eth9", "--help", ""}), plain);
    EXPECT_EQ(report(lookup_fake_path, {"x", "-h"}), report(lookup_fake_path));
}

TEST(LookupFake, NoAdaptersStillPrintsBothLines) {
    const auto lines = report(lookup_fake_path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], no_adapters_line);
    EXPECT_EQ(lines[1], expected_network_line());
}

// The table the wine tests share (adapter_list_cases.h), the family scripted.
TEST(LookupFake, ScriptedAdapterLists) {
    for (const testing::adapter_list_case& r : testing::adapter_list_cases()) {
        SCOPED_TRACE(r.what);
        SCOPED_TRACE(r.script);
        const scratch_file script(testing::version_line(r.family) + r.script);
        const auto lines = report(lookup_fake_path, {}, {"DRIVERCAP_FAKE_SCRIPT=" + script.path()});
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], r.line);
        EXPECT_EQ(lines[1], expected_network_line());
    }
}

class LookupHostName : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (unshare -u to set the host name)";
    }
};

TEST_F(LookupHostName, NetworkLineByAddressClass) {
    struct row {
        const char* host_name;
        std::string line;
    };
    const std::string bad_mask = "lookupnet() failed, pcap_lookupnet couldn't get netmask";
    const row rows[] = {
        {"10.0.0.5", "lookupnet() returned addr=0a000000, mask=ff000000"},
        {"192.168.1.20", "lookupnet() returned addr=c0a80100, mask=ffffff00"},
        {"127.0.0.1", "lookupnet() returned addr=7f000000, mask=ff000000"},
        {"127.255.255.255", "lookupnet() returned addr=7f000000, mask=ff000000"},
        {"128.0.0.1", "lookupnet() returned addr=80000000, mask=ffff0000"},
        {"191.255.1.1", "lookupnet() returned addr=bfff0000, mask=ffff0000"},
        {"192.0.2.1", "lookupnet() returned addr=c0000200, mask=ffffff00"},
        {"223.1.2.3", "lookupnet() returned addr=df010200, mask=ffffff00"},
        {"224.0.0.1", bad_mask},
        {"255.255.255.255", bad_mask},
    };
    const auto device_line = report(lookup_path).at(0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.host_name);
        const auto lines = report_of(run_with_host_name(lookup_path, r.host_name));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], device_line);
        EXPECT_EQ(lines[1], r.line);
    }
}

TEST_F(LookupHostName, ResolverEntries) {
    struct row {
        const char* host_name;
        std::string hosts;  // /etc/hosts for the run; the resolver reads only files
        std::string line;
    };
    const row rows[] = {
        {"no-such-host.invalid", "127.0.0.1 localhost\n",
         "lookupnet() failed, pcap_lookupnet couldn't get host address"},
        // Only the first address of the entry counts.
        {"multi-homed", "10.1.2.3 multi-homed\n192.168.5.5 multi-homed\n",
         "lookupnet() returned addr=0a000000, mask=ff000000"},
        {"multi-homed", "230.1.1.1 multi-homed\n172.16.9.9 multi-homed\n",
         "lookupnet() failed, pcap_lookupnet couldn't get netmask"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.hosts);
        const auto lines = report_of(run_with_host_name(lookup_path, r.host_name, r.hosts));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], r.line);
    }
}

TEST_F(LookupHostName, BothLookupsFailWithTheFake) {
    auto lines = report_of(run_with_host_name(lookup_fake_path, "224.0.0.1"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], no_adapters_line);
    EXPECT_EQ(lines[1], "lookupnet() failed, pcap_lookupnet couldn't get netmask");

    lines = report_of(run_with_host_name(lookup_fake_path, "no-such-host.invalid", ""));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], no_adapters_line);
    EXPECT_EQ(lines[1], "lookupnet() failed, pcap_lookupnet couldn't get host address");
}

}  // namespace
}  // namespace drivercap
