// Adapter enumeration and the default device, against the fake driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "packet_driver/fake/fake_driver.h"

namespace drivercap {
namespace {

using namespace std::string_literals;

constexpr char no_adapters[] = "pcap_lookupdev(): no adapters found";

class Enumeration : public ::testing::Test {
  protected:
    void SetUp() override { fake::reset(); }

    static void names_8bit(const std::string& bytes) {
        fake::set_version(fake::version_9x);
        fake::set_adapter_names_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    static void names_wide(const std::u16string& characters) {
        fake::set_version(fake::version_nt);
        fake::set_adapter_names_wide(characters);
    }
    static std::vector<std::string> table() {
        return std::vector<std::string>(adapter_names, adapter_names + adapter_name_count);
    }
};

// The family bits of GetVersion choose the encoding. The same bytes read as
// 8-bit names give "ab" and "cd"; read as 16-bit characters (0x6261, 0x6320,
// 0x0064) and narrowed they give "a d".
TEST_F(Enumeration, VersionChoosesTheEncoding) {
    struct row {
        std::uint32_t version;
        std::vector<std::string> names;
    };
    const std::vector<std::string> as_8bit{"ab", "cd"};
    const std::vector<std::string> as_wide{"a d"};
    const row rows[] = {
        {0x80000004u, as_8bit}, {0x8000000Au, as_8bit}, {0x80000A04u, as_8bit},
        {0x80000003u, as_wide}, {0x80000000u, as_wide}, {0x00000004u, as_wide},
        {0x0000000Au, as_wide}, {0x7FFFFFFFu, as_wide},
    };
    const std::string bytes("ab cd\0\0\0\0"s);
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.version);
        fake::reset();
        fake::set_version(r.version);
        fake::set_adapter_names_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        EXPECT_EQ(enumerate_adapters(), static_cast<int>(r.names.size()));
        EXPECT_EQ(table(), r.names);
        // Both forms are asked for with a length of 500 characters.
        const auto calls = fake::calls_of(fake::op::get_adapter_names);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].value, 500);
    }
}

