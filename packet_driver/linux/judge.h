// The driver's own judgement of packets, where the kernel's cannot be the
// last word: the packets that waited when the filter program, the receive
// mode or the direction changed (the old settings let them in), the frames
// whose VLAN tag the kernel took off before it ran the filter, and every
// packet under a valid program the kernel would not take. All are judged by
// the settings in force, with libpcap's classic BPF interpreter (bpf_filter)
// on the record as it is delivered.
#pragma once

#include <linux/filter.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <vector>

#include "packet_driver/linux/block_copy.h"
#include "packet_driver/linux/kernel_filter.h"

namespace drivercap::linux_driver {

class settings_judge : public record_judge {
  public:
    /// The settings packets are judged by from now on; with `program_in_user_space`
    /// the kernel ran the mode's and the direction's tests alone, and every
    /// packet is judged by the program here.
    void set_settings(receive_mode mode, bool refuse_outgoing, capture_direction direction,
                      const std::vector<sock_filter>& program, bool program_in_user_space);

    /// The settings changed while up to `waiting` packets were held: the next
    /// `waiting` packets the reads take (in the order they take them) are
    /// judged again, but for those the kernel stamped after the change.
    void rejudge(std::uint64_t waiting);

    /// For a socket whose kernel filter runs the caller's program in a form
    /// of its own, or none, and takes every packet in the directed mode (the
    /// "any" adapter): every packet is judged with the program, and a
    /// re-judgement lets in every packet of a mode other than "nothing".
    void judge_every_packet() { every_packet_ = true; }

    std::uint32_t keep(const judged_packet& packet) override;
    /// None while nothing waits to be judged again and the kernel ran the
    /// whole program; then only the tagged frames, which the kernel let
    /// past the program.
    judged_packets asks_about() const override;

  private:
    std::uint32_t run_program(const judged_packet& packet) const;

    receive_mode mode_ = receive_mode::nothing;
    bool refuse_outgoing_ = false;
    bool every_packet_ = false;
    capture_direction direction_ = capture_direction::both;
    std::vector<::bpf_insn> program_;  ///< empty: every packet whole
    bool program_in_user_space_ = false;
    std::uint64_t rejudge_left_ = 0;   ///< packets still to judge again
    std::uint64_t changed_at_ns_ = 0;  ///< the last change's time, on the kernel's stamp clock
};

}  // namespace drivercap::linux_driver
