// An application of the library end to end, against the fake driver: it
// compiles a filter for its live handle, installs it, reads through pcap_loop
// and pcap_next, writes every packet it reads to a capture file, and tcpdump
// lists that file.
#include <string>

#include "tests/core/core_fixture.h"

namespace drivercap::testing {
namespace {

using fake::op;

struct application_state {
    pcap_dumper_t* dumper;
    int packets;
};

void write_packet(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data) {
    auto* state = reinterpret_cast<application_state*>(user);
    pcap_dump(reinterpret_cast<unsigned char*>(state->dumper), header, data);
    ++state->packets;
}

TEST_F(CoreFileTest, ApplicationCapturesToFileThatTcpdumpLists) {
    if (!tcpdump_installed()) GTEST_SKIP() << "needs tcpdump";
    // What the driver delivers after filtering, over two blocks and a timeout.
    // Port 7777 is one that tcpdump prints as plain UDP.
    const std::vector<test_packet> first = {{1700000100, 10, 40000, 7777, 20},
                                            {1700000100, 20, 40001, 7777, 21}};
    const std::vector<test_packet> second = {{1700000101, 30, 40002, 7777, 22},
                                             {1700000101, 40, 40003, 7777, 23},
                                             {1700000102, 50, 40004, 7777, 24}};
    fake::queue_block(capture_block(first));
    fake::queue_block({});
    fake::queue_block(capture_block(second));

    char error_text[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = keep(pcap_open_live("eth0", 65535, 1, 1000, error_text));
    ASSERT_NE(handle, nullptr) << error_text;

    ::bpf_program program{};
    ASSERT_EQ(pcap_compile(handle, &program, "udp dst port 7777", 1, PCAP_NETMASK_UNKNOWN), 0)
        << pcap_geterr(handle);
    ASSERT_EQ(pcap_setfilter(handle, &program), 0) << pcap_geterr(handle);
    ASSERT_EQ(fake::calls_of(op::set_bpf).size(), 1u);
    EXPECT_EQ(fake::calls_of(op::set_bpf)[0].value, program.bf_len);
    pcap_freecode(&program);  // a live handle keeps no reference to it

    const std::string file = path("application.pcap");
    application_state state{pcap_dump_open(handle, file.c_str()), 0};
    ASSERT_NE(state.dumper, nullptr) << pcap_geterr(handle);

    ASSERT_EQ(pcap_loop(handle, 3, write_packet, reinterpret_cast<unsigned char*>(&state)), 0);
    for (int i = 0; i < 2; ++i) {
        pcap_pkthdr header{};
        const unsigned char* data = pcap_next(handle, &header);
        ASSERT_NE(data, nullptr) << "packet " << state.packets;
        write_packet(reinterpret_cast<unsigned char*>(&state), &header, data);
    }
    pcap_dump_close(state.dumper);
    EXPECT_EQ(state.packets, 5);

    EXPECT_EQ(tcpdump_count(file), 5);
    const std::vector<std::string> lines = tcpdump_lines(file);
    ASSERT_EQ(lines.size(), 5u);
    std::vector<test_packet> all = first;
    all.insert(all.end(), second.begin(), second.end());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::string flow = "IP 10.0.0.1." + std::to_string(all[i].source_port) +
                                 " > 10.0.0.2.7777: UDP, length " + std::to_string(all[i].payload);
        EXPECT_NE(lines[i].find(flow), std::string::npos);
    }
}

}  // namespace
}  // namespace drivercap::testing
