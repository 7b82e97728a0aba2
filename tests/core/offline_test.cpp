// Capture files: records that pcap_read delivered from a driver block are
// written with pcap_dump and read back through libpcap's reader, filtered by
// the handle's filter, with our 16-byte header on both sides.
#include <filesystem>
#include <string>

#include "tests/core/core_fixture.h"

namespace drivercap::testing {
namespace {

// Five packets, three of them UDP to port 53. One was cut short by the
// driver, and one has seconds past 2^31 (unsigned in our header, 32 bits in
// the file), so both lengths and the whole timestamp must survive.
const std::vector<test_packet> captured = {
    {1700000000, 1, 40000, 53, 32},        {1700000000, 999999, 40001, 123, 48},
    {1700000001, 500, 40002, 53, 100, 60}, {0xF0000000u, 42, 40003, 9, 0},
    {1700000002, 7, 40004, 53, 1},
};
const std::vector<test_packet> to_port_53 = {captured[0], captured[2], captured[4]};

class CaptureFile : public CoreFileTest {
  protected:
    // The captured packets, read from a live handle and written to `file`.
    void write_capture(const std::string& file) {
        fake::queue_block(capture_block(captured));
        pcap_t* live = open_live();
        ASSERT_NE(live, nullptr);
        pcap_dumper_t* dumper = pcap_dump_open(live, file.c_str());
        ASSERT_NE(dumper, nullptr) << pcap_geterr(live);
        EXPECT_EQ(pcap_dispatch(live, 0, pcap_dump, reinterpret_cast<unsigned char*>(dumper)),
                  static_cast<int>(captured.size()));
        pcap_dump_close(dumper);
    }

    // An offline handle on `file` with `expression` installed as its filter.
    pcap_t* open_filtered(const std::string& file, const char* expression) {
        pcap_t* handle = open_file(file);
        if (!handle) return nullptr;
        ::bpf_program program{};
        EXPECT_EQ(pcap_compile(handle, &program, expression, 1, PCAP_NETMASK_UNKNOWN), 0)
            << pcap_geterr(handle);
        // The handle owns the instructions from here on: no pcap_freecode.
        EXPECT_EQ(pcap_setfilter(handle, &program), 0);
        return handle;
    }

    const std::string capture = path("capture.pcap");
    std::vector<seen_packet> seen;
};

TEST_F(CaptureFile, ReadsBackEveryRecordWithoutFilter) {
    write_capture(capture);
    pcap_t* handle = open_file(capture);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->descriptor, -1);
    EXPECT_EQ(handle->buffer, nullptr);
    EXPECT_EQ(pcap_datalink(handle), DLT_EN10MB);
    EXPECT_EQ(pcap_snapshot(handle), 65535);

    EXPECT_EQ(pcap_dispatch(handle, -1, collect, as_user(seen)), 5);
    expect_packets(seen, captured);
    // The end of the file: dispatch 0, loop 0, next null.
    EXPECT_EQ(pcap_dispatch(handle, 0, collect, as_user(seen)), 0);
    EXPECT_EQ(pcap_loop(handle, 3, collect, as_user(seen)), 0);
    pcap_pkthdr header{{7, 7}, 7, 7};
    EXPECT_EQ(pcap_next(handle, &header), nullptr);
    EXPECT_EQ(header.ts.tv_sec, 7u);
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(CaptureFile, FilterPassesOnlyMatchingRecords) {
    write_capture(capture);
    pcap_t* handle = open_filtered(capture, "udp dst port 53");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pcap_dispatch(handle, 0, collect, as_user(seen)), 3);
    expect_packets(seen, to_port_53);
}

// Counts are of packets delivered, not read: rejected ones do not count.
TEST_F(CaptureFile, CountsDeliveredPacketsAcrossCalls) {
    write_capture(capture);
    pcap_t* handle = open_filtered(capture, "udp dst port 53");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pcap_dispatch(handle, 2, collect, as_user(seen)), 2);
    EXPECT_EQ(pcap_dispatch(handle, 2, collect, as_user(seen)), 1);
    EXPECT_EQ(pcap_dispatch(handle, 2, collect, as_user(seen)), 0);
    expect_packets(seen, to_port_53);
}

TEST_F(CaptureFile, LoopAndNextReadTheFile) {
    write_capture(capture);
    pcap_t* handle = open_file(capture);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pcap_loop(handle, 2, collect, as_user(seen)), 0);
    ASSERT_EQ(seen.size(), 2u);

    pcap_pkthdr header{};
    const unsigned char* data = pcap_next(handle, &header);
    ASSERT_NE(data, nullptr);
    const std::vector<std::uint8_t> bytes(data, data + header.caplen);
    seen.push_back({header, bytes});

    // No count: to the end of the file, then 0.
    EXPECT_EQ(pcap_loop(handle, 0, collect, as_user(seen)), 0);
    expect_packets(seen, captured);
}

TEST_F(CaptureFile, TcpdumpListsTheWrittenFile) {
    if (!tcpdump_installed()) GTEST_SKIP() << "needs tcpdump";
    write_capture(capture);
    EXPECT_EQ(tcpdump_count(capture), static_cast<int>(captured.size()));
    // tcpdump's own compiler and our filtered reader agree.
    EXPECT_EQ(tcpdump_lines(capture, "udp dst port 53").size(), to_port_53.size());
}

TEST_F(CaptureFile, TruncatedFileGivesLibpcapsError) {
    write_capture(capture);
    std::filesystem::resize_file(capture, std::filesystem::file_size(capture) - 5);
    pcap_t* handle = open_file(capture);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pcap_dispatch(handle, 0, collect, as_user(seen)), -1);
    EXPECT_EQ(seen.size(), captured.size() - 1);
    EXPECT_EQ(std::string(pcap_geterr(handle)),
              "truncated dump file; tried to read 43 captured bytes, only got 38");

    pcap_t* again = open_file(capture);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(pcap_loop(again, 0, collect, as_user(seen)), -1);
    pcap_pkthdr header{};
    EXPECT_EQ(pcap_next(again, &header), nullptr);
}

TEST_F(CaptureFile, OpenFailureGivesLibpcapsMessage) {
    struct open_case {
        const char* name;
        std::string contents;  // "" leaves the file missing
        std::string message;   // after "PATH: " when `with_path`
        bool with_path;
    };
    const open_case cases[] = {
        {"missing.pcap", "", "No such file or directory", true},
        {"text.pcap", "hello\n", "unknown file format", false},
        // libpcap counts the bytes read after the 4-byte magic number.
        {"short.pcap", std::string("\xd4\xc3\xb2\xa1\x02\x00", 6),
         "truncated dump file; tried to read 24 file header bytes, only got 2", false},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = path(c.name);
        if (!c.contents.empty()) {
            FILE* out = std::fopen(name.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(c.contents.data(), 1, c.contents.size(), out);
            std::fclose(out);
        }
        char error_text[PCAP_ERRBUF_SIZE] = {};
        EXPECT_EQ(pcap_open_offline(name.c_str(), error_text), nullptr);
        EXPECT_EQ(std::string(error_text), c.with_path ? name + ": " + c.message : c.message);
    }
}

}  // namespace
}  // namespace drivercap::testing
