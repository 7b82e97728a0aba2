// Judging packets in user space by the settings in force.
//
// A change of filter, mode or direction is made in the kernel at once, but
// the packets the driver holds were let in by the old settings. The driver
// counts them at the change (what the kernel counted less what was dropped or
// taken out, and what it holds of replaced rings), so it knows that the next
// that many packets the reads take are those, and judges each again: the mode
// and the direction by the frame's packet type, the program with bpf_filter.
// The count is of the kernel's, read just after the swap, so a packet in
// flight on a CPU at that instant may be counted late: the caller adds a
// margin of one packet per CPU. Judging again a packet the new settings
// already let in keeps it. A packet judged away was counted as received when
// it came, and stays counted: the counters never go back. An untagged packet
// stamped after the change was let in by the new settings already and is kept
// as the kernel cut it: judged again, a packet the new program cut short (a
// snapshot of 1 byte) would read past its end and be refused.
#include "packet_driver/linux/judge.h"

#include <ctime>

#include "packet_driver/linux/capture_socket.h"

namespace drivercap::linux_driver {

void settings_judge::set_settings(receive_mode mode, bool refuse_outgoing,
                                  capture_direction direction,
                                  const std::vector<sock_filter>& program,
                                  bool program_in_user_space) {
    mode_ = mode;
    refuse_outgoing_ = refuse_outgoing;
    direction_ = direction;
    program_in_user_space_ = program_in_user_space;
    program_.clear();
    program_.reserve(program.size());
    for (const sock_filter& insn : program) {
        program_.push_back(::bpf_insn{insn.code, insn.jt, insn.jf, insn.k});
    }
}

void settings_judge::rejudge(std::uint64_t waiting) {
    rejudge_left_ = waiting;
    // Read after the kernel swapped the filter; the kernel stamps a packet
    // with the real-time clock before its filter runs.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    changed_at_ns_ = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                     static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint32_t settings_judge::run_program(const judged_packet& packet) const {
    if (program_.empty()) return packet.captured;
    return ::bpf_filter(program_.data(), packet.data, packet.wire_length, packet.captured);
}

judged_packets settings_judge::asks_about() const {
    if (rejudge_left_ > 0) return judged_packets::every;
    // keep() below, for a packet judged by the kernel alone, with no
    // program: every packet whole.
    if (program_.empty()) return judged_packets::none;
    return program_in_user_space_ || every_packet_ ? judged_packets::every : judged_packets::tagged;
}

std::uint32_t settings_judge::keep(const judged_packet& packet) {
    if (rejudge_left_ > 0) {
        --rejudge_left_;
        const bool mode_lets_in = every_packet_
                                      ? mode_ != receive_mode::nothing
                                      : mode_accepts(mode_, refuse_outgoing_, packet.packet_type);
        const bool let_in = mode_lets_in && direction_accepts(direction_, packet.packet_type);
        // The kernel lets every tagged frame past the caller's program.
        const bool kernel_judged = packet.stamp_ns > changed_at_ns_ && !packet.tagged;
        if (!kernel_judged) return let_in ? run_program(packet) : 0;
    }
    // The kernel let the packet past the caller's program: a tagged frame,
    // every packet under a program the kernel did not take, or a cooked
    // socket's packet, which the kernel judged without its cooked header.
    if (packet.tagged || program_in_user_space_ || every_packet_) return run_program(packet);
    return packet.captured;
}

}  // namespace drivercap::linux_driver
