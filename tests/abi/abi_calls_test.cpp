// The library's calls as a program built for libpcap makes them, linked
// against the library itself (and not libpcap): live handles on lo over the
// Linux driver with libpcap's 24-byte header, handles libpcap made passing
// through, libpcap's codes for a handle used before activation, and
// pcap_open_live's messages. Each test process has a network namespace of its
// own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

bool is_root() { return ::geteuid() == 0; }

// Datagrams of the given sizes to 127.0.0.1:`port`.
void send_datagrams(std::uint16_t port, const std::vector<std::size_t>& sizes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const std::size_t size : sizes) {
        const std::vector<char> payload(size, 'x');
        EXPECT_EQ(::sendto(fd, payload.data(), size, 0, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to),
                  static_cast<ssize_t>(size));
    }
    ::close(fd);
}

constexpr std::uint16_t port = 40123;
constexpr std::size_t headers = 14 + 20 + 8;

class AbiLive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root to capture";
        char error_text[PCAP_ERRBUF_SIZE] = {};
        handle = pcap_open_live("lo", 65535, 0, 100, error_text);
        ASSERT_NE(handle, nullptr) << error_text;
        bpf_program program{};
        ASSERT_EQ(pcap_compile(handle, &program, "udp port 40123", 1, PCAP_NETMASK_UNKNOWN), 0)
            << pcap_geterr(handle);
        ASSERT_EQ(pcap_setfilter(handle, &program), 0) << pcap_geterr(handle);
        pcap_freecode(&program);
    }
    void TearDown() override {
        if (handle) pcap_close(handle);
    }
    pcap_t* handle = nullptr;
};

// pcap_next_ex and pcap_dispatch hand over libpcap's header, with the
// lengths and a time stamp of now.
TEST_F(AbiLive, HandlersAndNextExGetLibpcapsHeader) {
    EXPECT_NE(std::string(pcap_lib_version()).find("drivercap version"), std::string::npos);
    EXPECT_EQ(pcap_datalink(handle), DLT_EN10MB);
    EXPECT_EQ(pcap_snapshot(handle), 65535);
    // The Linux driver joins the traffic at its first read.
    ASSERT_EQ(pcap_setnonblock(handle, 1, nullptr), 0);
    ASSERT_EQ(pcap_dispatch(
                  handle, -1, [](u_char*, const pcap_pkthdr*, const u_char*) {}, nullptr),
              0);
    ASSERT_EQ(pcap_setnonblock(handle, 0, nullptr), 0);
    const std::time_t before = std::time(nullptr);
    send_datagrams(port, {10, 1000, 3000});

    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int result = 0;
    for (int tries = 0; tries < 50 && result == 0; ++tries)
        result = pcap_next_ex(handle, &header, &data);
    ASSERT_EQ(result, 1) << pcap_geterr(handle);
    EXPECT_EQ(header->caplen, headers + 10);
    EXPECT_EQ(header->len, headers + 10);
    EXPECT_GE(header->ts.tv_sec, before - 1);
    EXPECT_LE(header->ts.tv_sec, std::time(nullptr) + 1);
    EXPECT_LT(header->ts.tv_usec, 1000000);
    EXPECT_EQ(data[12], 0x08);  // IPv4's EtherType
    EXPECT_EQ(data[13], 0x00);

    struct seen {
        std::vector<bpf_u_int32> lengths;
    } got;
    const auto collect = [](u_char* user, const pcap_pkthdr* h, const u_char*) {
        reinterpret_cast<seen*>(user)->lengths.push_back(h->caplen);
        reinterpret_cast<seen*>(user)->lengths.push_back(h->len);
    };
    for (int tries = 0; tries < 50 && got.lengths.size() < 4; ++tries)
        ASSERT_GE(pcap_dispatch(handle, -1, collect, reinterpret_cast<u_char*>(&got)), 0);
    EXPECT_EQ(got.lengths, (std::vector<bpf_u_int32>{headers + 1000, headers + 1000, headers + 3000,
                                                     headers + 3000}));
    pcap_stat stats{1, 1, 99};
    ASSERT_EQ(pcap_stats(handle, &stats), 0);
    EXPECT_EQ(stats.ps_recv, 3u);
    EXPECT_EQ(stats.ps_drop, 0u);
    EXPECT_EQ(stats.ps_ifdrop, 0u);
}

