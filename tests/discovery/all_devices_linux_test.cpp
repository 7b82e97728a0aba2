// pcap_findalldevs over the Linux driver: the same names as `ip link`, in the
// driver's order, with pcap_lookupdev's choice first, and for each the flags
// and addresses that the installed libpcap gives. As root the test runs in a
// network namespace of its own (tests/support) and adds veth pairs, some up,
// so that the list is longer than four and every group of the order shows.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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
// interfaces, then the "any" device, then loopback that is up, then the
// rest; by index in each.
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
    for (const ip_link& link : links) {
        if (group(link) != 0 && std::find(names.begin(), names.end(), "any") == names.end())
            names.emplace_back("any");
        names.push_back(link.name);
    }
    if (std::find(names.begin(), names.end(), "any") == names.end()) names.emplace_back("any");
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
        for (int i = 0; i < 100 && expected_order(ip_links()).front() == "any"; ++i)
            ::usleep(20000);
    }
    const std::vector<std::string> names = all_devices();
    EXPECT_EQ(names, expected_order(ip_links()));
    EXPECT_EQ(names, linux_driver::ordered_adapter_names(linux_driver::machine_interfaces()));
    if (::geteuid() == 0) {
        EXPECT_EQ(names.size(), 8u);                   // lo, six veths, any
        EXPECT_EQ(names.front().substr(0, 3), "dcB");  // a carrying pair comes first
    }
    char error_text[PCAP_ERRBUF_SIZE] = {};
    const char* chosen = pcap_lookupdev(error_text);
    ASSERT_NE(chosen, nullptr) << error_text;
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(chosen, names.front());  // no name here begins with "ppp"
}

// A socket address as text: its family and its bytes, as many as libpcap
// copies for the family; "-" for none.
std::string address_text(const sockaddr* address) {
    if (address == nullptr) return "-";
    std::size_t size = sizeof(sockaddr);
    if (address->sa_family == AF_INET) size = sizeof(sockaddr_in);
    if (address->sa_family == AF_INET6) size = sizeof(sockaddr_in6);
    if (address->sa_family == AF_PACKET) size = sizeof(sockaddr_ll);
    std::ostringstream text;
    text << address->sa_family << ":";
    const auto* bytes = reinterpret_cast<const unsigned char*>(address);
    for (std::size_t i = 0; i < size; ++i) text << std::hex << int{bytes[i]} << ".";
    return text.str();
}

// What an adapter record says besides its name: flags, then each address
// record (address, netmask, broadcast, destination), in order.
template <typename Device>
std::string facts_of(const Device& device) {
    std::ostringstream text;
    text << (device.description ? device.description : "-") << ", flags " << std::hex
         << device.flags;
    for (const ::pcap_addr* a = device.addresses; a; a = a->next) {
        text << "\n  " << address_text(a->addr) << " mask " << address_text(a->netmask)
             << " broadcast " << address_text(a->broadaddr) << " destination "
             << address_text(a->dstaddr);
    }
    return text.str();
}

// Each adapter of ours against the installed libpcap's record of the same
// name (libpcap lists pseudo-devices too, which the driver does not).
void expect_libpcap_facts() {
    std::map<std::string, std::string> libpcap;
    ::pcap_if_t* theirs = nullptr;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    ASSERT_EQ(::pcap_findalldevs(&theirs, error_text), 0) << error_text;
    for (const ::pcap_if_t* device = theirs; device; device = device->next)
        libpcap[device->name] = facts_of(*device);
    ::pcap_freealldevs(theirs);

    pcap_if_t* ours = nullptr;
    ASSERT_EQ(pcap_findalldevs(&ours, error_text), 0) << error_text;
    int compared = 0;
    for (const pcap_if_t* device = ours; device; device = device->next, ++compared) {
        SCOPED_TRACE(device->name);
        ASSERT_EQ(libpcap.count(device->name), 1u);
        EXPECT_EQ(facts_of(*device), libpcap[device->name]);
    }
    pcap_freealldevs(ours);
    EXPECT_GT(compared, 0);
}

TEST(LinuxAllDevices, FlagsAndAddressesAsTheInstalledLibpcapGivesThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    // A pair carrying, with IPv4 (with broadcast), IPv6 and a labelled
    // second IPv4 address that belongs to the interface under the label; a
    // pair up at one end only; a pair down with an address.
    ASSERT_EQ(run("ip link add dcC0 type veth peer name dcD0"), 0);
    ASSERT_EQ(run("ip link add dcC1 type veth peer name dcD1"), 0);
    ASSERT_EQ(run("ip link set dcC0 up && ip link set dcD0 up && ip link set dcC1 up"), 0);
    ASSERT_EQ(run("ip addr add 10.7.0.1/24 brd + dev dcC0 && "
                  "ip addr add 10.7.1.1/16 dev dcC0 label dcC0:1 && "
                  "ip -6 addr add fd00:7::1/64 nodad dev dcC0 && "
                  "ip addr add 10.7.2.1 peer 10.7.2.2 dev dcD1 && "
                  "ip addr add 127.0.0.2/8 dev lo"),
              0);
    for (int i = 0; i < 100 && expected_order(ip_links()).front() == "any"; ++i) ::usleep(20000);
    {
        SCOPED_TRACE("loopback up");
        expect_libpcap_facts();
    }
    // The namespace's loopback down: no longer up or running.
    ASSERT_EQ(run("ip link set lo down"), 0);
    {
        SCOPED_TRACE("loopback down");
        expect_libpcap_facts();
    }
    ASSERT_EQ(run("ip link set lo up"), 0);
}

}  // namespace
}  // namespace drivercap
