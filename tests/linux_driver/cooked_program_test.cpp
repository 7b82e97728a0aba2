// The kernel's form of a program libpcap compiled for a cooked header: which
// programs have one, and that it takes what the program takes. libpcap's
// interpreter runs both: the program on the cooked record, its kernel form
// on the packet alone, as the kernel's cooked socket sees it, with the
// kernel's answers to its ancillary loads put in.
#include "packet_driver/linux/cooked_program.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <pcap/pcap.h>

#include <optional>
#include <string>
#include <vector>

#include "packet_driver/linux/cooked_header.h"

namespace drivercap::linux_driver {
namespace {

std::vector<sock_filter> compiled(int link_type, const std::string& expression, int snaplen) {
    ::pcap_t* compiler = ::pcap_open_dead(link_type, snaplen);
    ::bpf_program program{};
    EXPECT_EQ(::pcap_compile(compiler, &program, expression.c_str(), 1, 0), 0)
        << ::pcap_geterr(compiler);
    ::pcap_close(compiler);
    std::vector<sock_filter> out;
    for (unsigned i = 0; i < program.bf_len; ++i) {
        const ::bpf_insn& insn = program.bf_insns[i];
        out.push_back({insn.code, insn.jt, insn.jf, insn.k});
    }
    ::pcap_freecode(&program);
    return out;
}

std::uint32_t run(const std::vector<sock_filter>& program, const std::vector<std::uint8_t>& bytes) {
    std::vector<::bpf_insn> insns;
    for (const sock_filter& f : program) insns.push_back({f.code, f.jt, f.jf, f.k});
    return ::bpf_filter(insns.data(), bytes.data(), static_cast<unsigned>(bytes.size()),
                        static_cast<unsigned>(bytes.size()));
}

// An IPv4 packet (20-byte header, no options) carrying UDP or TCP between
// the given ports, `payload` bytes after the transport header.
std::vector<std::uint8_t> ipv4(std::uint8_t protocol, std::uint16_t from, std::uint16_t to,
                               std::size_t payload) {
    const std::size_t transport = protocol == 6 ? 20 : 8;
    std::vector<std::uint8_t> p(20 + transport + payload, 0);
    p[0] = 0x45;
    p[2] = static_cast<std::uint8_t>(p.size() >> 8);
    p[3] = static_cast<std::uint8_t>(p.size());
    p[8] = 64;
    p[9] = protocol;
    const std::uint8_t addresses[8] = {10, 9, 0, 1, 10, 9, 0, 2};
    std::copy(std::begin(addresses), std::end(addresses), p.begin() + 12);
    p[20] = static_cast<std::uint8_t>(from >> 8);
    p[21] = static_cast<std::uint8_t>(from);
    p[22] = static_cast<std::uint8_t>(to >> 8);
    p[23] = static_cast<std::uint8_t>(to);
    if (protocol == 6) p[32] = 0x50;
    return p;
}

// The kernel form as the kernel runs it on one of the test's packets: each
// ancillary load (which libpcap's interpreter does not know) gives what the
// kernel would give for it: IPv4, a packet to the host, Ethernet, interface 3.
std::vector<sock_filter> as_the_kernel_runs(std::vector<sock_filter> program) {
    for (sock_filter& insn : program) {
        if (BPF_CLASS(insn.code) != BPF_LD || BPF_MODE(insn.code) != BPF_ABS ||
            insn.k < 0x80000000u)
            continue;
        std::uint32_t value = 0;
        switch (insn.k - static_cast<std::uint32_t>(SKF_AD_OFF)) {
            case SKF_AD_PROTOCOL:
                value = 0x0800;
                break;
            case SKF_AD_PKTTYPE:
                value = PACKET_HOST;
                break;
            case SKF_AD_HATYPE:
                value = 1;
                break;
            case SKF_AD_IFINDEX:
                value = 3;
                break;
            default:
                ADD_FAILURE() << "ancillary load " << insn.k;
        }
        insn = {BPF_LD | BPF_IMM, 0, 0, value};
    }
    return program;
}

std::vector<std::uint8_t> with_header(int link_type, const std::vector<std::uint8_t>& packet) {
    sockaddr_ll from{};
    from.sll_protocol = htons(0x0800);
    from.sll_ifindex = 3;
    from.sll_hatype = 1;
    from.sll_pkttype = PACKET_HOST;
    from.sll_halen = 6;
    std::vector<std::uint8_t> record(cooked_header_length(link_type));
    write_cooked_header(record.data(), link_type, from);
    record.insert(record.end(), packet.begin(), packet.end());
    return record;
}

// The kernel form accepts and refuses as the program does, and keeps what it
// accepts whole.
TEST(CookedProgram, TakesWhatTheProgramTakes) {
    const std::vector<std::vector<std::uint8_t>> packets = {
        ipv4(17, 5000, 53, 10), ipv4(17, 53, 40000, 0), ipv4(6, 40000, 80, 100),
        ipv4(6, 80, 1234, 0),   ipv4(1, 0, 0, 30),      ipv4(17, 1, 2, 1400),
    };
    const char* expressions[] = {"udp port 53",  "tcp dst port 80",
                                 "udp or icmp",  "ip src 10.9.0.1 and not tcp",
                                 "udp[8:2] = 0", "portrange 50-60"};
    for (const int link_type : {DLT_LINUX_SLL, DLT_LINUX_SLL2}) {
        for (const char* expression : expressions) {
            SCOPED_TRACE(std::to_string(link_type) + " " + expression);
            const std::vector<sock_filter> program = compiled(link_type, expression, 96);
            const auto kernel = cooked_kernel_form(program, link_type);
            ASSERT_TRUE(kernel.has_value());
            EXPECT_EQ(kernel->size(), program.size());
            for (std::size_t i = 0; i < packets.size(); ++i) {
                SCOPED_TRACE(i);
                const std::uint32_t on_record = run(program, with_header(link_type, packets[i]));
                const std::uint32_t in_kernel = run(as_the_kernel_runs(*kernel), packets[i]);
                EXPECT_EQ(on_record != 0, in_kernel != 0);
                if (on_record != 0) {
                    EXPECT_EQ(on_record, 96u);
                    EXPECT_EQ(in_kernel, 0xFFFFFFFFu);
                }
            }
        }
    }
}

// Header fields the kernel knows become its ancillary loads; fields it does
// not (the address, its length), the packet's length and returns of A leave
// the program to user space.
TEST(CookedProgram, HeaderFieldsBecomeTheKernelsOrNoForm) {
    struct row {
        int link_type;
        const char* expression;
        std::optional<std::uint32_t> ancillary;  // nullopt: no kernel form
    };
    const row rows[] = {
        {DLT_LINUX_SLL, "inbound", SKF_AD_OFF + SKF_AD_PKTTYPE},
        {DLT_LINUX_SLL2, "outbound", SKF_AD_OFF + SKF_AD_PKTTYPE},
        {DLT_LINUX_SLL, "ip", SKF_AD_OFF + SKF_AD_PROTOCOL},
        {DLT_LINUX_SLL2, "arp", SKF_AD_OFF + SKF_AD_PROTOCOL},
        {DLT_LINUX_SLL2, "ifindex 3", SKF_AD_OFF + SKF_AD_IFINDEX},
        {DLT_LINUX_SLL, "ether[6:4] = 0x02dc0000", std::nullopt},
        {DLT_LINUX_SLL2, "ether[12:4] = 0x02dc0000", std::nullopt},
        {DLT_LINUX_SLL, "len > 100", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expression);
        const std::vector<sock_filter> program = compiled(r.link_type, r.expression, 65535);
        const auto kernel = cooked_kernel_form(program, r.link_type);
        ASSERT_EQ(kernel.has_value(), r.ancillary.has_value());
        if (!kernel) continue;
        bool found = false;
        for (const sock_filter& insn : *kernel) {
            if (BPF_CLASS(insn.code) == BPF_LD && BPF_MODE(insn.code) == BPF_ABS &&
                insn.k >= 0x80000000u) {
                EXPECT_EQ(insn.k, *r.ancillary);
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
    const std::vector<sock_filter> returns_a = {{BPF_LD | BPF_W | BPF_ABS, 0, 0, 20},
                                                {BPF_RET | BPF_A, 0, 0, 0}};
    EXPECT_FALSE(cooked_kernel_form(returns_a, DLT_LINUX_SLL2).has_value());
    const std::vector<sock_filter> own_ancillary = {
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)},
        {BPF_RET | BPF_K, 0, 0, 1}};
    EXPECT_FALSE(cooked_kernel_form(own_ancillary, DLT_LINUX_SLL2).has_value());
    // Part of a field: the low half of SLL2's interface index.
    const std::vector<sock_filter> half = {{BPF_LD | BPF_H | BPF_ABS, 0, 0, 6},
                                           {BPF_RET | BPF_K, 0, 0, 1}};
    EXPECT_FALSE(cooked_kernel_form(half, DLT_LINUX_SLL2).has_value());
    EXPECT_FALSE(cooked_kernel_form(returns_a, DLT_EN10MB).has_value());
}

}  // namespace
}  // namespace drivercap::linux_driver