// The selectable descriptor turns readable when a packet waits, and a read
// without waiting then delivers it.
TEST_F(AbiLive, TheSelectableDescriptorSaysWhenAReadWouldDeliver) {
    const int fd = pcap_get_selectable_fd(handle);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pcap_get_required_select_timeout(handle), nullptr);
    ASSERT_EQ(pcap_setnonblock(handle, 1, nullptr), 0);
    EXPECT_EQ(pcap_getnonblock(handle, nullptr), 1);
    send_datagrams(port, {20});
    pollfd entry{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    int count = 0;
    const auto counting = [](u_char* user, const pcap_pkthdr*, const u_char*) {
        ++*reinterpret_cast<int*>(user);
    };
    EXPECT_EQ(pcap_dispatch(handle, -1, counting, reinterpret_cast<u_char*>(&count)), 1);
    EXPECT_EQ(count, 1);
}

// Before pcap_activate a handle answers as libpcap's does.
TEST(AbiNotActivated, CallsGiveLibpcapsCodesAndWords) {
    char error_text[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create("lo", error_text);
    ASSERT_NE(handle, nullptr) << error_text;
    const std::string not_activated = "This handle hasn't been activated yet";
    EXPECT_EQ(pcap_datalink(handle), PCAP_ERROR_NOT_ACTIVATED);
    EXPECT_EQ(pcap_geterr(handle), not_activated);
    EXPECT_EQ(pcap_snapshot(handle), PCAP_ERROR_NOT_ACTIVATED);
    pcap_stat stats{};
    EXPECT_EQ(pcap_stats(handle, &stats), PCAP_ERROR_NOT_ACTIVATED);
    pcap_pkthdr header{};
    EXPECT_EQ(pcap_next(handle, &header), nullptr);
    bpf_program program{};
    EXPECT_EQ(pcap_compile(handle, &program, "udp", 1, 0), PCAP_ERROR);
    EXPECT_STREQ(pcap_geterr(handle), "not-yet-activated pcap_t passed to pcap_compile");
    EXPECT_EQ(pcap_dump_open(handle, "/tmp/never.pcap"), nullptr);
    EXPECT_STREQ(pcap_geterr(handle),
                 "/tmp/never.pcap: not-yet-activated pcap_t passed to pcap_dump_open");
    EXPECT_EQ(pcap_set_snaplen(handle, 100), 0);
    EXPECT_EQ(pcap_setdirection(handle, PCAP_D_IN), PCAP_ERROR_NOT_ACTIVATED);
    pcap_close(handle);
}

// Non-blocking mode chosen before activation is noted and holds once the
// handle is activated, as libpcap's does.
TEST(AbiNotActivated, NonBlockingModeChosenBeforeHolds) {
    if (!is_root()) GTEST_SKIP() << "needs root to capture";
    char error_text[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create("lo", error_text);
    ASSERT_NE(handle, nullptr) << error_text;
    EXPECT_EQ(pcap_setnonblock(handle, 1, error_text), 0) << error_text;
    EXPECT_EQ(pcap_getnonblock(handle, error_text), PCAP_ERROR_NOT_ACTIVATED);
    ASSERT_EQ(pcap_activate(handle), 0) << pcap_geterr(handle);
    EXPECT_EQ(pcap_getnonblock(handle, error_text), 1);
    pcap_close(handle);
}

// Link types as libpcap answers them on a live handle: no extended bits, and a
// type the device lacks refused in libpcap's words (its name where libpcap
// has one).
TEST_F(AbiLive, LinkTypesAnswerAsLibpcaps) {
    EXPECT_EQ(pcap_datalink_ext(handle), 0);
    const struct {
        int type;
        const char* message;
    } refused[] = {
        {DLT_PPP, "PPP is not one of the DLTs supported by this device"},
        {147, "DLT 147 is not one of the DLTs supported by this device"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(pcap_set_datalink(handle, c.type), PCAP_ERROR) << c.type;
        EXPECT_STREQ(pcap_geterr(handle), c.message);
    }
    EXPECT_EQ(pcap_set_datalink(handle, DLT_EN10MB), 0) << pcap_geterr(handle);
    EXPECT_EQ(pcap_datalink(handle), DLT_EN10MB);
}

// No filter program, or one that is not valid BPF, is refused in libpcap's
// words, and the filter in place stays.
TEST_F(AbiLive, NoProgramOrOneThatIsNotValidBpfIsRefused) {
    bpf_insn jump_out[] = {BPF_STMT(BPF_JMP | BPF_JA, 5)};
    bpf_insn no_return[] = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0)};
    bpf_program empty{0, nullptr}, jumping_out{1, jump_out}, not_returning{1, no_return};
    const struct {
        bpf_program* program;
        const char* message;
    } refused[] = {
        {nullptr, "setfilter: No filter specified"},
        {&empty, "BPF program is not valid"},
        {&jumping_out, "BPF program is not valid"},
        {&not_returning, "BPF program is not valid"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(pcap_setfilter(handle, c.program), PCAP_ERROR) << c.message;
        EXPECT_STREQ(pcap_geterr(handle), c.message);
    }
    ASSERT_EQ(pcap_setnonblock(handle, 1, nullptr), 0);
    pcap_dispatch(
        handle, -1, [](u_char*, const pcap_pkthdr*, const u_char*) {}, nullptr);
    ASSERT_EQ(pcap_setnonblock(handle, 0, nullptr), 0);
    send_datagrams(port, {10});
    send_datagrams(port + 1, {10});
    int count = 0;
    const auto counting = [](u_char* user, const pcap_pkthdr*, const u_char*) {
        ++*reinterpret_cast<int*>(user);
    };
    for (int tries = 0; tries < 50 && count == 0; ++tries)
        ASSERT_GE(pcap_dispatch(handle, -1, counting, reinterpret_cast<u_char*>(&count)), 0);
    EXPECT_EQ(count, 1);
}

// A handle libpcap made (a dead one) is libpcap's throughout.
// A frame the driver refuses reads as libpcap words a refused send: the
// system call's name and the system's reason (checked against the installed
// libpcap by hand: "send: Invalid argument", "send: Message too long").
TEST_F(AbiLive, ARefusedSendIsWordedAsLibpcapWordsIt) {
    const std::vector<unsigned char> short_frame(3, 0);
    const std::vector<unsigned char> long_frame(70000, 0);
    struct row {
        const char* call;
        const std::vector<unsigned char>* frame;
        const char* message;
    };
    const row rows[] = {
        {"pcap_inject", &short_frame, "send: Invalid argument"},
        {"pcap_sendpacket", &short_frame, "send: Invalid argument"},
        {"pcap_inject", &long_frame, "send: Message too long"},
        {"pcap_sendpacket", &long_frame, "send: Message too long"},
    };
    for (const row& r : rows) {
        const int result =
            std::string(r.call) == "pcap_inject"
                ? pcap_inject(handle, r.frame->data(), r.frame->size())
                : pcap_sendpacket(handle, r.frame->data(), static_cast<int>(r.frame->size()));
        EXPECT_EQ(result, PCAP_ERROR) << r.call;
        EXPECT_STREQ(pcap_geterr(handle), r.message) << r.call << " of " << r.frame->size();
    }
    // A frame the driver takes is still sent.
    const std::vector<unsigned char> frame(60, 0);
    EXPECT_EQ(pcap_inject(handle, frame.data(), frame.size()), 60);
}

TEST(AbiLibpcapHandles, DeadHandlesAreLibpcaps) {
    pcap_t* handle = pcap_open_dead(DLT_EN10MB, 96);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pcap_datalink(handle), DLT_EN10MB);
    EXPECT_EQ(pcap_snapshot(handle), 96);
    bpf_program program{};
    ASSERT_EQ(pcap_compile(handle, &program, "tcp port 80", 1, 0), 0) << pcap_geterr(handle);
    EXPECT_GT(program.bf_len, 0u);
    pcap_freecode(&program);
    EXPECT_EQ(pcap_compile(handle, &program, "no such words", 1, 0), PCAP_ERROR);
    EXPECT_NE(std::string(pcap_geterr(handle)).find("syntax error"), std::string::npos);
    EXPECT_EQ(pcap_setdirection(handle, PCAP_D_IN), PCAP_ERROR);
    EXPECT_STREQ(pcap_geterr(handle),
                 "The packet direction cannot be set on a pcap_open_dead pcap_t");
    EXPECT_EQ(pcap_set_snaplen(handle, 10), PCAP_ERROR_ACTIVATED);
    pcap_close(handle);
}

// pcap_open_live's messages are composed as libpcap composes them: the
// device, the status's text and the activation's message.
TEST(AbiOpenLive, SaysWhatLibpcapSays) {
    if (!is_root()) GTEST_SKIP() << "needs root to capture";
    char error_text[PCAP_ERRBUF_SIZE] = {};
    EXPECT_EQ(pcap_open_live("nosuch", 65535, 0, 100, error_text), nullptr);
    EXPECT_STREQ(error_text, "nosuch: No such device exists (No such device exists)");
    // The system error libpcap leaves, which ngrep prints after the message.
    EXPECT_EQ(errno, ENODEV);
    pcap_t* handle = pcap_open_live("lo", 96, 1, 100, error_text);
    ASSERT_NE(handle, nullptr) << error_text;
    EXPECT_EQ(pcap_snapshot(handle), 96);
    pcap_close(handle);
}

// The descriptors this process has open.
int open_descriptors() {
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}

// As with libpcap, a program may open and close for ever: each close gives
// everything back, the slot included. Ten threads share the thousand opens,
// as the driver's open waits on the kernel for a while each time.
TEST(AbiOpenLive, OpensAndClosesAThousandTimesInOneProcess) {
    if (!is_root()) GTEST_SKIP() << "needs root to capture";
    constexpr int threads = 10;
    constexpr int opens_each = 100;
    const int descriptors_before = open_descriptors();
    std::atomic<int> opened{0};
    std::vector<std::thread> openers;
    for (int t = 0; t < threads; ++t) {
        openers.emplace_back([&opened] {
            char error_text[PCAP_ERRBUF_SIZE] = {};
            for (int i = 0; i < opens_each; ++i) {
                pcap_t* handle = pcap_open_live("lo", 96, 0, 100, error_text);
                if (!handle) {
                    ADD_FAILURE() << "open " << i << ": " << error_text;
                    return;
                }
                // Every other handle is asked for its descriptor, closed too.
                if (i % 2 == 0 && pcap_get_selectable_fd(handle) < 0) ADD_FAILURE();
                pcap_close(handle);
                ++opened;
            }
        });
    }
    for (std::thread& opener : openers) opener.join();
    EXPECT_EQ(opened.load(), threads * opens_each);
    EXPECT_EQ(open_descriptors(), descriptors_before);
}

// Far more live handles at once than the C++ API's four slots, each
// capturing (dumpcap opens one per interface), then all closed.
TEST(AbiOpenLive, HoldsManyLiveHandlesAtOnce) {
    if (!is_root()) GTEST_SKIP() << "needs root to capture";
    constexpr int held = 12;
    const int descriptors_before = open_descriptors();
    std::vector<pcap_t*> handles;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    for (int i = 0; i < held; ++i) {
        pcap_t* handle = pcap_open_live("lo", 96, 0, 100, error_text);
        ASSERT_NE(handle, nullptr) << "open " << i << ": " << error_text;
        ASSERT_EQ(pcap_setnonblock(handle, 1, error_text), 0) << error_text;
        handles.push_back(handle);
    }
    send_datagrams(port, {20});
    for (pcap_t* handle : handles) {
        pollfd entry{pcap_get_selectable_fd(handle), POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 5000), 1);
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        EXPECT_EQ(pcap_next_ex(handle, &header, &data), 1);
    }
    for (pcap_t* handle : handles) pcap_close(handle);
    EXPECT_EQ(open_descriptors(), descriptors_before);
}

// A program that retries pcap_activate on an interface that is down is
// refused each time and holds nothing meanwhile, so it opens once the link
// is up, however often it tried.
TEST(AbiOpenLive, RetriesOnADownInterfaceOpenOnceItIsUp) {
    if (!is_root()) GTEST_SKIP() << "needs root to make an interface";
    ASSERT_EQ(std::system("ip link add dcdown0 type veth peer name dcdown1"), 0);
    const int descriptors_before = open_descriptors();
    char error_text[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create("dcdown0", error_text);
    ASSERT_NE(handle, nullptr) << error_text;
    for (int attempt = 0; attempt < 10; ++attempt) {
        EXPECT_EQ(pcap_activate(handle), PCAP_ERROR_IFACE_NOT_UP);
        EXPECT_STREQ(pcap_geterr(handle), "That device is not up");
        EXPECT_EQ(errno, EINVAL) << "libpcap's system error";
    }
    EXPECT_EQ(open_descriptors(), descriptors_before);
    ASSERT_EQ(std::system("ip link set dcdown0 up"), 0);
    EXPECT_EQ(pcap_activate(handle), 0) << pcap_geterr(handle);
    pcap_close(handle);
    std::system("ip link del dcdown0");
}

}  // namespace