TEST_F(Enumeration, ListsOfBothEncodings) {
    struct row {
        bool wide;
        std::string bytes;     // for the 8-bit list
        std::u16string chars;  // for the wide list
        std::vector<std::string> names;
    };
    const row rows[] = {
        {false, "alpha beta\0\0"s, u"", {"alpha", "beta"}},
        {false, "a\0b\0c\0\0"s, u"", {"a", "b", "c"}},
        {false, "alpha  beta\0\0"s, u"", {"alpha"}},
        {false, "\0alpha\0\0"s, u"", {}},
        {false, " alpha\0\0"s, u"", {}},
        {false, "a b c d e\0\0"s, u"", {"a", "b", "c", "d"}},
        {false, "alpha beta"s, u"", {"alpha", "beta"}},  // the rest of the buffer is zero
        {false, std::string(500, 'x'), u"", {}},
        {false, std::string(499, 'x') + " tail"s, u"", {std::string(499, 'x')}},
        {true, "", u"my card\0lo\0\0"s, {"my card", "lo"}},
        {true, "", u"\u0170\u0430\u00e9\0\0"s, {"\x70\x30\xe9"}},
        {true, "", u"\0eth0\0\0"s, {}},
        {true, "", u"a\0b\0c\0d\0e\0\0"s, {"a", "b", "c", "d"}},
        {true, "", std::u16string(500, u'x'), {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.wide ? "wide" : testing::PrintToString(r.bytes));
        fake::reset();
        if (r.wide)
            names_wide(r.chars);
        else
            names_8bit(r.bytes);
        EXPECT_EQ(enumerate_adapters(), static_cast<int>(r.names.size()));
        EXPECT_EQ(table(), r.names);
    }
}

// Leaves junk where the next call's locals will stand, so that a list
// buffer that is not cleared before the driver call shows up as names.
[[gnu::noinline]] void dirty_the_stack() {
    volatile char junk[8192];
    for (std::size_t i = 0; i < sizeof junk; ++i) junk[i] = i % 2 ? ' ' : 'j';
}

TEST_F(Enumeration, NoNamesWhenTheDriverWritesNothingOrRefuses) {
    names_8bit("eth0 eth1\0\0"s);
    ASSERT_EQ(enumerate_adapters(), 2);

    fake::set_adapter_names_bytes({});  // writes nothing at all
    dirty_the_stack();
    EXPECT_EQ(enumerate_adapters(), 0);
    EXPECT_EQ(adapter_name_count, 0);

    names_8bit("eth0 eth1\0\0"s);
    fake::refuse(fake::op::get_adapter_names, 1);  // a list is there, but refused
    EXPECT_EQ(enumerate_adapters(), 0);
    EXPECT_EQ(adapter_name_count, 0);
    EXPECT_EQ(enumerate_adapters(), 2);
}

TEST_F(Enumeration, LookupdevWithoutNames) {
    const std::string lists[] = {"\0eth0\0\0"s, " eth0\0\0"s, ""s};
    for (const std::string& list : lists) {
        fake::reset();
        names_8bit(list);
        char error_text[PCAP_ERRBUF_SIZE];
        std::memset(error_text, '#', sizeof error_text);
        EXPECT_EQ(pcap_lookupdev(error_text), nullptr);
        // The message is copied whole, with its terminator, and nothing more.
        EXPECT_EQ(std::memcmp(error_text, no_adapters, sizeof no_adapters), 0);
        EXPECT_EQ(error_text[sizeof no_adapters], '#');
    }
    fake::reset();
    names_8bit("eth0\0\0"s);
    fake::refuse(fake::op::get_adapter_names);
    char error_text[PCAP_ERRBUF_SIZE] = {};
    EXPECT_EQ(pcap_lookupdev(error_text), nullptr);
    EXPECT_STREQ(error_text, no_adapters);
}

// The first name whose first three characters are not all p (either case),
// else the first name.
TEST_F(Enumeration, DefaultDeviceChoice) {
    struct row {
        std::string list;
        const char* chosen;
        int index;
    };
    const row rows[] = {
        {"Ppp0 net1", "net1", 1},
        {"pppA PPPB", "pppA", 0},
        {"pp net1", "pp", 0},
        {"pPq x", "pPq", 0},
        {"p x", "p", 0},
        {"PPP ppp0 eth0", "eth0", 2},
        {"ppp0 ppp1 ppp2 ppp3 eth0", "ppp0", 0},  // eth0 is beyond the table
        {"eth0 ppp0", "eth0", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.list);
        fake::reset();
        names_8bit(r.list + "\0\0"s);
        char error_text[PCAP_ERRBUF_SIZE] = "untouched";
        char* chosen = pcap_lookupdev(error_text);
        ASSERT_NE(chosen, nullptr);
        EXPECT_STREQ(chosen, r.chosen);
        EXPECT_EQ(chosen, adapter_names[r.index]);  // the block itself, not a copy
        EXPECT_STREQ(error_text, "untouched");
    }
}

TEST_F(Enumeration, EarlierNamesStayReadable) {
    names_wide(u"eth0\0\0"s);
    char error_text[PCAP_ERRBUF_SIZE] = {};
    const char* first = pcap_lookupdev(error_text);
    ASSERT_STREQ(first, "eth0");

    names_wide(u"wlan7\0\0"s);
    const char* second = pcap_lookupdev(error_text);
    ASSERT_STREQ(second, "wlan7");
    EXPECT_NE(first, second);  // a fresh block, the old one left in place
    EXPECT_STREQ(first, "eth0");
    EXPECT_EQ(fake::calls_of(fake::op::get_adapter_names).size(), 2u);  // no cache
}

}  // namespace
}  // namespace drivercap
