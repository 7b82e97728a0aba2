// The driver's own judgement of packets, where the kernel's cannot be the
// last word: the packets that waited in the ring when the filter program or
// the receive mode changed (the old settings let them in), and the frames
// whose VLAN tag the kernel took off before it ran the filter. Both are judged
// by the settings in force, with libpcap's classic BPF interpreter
// (bpf_filter) on the record as it is delivered.
#pragma once

#include <linux/filter.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <vector>

#include "packet_driver/linux/block_copy.h"
#include "packet_driver/linux/kernel_filter.h"

namespace drivercap::linux_driver {

/// The counts behind a re-judgement, which keep the counters the settings'
/// own: received = delivered + dropped for what the settings accepted.
struct judgement_counts {
    /// Packets the judge refused: counted by the kernel, never delivered.
    std::uint64_t discarded = 0;
    /// Drops the kernel counted while settings since replaced were in force,
    /// not yet judged, and those judged away.
    std::uint64_t pending_drops = 0;
    std::uint64_t unkept_drops = 0;
    /// Packets that waited at the last change and are not yet judged.
    std::uint64_t waiting = 0;
};

class settings_judge : public record_judge {
  public:
    /// The settings packets are judged by from now on.
    void set_settings(receive_mode mode, bool refuse_outgoing, capture_direction direction,
                      const std::vector<sock_filter>& program);

    /// The settings changed while `waiting` packets were held (in the ring
    /// order the reads take them), and the kernel counted `drops` since the
    /// last change: the next `waiting` packets, and `margin` more, are judged
    /// again, and the drops are kept in the proportion of the waiting packets
    /// that are accepted.
    void rejudge(std::uint64_t waiting, std::uint64_t drops, std::uint64_t margin);

    /// For a socket whose kernel filter runs the caller's program in a form
    /// of its own, or none, and takes every packet in the directed mode (the
    /// "any" adapter): every packet is judged with the program, and a
    /// re-judgement lets in every packet of a mode other than "nothing".
    void judge_every_packet() { every_packet_ = true; }

    std::uint32_t keep(const judged_packet& packet) override;

    const judgement_counts& counts() const { return counts_; }

  private:
    std::uint32_t run_program(const judged_packet& packet) const;
    void resolve_drops();

    receive_mode mode_ = receive_mode::nothing;
    bool refuse_outgoing_ = false;
    bool every_packet_ = false;
    capture_direction direction_ = capture_direction::both;
    std::vector<::bpf_insn> program_;  ///< empty: every packet whole
    std::uint64_t rejudge_left_ = 0;   ///< packets still to judge again
    std::uint64_t judged_ = 0;         ///< of the waiting packets, judged
    std::uint64_t accepted_ = 0;       ///< of those, accepted
    judgement_counts counts_;
};

}  // namespace drivercap::linux_driver
