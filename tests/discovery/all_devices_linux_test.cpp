// pcap_findalldevs over the Linux driver: the same names as `ip link`, in the
// driver's order, with pcap_lookupdev's choice first. As root the test runs
// in a network namespace of its own (tests/support) and adds veth pairs, some
// up, so that the list is longer than four and every group of the order shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "packet_driver/linux/adapter_names.h"

namespace drivercap {
namespace {

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// One line of `ip -o link show`: its index, name (without "@peer") and flags.
struct ip_link {
    unsigned index;
    std::string name;
    std::string flags;
};

std::vector<ip_link> ip_links() {
    std::vector<ip_link> links;
    FILE* pipe = ::popen("ip -o link show", "r");
    if (!pipe) return links;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream words(line);
        std::string index, name, flags;
        words >> index >> name >> flags;
        name.pop_back();  // the colon
        name = name.substr(0, name.find('@'));
        links.push_back({static_cast<unsigned>(std::stoul(index)), name, flags});
    }
    ::pclose(pipe);
    return links;
}

bool has_flag(const ip_link& link, const std::string& flag) {
    return link.flags.find(flag + ",") != std::string::npos ||
           link.flags.find(flag + ">") != std::string::npos ||
           link.flags.find("<" + flag) != std::string::npos;
}

// The driver's order as `ip link` shows it: up and carrying non-loopback
// interfaces, then loopback that is up, then the rest; by index in each.
std::vector<std::string> expected_order(std::vector<ip_link> links) {
    auto group = [](const ip_link& link) {
        const bool up = has_flag(link, "UP"), loopback = has_flag(link, "LOOPBACK");
        if (up && has_flag(link, "LOWER_UP") && !loopback) return 0;
        if (up && loopback) return 1;
        return 2;
    };
    std::stable_sort(links.begin(), links.end(), [&](const ip_link& a, const ip_link& b) {
        return group(a) != group(b) ? group(a) < group(b) : a.index < b.index;
    });
    std::vector<std::string> names;
    for (const ip_link& link : links) names.push_back(link.name);
    return names;
}

std::vector<std::string> all_devices() {
    pcap_if_t* devices = nullptr;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    EXPECT_EQ(pcap_findalldevs(&devices, error_text), 0) << error_text;
    std::vector<std::string> names;
    for (const pcap_if_t* device = devices; device; device = device->next)
        names.emplace_back(device->name);
    pcap_freealldevs(devices);
    return names;
}

TEST(LinuxAllDevices, SameNamesAsIpLinkInTheDriversOrder) {
    if (::geteuid() == 0) {
        // Three pairs: one up at both ends (up and carrying), one up at one
        // end only (up, no carrier), one down.
        ASSERT_EQ(run("ip link add dcA0 type veth peer name dcB0"), 0);
        ASSERT_EQ(run("ip link add dcA1 type veth peer name dcB1"), 0);
        ASSERT_EQ(run("ip link add dcA2 type veth peer name dcB2"), 0);
        ASSERT_EQ(run("ip link set dcA0 up && ip link set dcB0 up && ip link set dcA1 up"), 0);
        // The carrier of a veth pair comes up asynchronously.
        for (int i = 0; i < 100 && expected_order(ip_links()).front() == "lo"; ++i) ::usleep(20000);
    }
    const std::vector<std::string> names = all_devices();
    EXPECT_EQ(names, expected_order(ip_links()));
    EXPECT_EQ(names, linux_driver::ordered_adapter_names(linux_driver::machine_interfaces()));
    if (::geteuid() == 0) {
        EXPECT_EQ(names.size(), 7u);
        EXPECT_EQ(names.front().substr(0, 3), "dcB");  // a carrying pair comes first
    }
    char error_text[PCAP_ERRBUF_SIZE] = {};
    const char* chosen = pcap_lookupdev(error_text);
    ASSERT_NE(chosen, nullptr) << error_text;
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(chosen, names.front());  // no name here begins with "ppp"
}

}  // namespace
}  // namespace drivercap
