// The records a live handle holds (a read with a count left them in its
// buffer: `next_record`, `pending_bytes`) judged again by a new filter or a
// new direction, as the driver judges those still waiting in it, so that no
// record a filter or a direction refuses is delivered after it was set. The judge is libpcap's BPF
// interpreter, which the backend does not link: whoever links libpcap hands
// it over (the core's libpcap bridge at pcap_compile, the libpcap ABI library
// at pcap_setfilter). Without one, held records are delivered as they are.
#pragma once

#include <pcap/pcap.h>

#include "backend/pcap_types.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {

/// libpcap's bpf_filter: the bytes of the packet to keep, 0 to refuse it.
using held_record_judge = unsigned (*)(const ::bpf_insn* program, const unsigned char* packet,
                                       unsigned wire_length, unsigned captured);

/// Sets the process's judge of held records (null: none, as at the start).
/// Safe from any thread.
void set_held_record_judge(held_record_judge judge);

/// Judges each record `handle` holds by `program`, in place and in their
/// order: a record the program refuses is taken out of the held block, one it
/// keeps is cut to the program's return value (its wire length stays), and
/// `pending_bytes` shrinks to what is left (0 when nothing is). The records
/// keep their layout (packet_driver/capture_record.h). A malformed record
/// ends the held block, as the read loop's walk ends it. Nothing happens
/// without a judge, without held records or without instructions.
void judge_held_records(pcap_t* handle, const ::bpf_program& program);

/// Takes out of the block `handle` holds each record whose direction byte
/// (packet_driver/capture_record.h) names the other direction than
/// `direction`; a record of unknown direction is kept, as is every record for
/// `both`. The driver judges what waits in it; call this once it took the
/// direction.
void judge_held_directions(pcap_t* handle, capture_direction direction);

/// Moves the records `handle` holds into its own buffer when they lie in
/// memory the driver lent (receive_records), which stays theirs only until
/// the driver's next receive, buffer or timeout change or close: called
/// before each of those but the receive. The held records fit, as the
/// driver lends at most the buffer's length.
void own_held_records(pcap_t* handle);

}  // namespace drivercap
