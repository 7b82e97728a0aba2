// Live capture over the packet driver: open, read, controls and release.
#pragma once

#include "backend/pcap_types.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {

/// Bytes of every live handle's buffer (`buffer_size`), whatever the snapshot
/// length: the most one receive can deliver.
inline constexpr int user_buffer_size = 151400;

/// Opens a live capture on `device`; null with a message in `error_text`
/// (PCAP_ERRBUF_SIZE characters) when the open fails, and the driver's reason
/// left as the thread's last system error (errno; GetLastError on Windows),
/// 0 when it gave none: "couldn't open adapter" with ENODEV, EPERM, ENETDOWN
/// (the Linux driver refuses a device that is down) or EMFILE, say, "couldn't
/// alloc packet buffer" with the ring's refusal (pcap_open_refusal tells the
/// cause apart). The core's pcap_close
/// releases the handle; without the core, pcap_close_adapter and then
/// delete_handle (backend/handle_memory.h) do. The slot table takes no lock:
/// opens (and releases) are made from one thread at a time.
pcap_t* pcap_open_live(const char* device, int snapshot, int promiscuous, int timeout_ms,
                       char* error_text);

/// pcap_open_live's open into `handle`, a handle from new_handle with no
/// adapter (pcap_activate's way in, which gives the driver its own buffer
/// size in the open's step for it, so that the driver knows the buffer before
/// its capture starts): 1, or 0 with pcap_open_live's message in
/// `error_text` and the handle left without adapter and buffer, for its
/// caller to release.
int open_live_into(pcap_t* handle, const char* device, int snapshot, int promiscuous,
                   int timeout_ms, char* error_text,
                   int driver_buffer_bytes = default_driver_buffer_size);

/// How long the records a read hands over must stay valid.
enum class record_life {
    during_handler,   ///< the handler's call alone
    until_next_read,  ///< up to the handle's next read, buffer or timeout change, or close
};

/// Delivers up to `count` packets (0 or less: the rest of the block) of one
/// driver block to `handler`; returns the number delivered, or -1. Each
/// header's `caplen` is at most the snapshot length (when it is above 0) and
/// `len` is the wire length. A handle without an adapter gives -1
/// ("pcap_read(): no adapter") once it must receive.
/// Once the handle's `break_requested` is set (pcap_breakloop) it hands over
/// no further record: the rest of the block stays for the next call, and the
/// core's loops clear the flag.
///
/// Unless `life` says the records must outlive the handler's call (pcap_next
/// keeps the packet until the next read), the driver may hand them to the
/// handler where they lie (visit_records): the records it did not hand over
/// stay in the driver, not the handle, and the packet is valid only during
/// the handler's call, as libpcap's.
int pcap_read(pcap_t* handle, int count, pcap_handler handler, unsigned char* user,
              record_life life = record_life::during_handler);

/// Sets the driver's buffer for the handle's adapter to `size` bytes; -1 with
/// "pcap_setbuff(): no adapter" for a handle without an adapter. A refusal of
/// the driver leaves its reason as the thread's last system error.
int pcap_setbuff(pcap_t* handle, int size);

/// Writes the driver's received and dropped counters into `ps_recv` and
/// `ps_drop`; no other field of `stats` is touched. -1 with
/// "pcap_stats(): no adapter" for a handle without an adapter.
int pcap_stats(pcap_t* handle, ::pcap_stat* stats);

/// Installs `program`. A live handle hands it to the driver and keeps no
/// reference to it: the caller frees it. The records the handle holds (left
/// by a read with a count) are judged by it too where a judge was handed over
/// (backend/held_records.h): those it refuses are not delivered, those it
/// keeps are cut to its return value. A live handle whose adapter
/// pcap_close_adapter released gives -1 with "pcap_setfilter(): no adapter"
/// and takes nothing. A handle with descriptor -1 (a capture file, a dead
/// handle) keeps the program's count and instruction pointer, and from then
/// on OWNS the instructions: pcap_close frees them, so the caller must not
/// free them (no pcap_freecode on that program). The caller's bpf_program
/// record itself is not kept. A later call replaces the field without freeing
/// the instructions it held: only the last program's instructions are the
/// handle's, the ones replaced are the caller's again.
int pcap_setfilter(pcap_t* handle, ::bpf_program* program);

/// Closes the adapter behind a live handle; pcap_close follows. Nothing
/// happens for a handle without an adapter or a second time.
void pcap_close_adapter(pcap_t* handle);

/// Sends the `size` bytes at `frame` (at least 1) as one frame through the
/// handle's adapter; `size`, or -1 with a message naming `operation` (e.g.
/// "pcap_inject") in `error_text`: "OPERATION(): no adapter" for a handle
/// without one, "OPERATION(): couldn't send the frame: REASON" when the
/// driver refuses, REASON being the system's text for the driver's error
/// (left out when the driver gives none). Capture files and handles with no
/// source are the core's (pcap_sendpacket, pcap_inject).
int send_frame(pcap_t* handle, const void* frame, int size, const char* operation);

/// The C library's text for an error number.
const char* pcap_strerror(int error);

}  // namespace drivercap
