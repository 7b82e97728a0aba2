// pcap_close and what a handle owns: its buffer, the instructions of the last
// filter installed on it while it had no adapter, and its capture file. Leaks
// show in the sanitizer build's leak check at the end of the run.
#include "backend/slot_table.h"
#include "tests/core/core_fixture.h"

namespace drivercap::testing {
namespace {

using fake::op;

::bpf_program compiled(pcap_t* handle, const char* expression) {
    ::bpf_program program{};
    EXPECT_EQ(pcap_compile(handle, &program, expression, 1, PCAP_NETMASK_UNKNOWN), 0)
        << pcap_geterr(handle);
    return program;
}

class ReleaseWithLibpcap : public CoreFileTest {
  protected:
    // A capture file of packets to ports 53, 123 and 9.
    std::string write_ports_file() {
        const std::string file = path("ports.pcap");
        pcap_t* writer = keep(pcap_open_dead(DLT_EN10MB, 65535));
        pcap_dumper_t* dumper = pcap_dump_open(writer, file.c_str());
        EXPECT_NE(dumper, nullptr) << pcap_geterr(writer);
        if (!dumper) return file;
        for (const test_packet& packet : packets) {
            const std::vector<std::uint8_t> bytes = captured_bytes(packet);
            const pcap_pkthdr header{{packet.seconds, packet.microseconds},
                                     static_cast<std::uint32_t>(bytes.size()),
                                     wire_length(packet)};
            pcap_dump(reinterpret_cast<unsigned char*>(dumper), &header, bytes.data());
        }
        pcap_dump_close(dumper);
        return file;
    }

    const std::vector<test_packet> packets = {
        {1, 0, 40000, 53, 4}, {2, 0, 40000, 123, 4}, {3, 0, 40000, 9, 4}, {4, 0, 40000, 123, 4}};
    std::vector<seen_packet> seen;
};

// The second program replaces the first; the first stays the caller's (freed
// here), the second is the handle's (freed by pcap_close in TearDown).
TEST_F(ReleaseWithLibpcap, SecondSetfilterReplacesTheFirst) {
    pcap_t* handle = open_file(write_ports_file());
    ASSERT_NE(handle, nullptr);
    ::bpf_program first = compiled(handle, "udp dst port 53");
    ::bpf_program second = compiled(handle, "udp dst port 123");
    ASSERT_EQ(pcap_setfilter(handle, &first), 0);
    ASSERT_EQ(pcap_setfilter(handle, &second), 0);
    EXPECT_EQ(handle->filter.bf_len, second.bf_len);
    EXPECT_EQ(handle->filter.bf_insns, second.bf_insns);
    pcap_freecode(&first);

    EXPECT_EQ(pcap_dispatch(handle, 0, collect, as_user(seen)), 2);
    expect_packets(seen, {packets[1], packets[3]});
    EXPECT_TRUE(fake::calls().empty());
}

// A live handle hands its program to the driver and owns nothing of it.
TEST_F(ReleaseWithLibpcap, LiveHandleKeepsNoFilter) {
    pcap_t* handle = open_live();
    ASSERT_NE(handle, nullptr);
    ::bpf_program program = compiled(handle, "udp");
    ASSERT_EQ(pcap_setfilter(handle, &program), 0);
    const auto given = fake::calls_of(op::set_bpf);
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].pointer, &program);
    EXPECT_EQ(handle->filter.bf_len, 0u);
    EXPECT_EQ(handle->filter.bf_insns, nullptr);
    pcap_freecode(&program);
}

// The usual pattern on a live handle whose adapter is already released:
// pcap_setfilter refuses and takes nothing, so the caller's pcap_freecode and
// then pcap_close free each thing once (the sanitizer build would report a
// second free).
TEST_F(ReleaseWithLibpcap, SetfilterAfterCloseAdapterLeavesTheProgramTheCallers) {
    char error_text[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_live("eth0", 65535, 0, 100, error_text);
    ASSERT_NE(handle, nullptr) << error_text;
    ::bpf_program program = compiled(handle, "udp");
    pcap_close_adapter(handle);
    const std::size_t before = fake::calls().size();
    EXPECT_EQ(pcap_setfilter(handle, &program), -1);
    EXPECT_STREQ(pcap_geterr(handle), "pcap_setfilter(): no adapter");
    EXPECT_EQ(handle->filter.bf_insns, nullptr);
    EXPECT_EQ(fake::calls().size(), before);
    pcap_freecode(&program);
    pcap_close(handle);
    EXPECT_EQ(fake::open_adapters(), 0);
}

// Every kind of handle, opened and closed over and over, with a filter the
// handle owns where it can own one: nothing may leak.
TEST_F(ReleaseWithLibpcap, OpenCloseCyclesLeakNothing) {
    const std::string file = write_ports_file();
    for (int round = 0; round < 20; ++round) {
        pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
        ASSERT_NE(dead, nullptr);
        ::bpf_program owned_by_dead = compiled(dead, "udp");
        ASSERT_EQ(pcap_setfilter(dead, &owned_by_dead), 0);
        pcap_close(dead);

        char error_text[PCAP_ERRBUF_SIZE] = {};
        pcap_t* offline = pcap_open_offline(file.c_str(), error_text);
        ASSERT_NE(offline, nullptr) << error_text;
        ::bpf_program owned_by_file = compiled(offline, "udp dst port 9");
        ASSERT_EQ(pcap_setfilter(offline, &owned_by_file), 0);
        seen.clear();
        EXPECT_EQ(pcap_dispatch(offline, 1, collect, as_user(seen)), 1);
        pcap_close(offline);
    }
    // The table's four slots, each opened once and released.
    for (int slot = 0; slot < adapter_slot_capacity; ++slot) {
        char error_text[PCAP_ERRBUF_SIZE] = {};
        pcap_t* live = pcap_open_live("eth0", 65535, 0, 100, error_text);
        ASSERT_NE(live, nullptr) << error_text;
        fake::queue_block(capture_block({packets[0]}));
        EXPECT_EQ(pcap_dispatch(live, 0, collect, as_user(seen)), 1);
        pcap_close(live);
    }
    EXPECT_EQ(fake::open_adapters(), 0);
    EXPECT_EQ(fake::live_packets(), 0);
}

}  // namespace
}  // namespace drivercap::testing
