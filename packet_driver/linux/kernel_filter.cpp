// The receive mode and the caller's filter program both apply, and both in
// the kernel: the mode becomes a short prefix of the socket filter, and the
// caller's program follows it unchanged. So a packet the mode excludes is
// neither copied into the ring nor counted by PACKET_STATISTICS (which counts
// only what the filter passes), and what the mode lets through is judged and
// cut by the caller's program, whose return value is the snapshot length the
// kernel applies (af_packet's run_filter). Classic BPF jumps are relative and
// only go forward, so a program keeps its meaning behind a prefix.
//
// Outgoing packets: both modes refuse them where asked (on loopback, where
// every packet would otherwise be seen twice, see capture_socket.cpp).
//
// The direction follows the mode's test: out takes the packets of type
// PACKET_OUTGOING, in every other type, both everything; so a packet is taken
// when the mode and the direction both let it through.
//
// The kernel takes a received frame's 802.1Q tag off before any packet socket
// sees it and runs the filter on the untagged frame, so a program that reads
// the tag would judge it wrongly: the prefix lets every tagged frame past the
// caller's program, whole, and the driver judges it with that program once
// it has put the tag back (see judge.cpp). Untagged frames are judged in the
// kernel alone.
#include "packet_driver/linux/kernel_filter.h"

#include <linux/if_packet.h>
#include <pcap/bpf.h>

#include <climits>

