// The capture library's records: the packet header, the handler type and the
// capture handle. They live in our namespace beside libpcap's own, which the
// core bridge converts to and from where it calls libpcap.
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/wait_set.h"
#include "packet_driver/capture_record.h"

namespace drivercap {

struct capture_file_source;

/// The timestamp of a packet header: whole seconds and microseconds, or
/// nanoseconds in a handle of PCAP_TSTAMP_PRECISION_NANO (as libpcap's).
struct pcap_timeval {
    std::uint32_t tv_sec;
    std::uint32_t tv_usec;  ///< microseconds, or nanoseconds (see above)
};

/// The packet header handed to handlers. It is the first 16 bytes of the
/// driver's capture record, handed over in place, so its layout is fixed at
/// four unsigned 32-bit words (libpcap's own header is 24 bytes on 64-bit
/// Linux and could not be handed over in place).
struct pcap_pkthdr {
    pcap_timeval ts;       ///< capture time
    std::uint32_t caplen;  ///< bytes of packet data present
    std::uint32_t len;     ///< the packet's length on the wire
};
static_assert(sizeof(pcap_pkthdr) == 16 && offsetof(pcap_pkthdr, ts.tv_sec) == record_seconds_at &&
                  offsetof(pcap_pkthdr, ts.tv_usec) == record_microseconds_at &&
                  offsetof(pcap_pkthdr, caplen) == record_captured_at &&
                  offsetof(pcap_pkthdr, len) == record_wire_at,
              "pcap_pkthdr must match the capture record's first 16 bytes");

/// Called once per packet with the caller's user value, the packet header
/// and the packet data.
using pcap_handler = void (*)(unsigned char* user, const pcap_pkthdr* header,
                              const unsigned char* data);

/// What pcap_create records and pcap_activate applies: the pcap_set_* settings
/// of a handle not yet activated (the snapshot length is the handle's own).
struct activation_settings {
    char* device = nullptr;  ///< pcap_create's device name, copied; delete_handle frees it
    int promiscuous = 0;
    int timeout_ms = 0;
    int driver_buffer_bytes = 0;  ///< the driver's buffer pcap_activate sets
    int immediate = 0;
    int rfmon = 0;
    int tstamp_type = PCAP_TSTAMP_HOST;
    int tstamp_precision = PCAP_TSTAMP_PRECISION_MICRO;
};

/// A capture handle. Live handles come from pcap_open_live; the core bridge
/// makes handles for capture files and handles with no source. Fields not
/// named in the comments are the core's.
struct pcap_t {
    int descriptor = -1;  ///< adapter slot index; -1 for a handle without an adapter
    int snapshot = 0;     ///< snapshot length
    int link_type = 0;    ///< data-link type (DLT_*): the adapter's, the file's or the given one
    /// The type chosen with pcap_set_datalink, -1 while none was; pcap_datalink
    /// gives it in place of `link_type`, which keeps the adapter's own.
    int chosen_link_type = -1;
    int timezone_offset = 0;
    ::pcap_t* offline_file = nullptr;  ///< libpcap's reader of an open capture file, else null
    /// The libpcap bridge's functions that read and close `offline_file`
    /// (core/live/capture_file_source.h); null in live and dead handles.
    const capture_file_source* file_source = nullptr;
    int buffer_size = 0;                   ///< size of `buffer` in bytes
    unsigned char* buffer = nullptr;       ///< the user capture buffer the driver fills
    unsigned char* next_record = nullptr;  ///< where pcap_read resumes in the held block
    int pending_bytes = 0;                 ///< bytes of the held block not yet delivered
    /// A filter kept in a handle with descriptor -1 (a capture file, a dead
    /// handle). The handle owns the instructions: delete_handle frees them.
    ::bpf_program filter{0, nullptr};
    char error_text[PCAP_ERRBUF_SIZE] = {};  ///< the last failed operation's message

    /// Set by pcap_breakloop, from any thread or a signal handler; the loops
    /// and the read loop's walk look at it between records.
    std::atomic<int> break_requested{0};
    int read_timeout_ms = 0;    ///< a live handle's read timeout from pcap_open_live
    int nonblocking = 0;        ///< 1 after pcap_setnonblock(handle, 1) on a live handle
    pcap_pkthdr next_header{};  ///< the header that pcap_next_ex hands out
    /// A capture file's stream, byte-order flag and format version, taken when
    /// it is opened (null and 0 in other handles).
    std::FILE* file_stream = nullptr;
    int file_swapped = 0;
    int file_major = 0;
    int file_minor = 0;

    /// What a program waits on for a live handle, made by the first
    /// pcap_get_selectable_fd (pcap_getevent on Windows); the core's reads
    /// tell it whether records are held, and pcap_close closes it.
    host_wait_set wait_set{};

    /// Set by pcap_create until a pcap_activate succeeds.
    bool awaiting_activation = false;
    /// Set by pcap_activate: the handle opened as DLT_EN10MB and lists it
    /// first, as libpcap opens an Ethernet device.
    bool ethernet_first = false;
    activation_settings settings{};
};
// A signal handler may set the flag only if that needs no lock.
static_assert(std::atomic<int>::is_always_lock_free, "pcap_breakloop needs a lock-free flag");

}  // namespace drivercap
