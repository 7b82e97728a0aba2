// pcap_findalldevs against the fake driver and the scripted host layer: every
// name of the list in order, past the default-device table's four and past
// the 500 characters that enumeration asks for, in both encodings; an empty
// list; a refusal; the host's flags and addresses on the adapters it knows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "host/fake/fake_host.h"
#include "packet_driver/fake/fake_driver.h"

namespace drivercap {
namespace {

using namespace std::string_literals;

// The names of a list, checking that nothing but names was filled in.
std::vector<std::string> names_of(const pcap_if_t* devices) {
    std::vector<std::string> names;
    for (const pcap_if_t* device = devices; device; device = device->next) {
        names.emplace_back(device->name);
        EXPECT_EQ(device->description, nullptr);
        EXPECT_EQ(device->addresses, nullptr);
        EXPECT_EQ(device->flags, 0u);
    }
    return names;
}

// `count` names of `length` characters each ("n00…", "n01…", …).
std::vector<std::string> many_names(int count, std::size_t length) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = "n" + std::to_string(100 + i).substr(1);
        name.resize(length, 'x');
        names.push_back(name);
    }
    return names;
}

class AllDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        fake_host::set({});
    }

    // Lists through pcap_findalldevs; the names, freed again.
    std::vector<std::string> find() {
        pcap_if_t* devices = reinterpret_cast<pcap_if_t*>(1);  // must be overwritten
        char error_text[PCAP_ERRBUF_SIZE] = {};
        EXPECT_EQ(pcap_findalldevs(&devices, error_text), 0) << error_text;
        std::vector<std::string> names = names_of(devices);
        pcap_freealldevs(devices);
        return names;
    }
};

TEST_F(AllDevices, EveryNameInTheDriversOrderInBothEncodings) {
    struct row {
        const char* what;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {"one", {"eth0"}},
        {"six, ppp first", {"ppp0", "eth0", "lo", "wlan0", "veth1", "PPP1"}},
        // 40 names of 20 characters: 840 characters, past a 500-character buffer.
        {"forty long", many_names(40, 20)},
    };
    for (const bool wide : {false, true}) {
        for (const row& r : rows) {
            SCOPED_TRACE(::testing::Message() << (wide ? "wide " : "8-bit ") << r.what);
            fake::reset();
            if (wide) {
                std::u16string list;
                for (const std::string& name : r.names)
                    list += std::u16string(name.begin(), name.end()) + u'\0';
                fake::set_version(fake::version_nt);
                fake::set_adapter_names_wide(list + u'\0');
            } else {
                std::string list;
                // The 8-bit list may end a name with a space as well.
                for (std::size_t i = 0; i < r.names.size(); ++i)
                    list += r.names[i] + (i % 2 ? ' ' : '\0');
                list += "\0\0"s;
                fake::set_version(fake::version_9x);
                fake::set_adapter_names_bytes({list.begin(), list.end()});
            }
            EXPECT_EQ(find(), r.names);
            // No adapter was opened to find them.
            EXPECT_TRUE(fake::calls_of(fake::op::open_adapter).empty());
        }
    }
}

TEST_F(AllDevices, EmptyListIsSuccessWithNoDevices) {
    for (const bool wide : {false, true}) {
        fake::reset();
        fake::set_version(wide ? fake::version_nt : fake::version_9x);
        EXPECT_TRUE(find().empty());  // nothing scripted: the driver writes nothing
        if (wide)
            fake::set_adapter_names_wide(u"\0\0"s);
        else
            fake::set_adapter_names_bytes({0, 0});
        EXPECT_TRUE(find().empty());
    }
}

TEST_F(AllDevices, RefusedListFailsWithItsMessageAndNoDevices) {
    fake::set_adapter_names_wide(u"eth0\0\0"s);  // written, but not to be trusted
    fake::refuse(fake::op::get_adapter_names, 1);
    pcap_if_t* devices = reinterpret_cast<pcap_if_t*>(1);
    char error_text[PCAP_ERRBUF_SIZE] = {};
    EXPECT_EQ(pcap_findalldevs(&devices, error_text), -1);
    EXPECT_EQ(devices, nullptr);
    EXPECT_STREQ(error_text, "pcap_findalldevs(): PacketGetAdapterNames failed");
    // The next call lists again.
    EXPECT_EQ(find(), std::vector<std::string>{"eth0"});
}

