// The Linux driver's adapter list: the order of the interfaces, the two list
// encodings within the caller's length, and the list of this machine.
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "packet_driver/linux/adapter_names.h"
#include "packet_driver/packet_driver.h"

namespace drivercap::linux_driver {
namespace {

TEST(LinuxAdapterOrder, RunningThenAnyThenLoopbackThenTheRest) {
    constexpr unsigned up = IFF_UP, running = IFF_RUNNING, loopback = IFF_LOOPBACK;
    const std::vector<interface_entry> interfaces{
        {"lo", 1, up | running | loopback},
        {"ifb0", 2, 0},
        {"eth1", 3, up},  // up, no carrier
        {"eth0", 4, up | running | IFF_BROADCAST | IFF_MULTICAST},
        {"lo2", 6, loopback | running},  // down
        {"ppp0", 7, up | running | IFF_POINTOPOINT},
        {"wlan0", 5, up | running},
        {"lo3", 8, up | loopback},  // up without running still counts as up
        {"down", 9, running},
    };
    EXPECT_EQ(ordered_adapter_names(interfaces),
              (std::vector<std::string>{"eth0", "wlan0", "ppp0", "any", "lo", "lo3", "ifb0", "eth1",
                                        "lo2", "down"}));
    // With nothing up and running "any" comes first, as in libpcap's list.
    EXPECT_EQ(ordered_adapter_names({{"lo", 1, up | loopback}}),
              (std::vector<std::string>{"any", "lo"}));
    EXPECT_EQ(ordered_adapter_names({{"eth0", 2, up | running}}),
              (std::vector<std::string>{"eth0", "any"}));
    EXPECT_EQ(ordered_adapter_names({}), std::vector<std::string>{"any"});
}

// The list as written, in characters; each character is checked against
// what the caller would read, and the bytes past `capacity` must stay as
// they were.
TEST(LinuxAdapterList, WritesWholeNamesWithinTheLength) {
    struct row {
        std::vector<std::string> names;
        std::uint32_t capacity;
        std::string list;  // the characters expected at the buffer's start
    };
    using namespace std::string_literals;
    const row rows[] = {
        {{"eth0", "lo"}, 500, "eth0\0lo\0\0"s},
        {{"eth0", "lo"}, 9, "eth0\0lo\0\0"s},  // exactly full
        {{"eth0", "lo"}, 8, "eth0\0\0"s},      // lo would leave no room for the end
        {{"eth0", "lo"}, 6, "eth0\0\0"s},
        {{"eth0", "lo"}, 5, "lo\0\0"s},  // a name that does not fit is left out, later ones kept
        {{"eth0", "lo"}, 3, "\0"s},
        {{"eth0"}, 1, "\0"s},
        {{}, 500, "\0"s},
    };
    for (const bool wide : {false, true}) {
        for (const row& r : rows) {
            SCOPED_TRACE(testing::Message() << (wide ? "wide " : "8-bit ") << r.capacity);
            const std::size_t width = wide ? 2 : 1;
            std::vector<std::uint8_t> buffer((r.capacity + 8) * width, 0xAA);
            ASSERT_TRUE(write_adapter_list(r.names, buffer.data(), r.capacity, wide));
            std::vector<std::uint8_t> expected;
            for (const char c : r.list) {
                expected.push_back(static_cast<std::uint8_t>(c));
                if (wide) expected.push_back(0);  // little-endian 16-bit characters
            }
            EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + expected.size()),
                      expected);
            EXPECT_TRUE(std::all_of(buffer.begin() + r.capacity * width, buffer.end(),
                                    [](std::uint8_t b) { return b == 0xAA; }));
        }
    }
}

TEST(LinuxAdapterList, NoRoomAtAllRefuses) {
    std::uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_FALSE(write_adapter_list({"eth0"}, buffer, 0, true));
    EXPECT_EQ(buffer[0], 0xAA);
}

// The driver lists every interface of this machine, and only those, as a
// wide list (Linux reports the NT family).
TEST(LinuxAdapterList, ListsThisMachine) {
    std::set<std::string> expected;
    struct if_nameindex* list = ::if_nameindex();
    ASSERT_NE(list, nullptr);
    for (const struct if_nameindex* i = list; i->if_index != 0; ++i) expected.insert(i->if_name);
    ::if_freenameindex(list);
    expected.insert("any");

    const std::uint32_t version = GetVersion();
    ASSERT_FALSE((version & 0x80000000u) && (version & 0xFFu) > 3);
    char16_t buffer[name_list_characters];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    std::uint32_t length = name_list_characters;
    ASSERT_EQ(PacketGetAdapterNames(buffer, &length), 1);

    std::vector<std::string> names;
    std::string name;
    std::size_t at = 0;
    for (; at < name_list_characters; ++at) {
        if (buffer[at] != 0) {
            name.push_back(static_cast<char>(buffer[at]));
        } else if (name.empty()) {
            break;
        } else {
            names.push_back(name);
            name.clear();
        }
    }
    ASSERT_LT(at, name_list_characters) << "the list is not terminated";
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), expected.size());
}

}  // namespace
}  // namespace drivercap::linux_driver
