// The getters and non-blocking controls of capture-file and dead handles,
// compared with the installed libpcap on the same file and the same dead
// handle, and pcap_lib_version's libpcap text.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/core/core_fixture.h"

namespace drivercap::testing {
namespace {

// One pcap record in the given byte order, for the byte-order flag.
void write_pcap_file(const std::string& file, bool big_endian) {
    auto put32 = [&](std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (big_endian ? 24 - 8 * i : 8 * i)));
    };
    auto put16 = [&](std::vector<std::uint8_t>& out, std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(big_endian ? v >> 8 : v));
        out.push_back(static_cast<std::uint8_t>(big_endian ? v : v >> 8));
    };
    std::vector<std::uint8_t> bytes;
    put32(bytes, 0xa1b2c3d4);
    put16(bytes, 2);
    put16(bytes, 4);
    for (const std::uint32_t word : {0u, 0u, 65535u, 1u}) put32(bytes, word);
    for (const std::uint32_t word : {7u, 0u, 14u, 14u}) put32(bytes, word);
    bytes.resize(bytes.size() + 14, 0);
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// What a handle answers, as libpcap's handles answer it.
struct answers {
    int setnonblock;
    std::string setnonblock_text;
    std::string geterr;
    int getnonblock;
    int fileno;
    bool has_file;
    int swapped;
    int major;
    int minor;
};

template <typename Handle, typename Calls>
answers ask(Handle* handle, Calls calls) {
    answers out{};
    char error_text[PCAP_ERRBUF_SIZE] = {};
    out.setnonblock = calls.setnonblock(handle, 1, error_text);
    out.setnonblock_text = error_text;
    out.geterr = calls.geterr(handle);
    error_text[0] = '\0';
    out.getnonblock = calls.getnonblock(handle, error_text);
    out.fileno = calls.fileno(handle);
    out.has_file = calls.file(handle) != nullptr;
    out.swapped = calls.is_swapped(handle);
    out.major = calls.major(handle);
    out.minor = calls.minor(handle);
    return out;
}

struct our_calls {
    decltype(&drivercap::pcap_setnonblock) setnonblock = drivercap::pcap_setnonblock;
    decltype(&drivercap::pcap_geterr) geterr = drivercap::pcap_geterr;
    decltype(&drivercap::pcap_getnonblock) getnonblock = drivercap::pcap_getnonblock;
    decltype(&drivercap::pcap_fileno) fileno = drivercap::pcap_fileno;
    decltype(&drivercap::pcap_file) file = drivercap::pcap_file;
    decltype(&drivercap::pcap_is_swapped) is_swapped = drivercap::pcap_is_swapped;
    decltype(&drivercap::pcap_major_version) major = drivercap::pcap_major_version;
    decltype(&drivercap::pcap_minor_version) minor = drivercap::pcap_minor_version;
};

struct libpcap_calls {
    decltype(&::pcap_setnonblock) setnonblock = ::pcap_setnonblock;
    decltype(&::pcap_geterr) geterr = ::pcap_geterr;
    decltype(&::pcap_getnonblock) getnonblock = ::pcap_getnonblock;
    decltype(&::pcap_fileno) fileno = ::pcap_fileno;
    decltype(&::pcap_file) file = ::pcap_file;
    decltype(&::pcap_is_swapped) is_swapped = ::pcap_is_swapped;
    decltype(&::pcap_major_version) major = ::pcap_major_version;
    decltype(&::pcap_minor_version) minor = ::pcap_minor_version;
};

void expect_same(const answers& ours, const answers& theirs) {
    EXPECT_EQ(ours.setnonblock, theirs.setnonblock);
    EXPECT_EQ(ours.setnonblock_text, theirs.setnonblock_text);
    EXPECT_EQ(ours.geterr, theirs.geterr);
    EXPECT_EQ(ours.getnonblock, theirs.getnonblock);
    EXPECT_EQ(ours.has_file, theirs.has_file);
    EXPECT_EQ(ours.swapped, theirs.swapped);
    EXPECT_EQ(ours.major, theirs.major);
    EXPECT_EQ(ours.minor, theirs.minor);
}

TEST_F(CoreFileTest, CaptureFileHandlesAnswerAsLibpcapsInBothByteOrders) {
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big-endian file" : "little-endian file");
        const std::string file = path(big_endian ? "big.pcap" : "little.pcap");
        write_pcap_file(file, big_endian);
        pcap_t* ours = open_file(file);
        ASSERT_NE(ours, nullptr);
        char error_text[PCAP_ERRBUF_SIZE] = {};
        ::pcap_t* theirs = ::pcap_open_offline(file.c_str(), error_text);
        ASSERT_NE(theirs, nullptr) << error_text;
        const answers our_answers = ask(ours, our_calls{});
        expect_same(our_answers, ask(theirs, libpcap_calls{}));
        EXPECT_EQ(our_answers.fileno, ::pcap_fileno(theirs));
        // Both select on the file's own descriptor.
        EXPECT_EQ(::pcap_get_selectable_fd(theirs), ::fileno(::pcap_file(theirs)));
        EXPECT_EQ(pcap_get_selectable_fd(ours), ::fileno(pcap_file(ours)));
        EXPECT_EQ(our_answers.swapped, big_endian ? 1 : 0);  // this machine is little-endian
        EXPECT_EQ(our_answers.major, 2);
        // The stream is the file's own, and reading still works after the calls.
        EXPECT_EQ(pcap_file(ours), ::pcap_file(ours->offline_file));
        std::vector<seen_packet> seen;
        EXPECT_EQ(pcap_dispatch(ours, -1, collect, as_user(seen)), 1);
        ::pcap_close(theirs);
    }
}

TEST_F(CoreFileTest, DeadHandlesAnswerAsLibpcaps) {
    pcap_t* ours = keep(pcap_open_dead(DLT_EN10MB, 65535));
    ASSERT_NE(ours, nullptr);
    ::pcap_t* theirs = ::pcap_open_dead(DLT_EN10MB, 65535);
    ASSERT_NE(theirs, nullptr);
    const answers our_answers = ask(ours, our_calls{});
    expect_same(our_answers, ask(theirs, libpcap_calls{}));
    // libpcap 1.10.3 gives 0 here, from its zeroed handle; its manual says -1.
    EXPECT_EQ(our_answers.fileno, -1);
    ::pcap_close(theirs);
}

TEST(LibVersion, NamesUsThenLibpcap) {
    const std::string text = drivercap::pcap_lib_version();
    EXPECT_EQ(text, std::string("drivercap version 0.1.0 (") + ::pcap_lib_version() + ")");
    EXPECT_EQ(drivercap::pcap_lib_version(), drivercap::pcap_lib_version());
}

}  // namespace
}  // namespace drivercap::testing