namespace drivercap::linux_driver {
namespace {

// The largest return value: the kernel cuts it to the packet's length.
constexpr std::uint32_t whole_packet = 0xFFFFFFFFu;

}  // namespace

bool is_receive_mode(std::uint32_t value) {
    return value == static_cast<std::uint32_t>(receive_mode::nothing) ||
           value == static_cast<std::uint32_t>(receive_mode::directed) ||
           value == static_cast<std::uint32_t>(receive_mode::promiscuous);
}

namespace {

// Whether bpf_filter knows the instruction: libpcap's bpf_validate passes
// codes its interpreter then aborts on.
bool is_known_instruction(std::uint16_t code) {
    switch (code) {
        case BPF_RET | BPF_K:
        case BPF_RET | BPF_A:
        case BPF_LD | BPF_W | BPF_ABS:
        case BPF_LD | BPF_H | BPF_ABS:
        case BPF_LD | BPF_B | BPF_ABS:
        case BPF_LD | BPF_W | BPF_LEN:
        case BPF_LDX | BPF_W | BPF_LEN:
        case BPF_LD | BPF_W | BPF_IND:
        case BPF_LD | BPF_H | BPF_IND:
        case BPF_LD | BPF_B | BPF_IND:
        case BPF_LDX | BPF_MSH | BPF_B:
        case BPF_LD | BPF_IMM:
        case BPF_LDX | BPF_W | BPF_IMM:
        case BPF_LD | BPF_MEM:
        case BPF_LDX | BPF_W | BPF_MEM:
        case BPF_ST:
        case BPF_STX:
        case BPF_JMP | BPF_JA:
        case BPF_MISC | BPF_TAX:
        case BPF_MISC | BPF_TXA:
        case BPF_ALU | BPF_NEG:
            return true;
        default:
            break;
    }
    // A jump or an arithmetic operation: its class, operation and source.
    if ((code & ~std::uint16_t{0xFF}) != 0) return false;
    const std::uint16_t operation = BPF_OP(code);
    if (BPF_CLASS(code) == BPF_JMP) {
        return operation == BPF_JGT || operation == BPF_JGE || operation == BPF_JEQ ||
               operation == BPF_JSET;
    }
    if (BPF_CLASS(code) == BPF_ALU) {
        return operation == BPF_ADD || operation == BPF_SUB || operation == BPF_MUL ||
               operation == BPF_DIV || operation == BPF_MOD || operation == BPF_AND ||
               operation == BPF_OR || operation == BPF_XOR || operation == BPF_LSH ||
               operation == BPF_RSH;
    }
    return false;
}

// Whether every path stores a scratch word before it loads it, as the kernel
// demands (check_load_and_stores): bpf_filter would read stack garbage.
// Jumps only go forward, so one pass carries the words stored on every path.
bool stores_before_loads(const std::vector<sock_filter>& program) {
    constexpr std::uint16_t all_words = (1u << BPF_MEMWORDS) - 1;
    std::vector<std::uint16_t> stored(program.size() + 1, all_words);
    stored[0] = 0;
    for (std::size_t pc = 0; pc < program.size(); ++pc) {
        const sock_filter& insn = program[pc];
        std::uint16_t words = stored[pc];
        const std::uint16_t code = insn.code;
        if (code == BPF_ST || code == BPF_STX) {
            words |= static_cast<std::uint16_t>(1u << insn.k);
        } else if ((code == (BPF_LD | BPF_MEM) || code == (BPF_LDX | BPF_W | BPF_MEM)) &&
                   (words & (1u << insn.k)) == 0) {
            return false;
        }
        const auto reach = [&](std::size_t target) {
            if (target < stored.size()) stored[target] &= words;
        };
        if (BPF_CLASS(code) == BPF_RET) continue;
        if (code == (BPF_JMP | BPF_JA)) {
            reach(pc + 1 + insn.k);
        } else if (BPF_CLASS(code) == BPF_JMP) {
            reach(pc + 1 + insn.jt);
            reach(pc + 1 + insn.jf);
        } else {
            reach(pc + 1);
        }
    }
    return true;
}

}  // namespace

bool is_valid_program(const std::vector<sock_filter>& program) {
    if (program.empty() || program.size() > INT_MAX) return false;
    std::vector<::bpf_insn> instructions;
    instructions.reserve(program.size());
    for (const sock_filter& insn : program) {
        if (!is_known_instruction(insn.code)) return false;
        instructions.push_back(::bpf_insn{insn.code, insn.jt, insn.jf, insn.k});
    }
    // bpf_validate checks the jumps, the scratch words' indexes and
    // divisions by a constant 0; the scratch words are checked here.
    return ::bpf_validate(instructions.data(), static_cast<int>(instructions.size())) != 0 &&
           stores_before_loads(program);
}

std::vector<sock_filter> accept_all_program() { return {statement(BPF_RET | BPF_K, whole_packet)}; }

std::vector<sock_filter> kernel_program(receive_mode mode, bool refuse_outgoing,
                                        capture_direction direction,
                                        const std::vector<sock_filter>& user) {
    std::vector<sock_filter> program;
    program.reserve(user.size() + 8);
    switch (mode) {
        case receive_mode::nothing:
            // The caller's program stays behind the refusal, unreachable, so
            // that the kernel still checks it.
            program.push_back(statement(BPF_RET | BPF_K, 0));
            break;
        case receive_mode::directed:
        case receive_mode::promiscuous:
            // The directed mode takes what the interface hands up, as
            // libpcap's non-promiscuous capture does: it differs from the
            // promiscuous one only by the socket's promiscuous membership.
            if (refuse_outgoing) {
                program.push_back(statement(BPF_LD | BPF_B | BPF_ABS, SKF_AD_OFF + SKF_AD_PKTTYPE));
                program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 0, 1));
                program.push_back(statement(BPF_RET | BPF_K, 0));
            }
            break;
    }
    if (direction != capture_direction::both) {
        // Out skips the refusal for PACKET_OUTGOING, in for every other type.
        const bool out = direction == capture_direction::out;
        program.push_back(statement(BPF_LD | BPF_B | BPF_ABS, SKF_AD_OFF + SKF_AD_PKTTYPE));
        program.push_back(
            jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, out ? 1 : 0, out ? 0 : 1));
        program.push_back(statement(BPF_RET | BPF_K, 0));
    }
    if (user.empty()) {
        program.push_back(statement(BPF_RET | BPF_K, whole_packet));
        return program;
    }
    // A tagged frame passes whole; an untagged one goes on with A at 0, as a
    // program expects A at its start.
    program.push_back(statement(BPF_LD | BPF_B | BPF_ABS, SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
    program.push_back(statement(BPF_RET | BPF_K, whole_packet));
    program.insert(program.end(), user.begin(), user.end());
    return program;
}

bool mode_accepts(receive_mode mode, bool refuse_outgoing, unsigned char packet_type) {
    switch (mode) {
        case receive_mode::nothing:
            return false;
        case receive_mode::directed:
        case receive_mode::promiscuous:
            return !refuse_outgoing || packet_type != PACKET_OUTGOING;
    }
    return false;
}

bool direction_accepts(capture_direction direction, unsigned char packet_type) {
    switch (direction) {
        case capture_direction::both:
            return true;
        case capture_direction::in:
            return packet_type != PACKET_OUTGOING;
        case capture_direction::out:
            return packet_type == PACKET_OUTGOING;
    }
    return false;
}

}  // namespace drivercap::linux_driver