TEST_F(AllDevices, LeavesTheDefaultDeviceTableAlone) {
    fake::set_adapter_names_wide(u"a\0b\0\0"s);
    ASSERT_EQ(enumerate_adapters(), 2);
    char* first = adapter_names[0];
    fake::set_adapter_names_wide(u"c\0d\0e\0f\0g\0\0"s);
    EXPECT_EQ(find(), (std::vector<std::string>{"c", "d", "e", "f", "g"}));
    EXPECT_EQ(adapter_name_count, 2);
    EXPECT_EQ(adapter_names[0], first);
    pcap_freealldevs(nullptr);
}

// An IPv4 socket address as dotted text; "-" for none.
std::string dotted(const sockaddr* address) {
    if (address == nullptr) return "-";
    EXPECT_EQ(address->sa_family, AF_INET);
    const auto* octets = reinterpret_cast<const unsigned char*>(address->sa_data + 2);
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
           std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

TEST_F(AllDevices, EachAdapterHasTheHostsFlagsAndAddressesForItsName) {
    fake::set_adapter_names_wide(u"eth0\0lo\0tap9\0\0"s);
    const std::uint32_t ethernet_flags =
        PCAP_IF_UP | PCAP_IF_RUNNING | PCAP_IF_CONNECTION_STATUS_CONNECTED;
    const std::uint32_t loopback_flags =
        PCAP_IF_LOOPBACK | PCAP_IF_CONNECTION_STATUS_NOT_APPLICABLE;
    fake_host::script host;
    // In another order than the driver's, with one interface the driver does
    // not list, and none for tap9.
    host.interfaces = {
        {"lo", loopback_flags, {{{127, 0, 0, 1}, {{255, 0, 0, 0}}, {}, {}}}},
        {"wg0", PCAP_IF_UP, {{{10, 9, 9, 9}, {}, {}, {{10, 9, 9, 1}}}}},
        {"eth0",
         ethernet_flags,
         {{{192, 168, 1, 5}, {{255, 255, 255, 0}}, {{192, 168, 1, 255}}, {}},
          {{10, 0, 0, 5}, {{255, 0, 0, 0}}, {}, {}}}},
    };
    fake_host::set(host);

    pcap_if_t* devices = nullptr;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    ASSERT_EQ(pcap_findalldevs(&devices, error_text), 0) << error_text;
    struct expected {
        const char* name;
        std::uint32_t flags;
        std::vector<std::string> addresses;  // address mask broadcast destination
    };
    const expected rows[] = {
        {"eth0",
         ethernet_flags,
         {"192.168.1.5 255.255.255.0 192.168.1.255 -", "10.0.0.5 255.0.0.0 - -"}},
        {"lo", loopback_flags, {"127.0.0.1 255.0.0.0 - -"}},
        {"tap9", 0, {}},
    };
    const pcap_if_t* device = devices;
    for (const expected& row : rows) {
        ASSERT_NE(device, nullptr) << row.name;
        EXPECT_STREQ(device->name, row.name);
        EXPECT_EQ(device->flags, row.flags) << row.name;
        std::vector<std::string> addresses;
        for (const ::pcap_addr* a = device->addresses; a; a = a->next) {
            addresses.push_back(dotted(a->addr) + " " + dotted(a->netmask) + " " +
                                dotted(a->broadaddr) + " " + dotted(a->dstaddr));
        }
        EXPECT_EQ(addresses, row.addresses) << row.name;
        EXPECT_EQ(device->description, nullptr);
        device = device->next;
    }
    EXPECT_EQ(device, nullptr);
    pcap_freealldevs(devices);  // the addresses with it: LeakSanitizer sees any left
}

TEST_F(AllDevices, HostThatCannotListItsInterfacesFailsTheList) {
    fake::set_adapter_names_wide(u"eth0\0\0"s);
    fake_host::script host;
    host.list_fails = true;
    fake_host::set(host);
    pcap_if_t* devices = reinterpret_cast<pcap_if_t*>(1);
    char error_text[PCAP_ERRBUF_SIZE] = {};
    EXPECT_EQ(pcap_findalldevs(&devices, error_text), -1);
    EXPECT_EQ(devices, nullptr);
    EXPECT_STREQ(error_text, "getifaddrs: Cannot allocate memory");
}

}  // namespace
}  // namespace drivercap
