// The refusals of pcap_sendpacket and pcap_inject on capture-file and dead
// handles, compared with the installed libpcap's on the same file and the
// same kind of handle.
#include <climits>
#include <cstdio>
#include <string>

#include "tests/core/core_fixture.h"

namespace drivercap::testing {
namespace {

// The messages of a handle for every length case, as each library gives them.
struct send_answers {
    std::vector<int> results;
    std::vector<std::string> messages;
};

template <typename Handle, typename Send, typename Inject, typename Error>
send_answers ask(Handle* handle, Send send, Inject inject, Error error) {
    static const unsigned char frame[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    send_answers out;
    auto keep = [&](int result) {
        out.results.push_back(result);
        out.messages.emplace_back(error(handle));
    };
    keep(send(handle, frame, 60));
    keep(send(handle, frame, 0));
    keep(send(handle, frame, -5));
    keep(inject(handle, frame, 60));
    keep(inject(handle, frame, 0));
    keep(inject(handle, frame, std::size_t{INT_MAX} + 1));
    return out;
}

send_answers ours(pcap_t* handle) {
    return ask(handle, drivercap::pcap_sendpacket, drivercap::pcap_inject, drivercap::pcap_geterr);
}

send_answers theirs(::pcap_t* handle) {
    return ask(handle, ::pcap_sendpacket, ::pcap_inject, ::pcap_geterr);
}

// libpcap 1.10.3 ends its length messages with the text of whatever errno
// held (": Success" here); ours stop before it.
void expect_same(const send_answers& our, const send_answers& their) {
    EXPECT_EQ(our.results, their.results);
    ASSERT_EQ(our.messages.size(), their.messages.size());
    for (std::size_t i = 0; i < our.messages.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const std::string& mine = our.messages[i];
        const std::string& control = their.messages[i];
        EXPECT_TRUE(control == mine || control.rfind(mine + ": ", 0) == 0)
            << "ours: " << mine << "\nlibpcap: " << control;
    }
}

TEST_F(CoreFileTest, SendingOnACaptureFileIsRefusedAsLibpcapRefusesIt) {
    const std::string file = path("one.pcap");
    ::pcap_t* writer_handle = ::pcap_open_dead(DLT_EN10MB, 65535);
    ::pcap_dumper_t* writer = ::pcap_dump_open(writer_handle, file.c_str());
    ASSERT_NE(writer, nullptr);
    ::pcap_dump_close(writer);
    ::pcap_close(writer_handle);

    pcap_t* our_file = open_file(file);
    ASSERT_NE(our_file, nullptr);
    char error_text[PCAP_ERRBUF_SIZE] = {};
    ::pcap_t* their_file = ::pcap_open_offline(file.c_str(), error_text);
    ASSERT_NE(their_file, nullptr) << error_text;
    const send_answers answers = ours(our_file);
    expect_same(answers, theirs(their_file));
    EXPECT_EQ(answers.messages[0], "Sending packets isn't supported on savefiles");
    ::pcap_close(their_file);
    // The file reads on after the refusals.
    std::vector<seen_packet> seen;
    EXPECT_EQ(pcap_dispatch(our_file, -1, collect, as_user(seen)), 0);
}

TEST_F(CoreFileTest, SendingOnADeadHandleIsRefusedAsLibpcapRefusesIt) {
    pcap_t* our_dead = keep(pcap_open_dead(DLT_EN10MB, 65535));
    ASSERT_NE(our_dead, nullptr);
    ::pcap_t* their_dead = ::pcap_open_dead(DLT_EN10MB, 65535);
    ASSERT_NE(their_dead, nullptr);
    const send_answers answers = ours(our_dead);
    expect_same(answers, theirs(their_dead));
    EXPECT_EQ(answers.messages[3], "Packets can't be sent on a pcap_open_dead pcap_t");
    ::pcap_close(their_dead);
}

}  // namespace
}  // namespace drivercap::testing
