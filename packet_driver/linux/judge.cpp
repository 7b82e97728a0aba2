// Judging packets in user space by the settings in force.
//
// A change of filter, mode or direction is made in the kernel at once, but
// the packets the ring holds were let in by the old settings. The driver
// counts them at the change (what the kernel counted less what was dropped or
// taken out), so it knows that the next that many packets the reads take are
// those, and judges each again: the mode and the direction by the frame's
// packet type, the program with bpf_filter. The count is of the kernel's,
// read just after the swap, so a packet in flight on a CPU at that instant
// may be counted late: a margin of one packet per CPU is judged on. Judging
// again a packet the new settings already let in keeps it.
//
// The kernel counted as dropped the packets it had no room for; those that
// fell while the old settings were in force were let in by them, and are
// gone, so nobody can judge them. They are kept as the packets that waited
// with them were: in the proportion the re-judgement accepted (all when it
// accepts all, none when it accepts none), once the waiting packets are all
// judged. Until then neither they nor the waiting packets are counted.
#include "packet_driver/linux/judge.h"

namespace drivercap::linux_driver {

void settings_judge::set_settings(receive_mode mode, bool refuse_outgoing,
                                  capture_direction direction,
                                  const std::vector<sock_filter>& program) {
    mode_ = mode;
    refuse_outgoing_ = refuse_outgoing;
    direction_ = direction;
    program_.clear();
    program_.reserve(program.size());
    for (const sock_filter& insn : program) {
        program_.push_back(::bpf_insn{insn.code, insn.jt, insn.jf, insn.k});
    }
}

void settings_judge::rejudge(std::uint64_t waiting, std::uint64_t drops, std::uint64_t margin) {
    // Packets that waited at an earlier change and are still unjudged wait
    // now too, and are counted in `waiting` again.
    counts_.pending_drops += drops;
    counts_.waiting = waiting;
    judged_ = 0;
    accepted_ = 0;
    rejudge_left_ = waiting + margin;
    if (waiting == 0) resolve_drops();
}

void settings_judge::resolve_drops() {
    std::uint64_t kept = counts_.pending_drops;
    if (judged_ != 0 && accepted_ != judged_) {
        // At most 2^32 drops in practice: the product stays far from 2^64.
        kept = counts_.pending_drops * accepted_ / judged_;
    }
    counts_.unkept_drops += counts_.pending_drops - kept;
    counts_.pending_drops = 0;
}

std::uint32_t settings_judge::run_program(const judged_packet& packet) const {
    if (program_.empty()) return packet.captured;
    return ::bpf_filter(program_.data(), packet.data, packet.wire_length, packet.captured);
}

std::uint32_t settings_judge::keep(const judged_packet& packet) {
    std::uint32_t kept = packet.captured;
    if (rejudge_left_ > 0) {
        --rejudge_left_;
        const bool mode_lets_in = every_packet_
                                      ? mode_ != receive_mode::nothing
                                      : mode_accepts(mode_, refuse_outgoing_, packet.packet_type);
        const bool let_in = mode_lets_in && direction_accepts(direction_, packet.packet_type);
        kept = let_in ? run_program(packet) : 0;
        if (counts_.waiting > 0) {
            --counts_.waiting;
            ++judged_;
            if (kept != 0) ++accepted_;
            if (counts_.waiting == 0) resolve_drops();
        }
    } else if (packet.tagged || every_packet_) {
        // The kernel let the tagged frame past the caller's program, or ran
        // the program's kernel form (or none) on a packet without its
        // cooked header.
        kept = run_program(packet);
    }
    if (kept == 0) ++counts_.discarded;
    return kept;
}

}  // namespace drivercap::linux_driver
