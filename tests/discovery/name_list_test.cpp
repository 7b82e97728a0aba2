// The name-list scanner and the copy into name blocks, on exact-size heap
// buffers so that ASan reports any read past a list's end.
#include "discovery/name_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace {

constexpr std::size_t list_size = name_list_characters;

std::vector<std::string> names_in(std::span<const std::uint8_t> list, std::size_t table = 4) {
    std::vector<name_span> spans(table);
    spans.resize(scan_name_list(list, spans));
    std::vector<std::string> names;
    for (const name_span& s : spans)
        names.emplace_back(reinterpret_cast<const char*>(list.data()) + s.start, s.length);
    return names;
}

std::vector<std::string> names_in(std::span<const char16_t> list, std::size_t table = 4) {
    std::vector<name_span> spans(table);
    spans.resize(scan_name_list(list, spans));
    std::vector<std::string> names;
    for (const name_span& s : spans) {
        std::string name;
        for (std::size_t k = 0; k < s.length; ++k)
            name.push_back(static_cast<char>(list[s.start + k] & 0xFF));
        names.push_back(name);
    }
    return names;
}

// A full-size list buffer: `text` at its start, zeros after it.
std::vector<std::uint8_t> narrow_list(const std::string& text) {
    std::vector<std::uint8_t> list(list_size, 0);
    std::copy(text.begin(), text.end(), list.begin());
    return list;
}

TEST(NameListScan, NarrowLists) {
    using namespace std::string_literals;
    struct row {
        std::string text;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {""s, {}},
        {"\0alpha\0\0"s, {}},
        {" alpha\0\0"s, {}},
        {"alpha beta\0\0"s, {"alpha", "beta"}},
        {"a\0bb\0ccc\0\0"s, {"a", "bb", "ccc"}},
        {"a b\0c\0\0"s, {"a", "b", "c"}},
        {"alpha  beta\0\0"s, {"alpha"}},
        {"alpha \0beta\0\0"s, {"alpha"}},
        {"a b c d e f\0\0"s, {"a", "b", "c", "d"}},
        {"\xff\x01\x7f\0\0"s, {"\xff\x01\x7f"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.text));
        EXPECT_EQ(names_in(narrow_list(r.text)), r.names);
    }
}

TEST(NameListScan, WideLists) {
    struct row {
        std::u16string text;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {u"", {}},
        {std::u16string(u"\0eth0\0\0", 7), {}},
        {std::u16string(u"my card\0lo\0\0", 12), {"my card", "lo"}},
        {std::u16string(u" x\0\0", 4), {" x"}},  // a space is part of a wide name
        {std::u16string(u"\u0163\u4141z\0\0", 5), {"\x63\x41z"}},
        {std::u16string(u"a\0b\0c\0d\0e\0\0", 11), {"a", "b", "c", "d"}},
    };
    for (const row& r : rows) {
        std::vector<char16_t> list(list_size, 0);
        std::copy(r.text.begin(), r.text.end(), list.begin());
        EXPECT_EQ(names_in(std::span<const char16_t>(list)), r.names);
    }
}

// A list that fills its buffer without an empty name is read only up to the
// buffer's end, and a name cut by the end is not taken. The vectors are
// exactly the buffer's size, so ASan reports a read past the end.
TEST(NameListScan, FullBufferStaysInside) {
    std::vector<std::uint8_t> narrow(list_size, 'x');
    EXPECT_EQ(names_in(narrow), std::vector<std::string>{});
    narrow[list_size - 1] = ' ';
    EXPECT_EQ(names_in(narrow), std::vector<std::string>{std::string(list_size - 1, 'x')});
    narrow[10] = 0;
    EXPECT_EQ(names_in(narrow),
              (std::vector<std::string>{std::string(10, 'x'), std::string(list_size - 12, 'x')}));
    narrow[list_size - 1] = 'y';
    EXPECT_EQ(names_in(narrow), std::vector<std::string>{std::string(10, 'x')});

    std::vector<char16_t> wide(list_size, u'x');
    EXPECT_EQ(names_in(std::span<const char16_t>(wide)), std::vector<std::string>{});
    wide[list_size - 1] = 0;
    EXPECT_EQ(names_in(std::span<const char16_t>(wide)),
              std::vector<std::string>{std::string(list_size - 1, 'x')});
}

TEST(NameListScan, StopsWhenTheTableIsFull) {
    const auto list = narrow_list(std::string("a b c\0\0", 7));
    EXPECT_EQ(names_in(list, 2), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(names_in(list, 0), std::vector<std::string>{});
}

// Allocation is seen through a recording allocator: each block is exactly
// one byte longer than its name, and the first failure ends the copy.
struct recording_allocator {
    static inline std::vector<std::size_t> sizes;
    static inline int fail_at = -1;  // the call that fails, counting from 0
    static void* allocate(std::size_t size) {
        const int call = static_cast<int>(sizes.size());
        sizes.push_back(size);
        return call == fail_at ? nullptr : std::malloc(size);
    }
};

class NameCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        recording_allocator::sizes.clear();
        recording_allocator::fail_at = -1;
    }
    void TearDown() override {
        for (char* block : table) std::free(block);
    }
    char* table[4] = {};
};

TEST_F(NameCopy, BlocksHoldTheNameAndAZero) {
    std::vector<char16_t> list(list_size, 0);
    const std::u16string text(u"wide name\0\u01ffb\0\0", 14);
    std::copy(text.begin(), text.end(), list.begin());
    name_span spans[4];
    const std::size_t found = scan_name_list(std::span<const char16_t>(list), spans);
    ASSERT_EQ(found, 2u);
    EXPECT_EQ(copy_names(std::span<const char16_t>(list), std::span(spans, found), table,
                         recording_allocator::allocate),
              2u);
    EXPECT_EQ(recording_allocator::sizes, (std::vector<std::size_t>{10, 3}));
    EXPECT_STREQ(table[0], "wide name");
    EXPECT_STREQ(table[1],
                 "\xff"
                 "b");
}

TEST_F(NameCopy, FailedAllocationKeepsTheNamesSoFar) {
    const auto list = narrow_list(std::string("eth0 eth1 eth2\0\0", 16));
    name_span spans[4];
    const std::size_t found = scan_name_list(list, spans);
    ASSERT_EQ(found, 3u);
    recording_allocator::fail_at = 1;
    EXPECT_EQ(copy_names(list, std::span(spans, found), table, recording_allocator::allocate), 1u);
    EXPECT_EQ(recording_allocator::sizes.size(), 2u);  // nothing tried after the failure
    EXPECT_STREQ(table[0], "eth0");
    EXPECT_EQ(table[1], nullptr);
}

TEST_F(NameCopy, NeverWritesPastTheTable) {
    const auto list = narrow_list(std::string("a b c\0\0", 7));
    name_span spans[4];
    const std::size_t found = scan_name_list(list, spans);
    ASSERT_EQ(found, 3u);
    EXPECT_EQ(copy_names(list, std::span(spans, found), std::span(table, 2),
                         recording_allocator::allocate),
              2u);
    EXPECT_EQ(table[2], nullptr);
}

}  // namespace
}  // namespace drivercap
