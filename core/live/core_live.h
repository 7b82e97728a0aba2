// The live half of the core: the dispatch loops over pcap_read, stopping a
// loop, reading one packet, non-blocking reads, the link-type choice, the
// getters, handles with no source and the release of every handle. It calls
// no libpcap function and builds wherever the backend builds, Windows
// included. The capture-file reader, the filter compiler and the writer are
// the libpcap bridge's (core/libpcap/core_libpcap.h), built only where
// libpcap is installed; core/core.h gives both where both exist.
#pragma once

#include <cstddef>
#include <cstdio>

#include "backend/live_capture.h"
#include "backend/pcap_types.h"

namespace drivercap {

/// Delivers up to `count` packets (0 or less: no limit) and returns how many,
/// or -1 with the message in `error_text`. A handle with no capture file goes
/// to pcap_read (one driver block at most). A capture-file handle reads through
/// libpcap, skipping the packets that the handle's `filter` (when it has
/// instructions) rejects; at the end of the file it returns 0.
/// After pcap_breakloop: -2 (PCAP_ERROR_BREAK) when no packet was delivered
/// (the flag was set before the call, or the read ended without a packet),
/// clearing the flag; when packets were delivered before the break, their
/// number, and the flag stays set, so that the next call gives -2 at once.
int pcap_dispatch(pcap_t* handle, int count, pcap_handler handler, unsigned char* user);
/// Delivers packets until `count` of them (0 or less: for ever) were
/// delivered, then returns 0. A live handle is read again after a read that
/// delivered nothing (a timeout); a capture file ends the loop with 0 at its
/// end. An error ends it with -1 and the message in `error_text`.
/// pcap_breakloop ends it with -2 (PCAP_ERROR_BREAK), even when packets were
/// delivered, and the flag is cleared.
int pcap_loop(pcap_t* handle, int count, pcap_handler handler, unsigned char* user);
/// Reads one packet (pcap_dispatch with count 1): copies its 16-byte header
/// into `header` and returns its data, valid until the next read of the
/// handle. Null when nothing was delivered (a timeout, the end of the file, a
/// break or an error; `header` is then untouched).
const unsigned char* pcap_next(pcap_t* handle, pcap_pkthdr* header);

/// Makes pcap_loop and pcap_dispatch return -2 (PCAP_ERROR_BREAK) after the
/// packet being handed over, and pcap_next_ex return -2 before its read. It
/// sets a lock-free flag in the handle and then wakes the driver's receive
/// (slot_wake), neither of which takes a lock or allocates, so it may be
/// called from a signal handler or from another thread. A read that waits
/// for packets ends within milliseconds, whatever the read timeout (0
/// included) and on a link that is down; it delivers what the driver holds,
/// and the loop then gives -2. A break that comes just before the driver
/// begins to wait is not lost: the wake ends that wait at once. A break given
/// while no read waits ends the next read's wait instead, which then gives
/// back what is ready (the loop has already returned -2 and a later one runs
/// normally, pcap_dispatch giving 0 at worst once). Records of the driver's
/// block not yet handed over stay in the handle for the next read.
void pcap_breakloop(pcap_t* handle);
/// Reads one packet. 1: `*header` and `*data` point to its header (kept in
/// the handle) and data, valid until the next read of the handle; 0: a live
/// read delivered nothing (its timeout ran out, or a non-blocking read found
/// nothing); -1: an error, with the message in pcap_geterr; -2
/// (PCAP_ERROR_BREAK): the end of a capture file, or a pcap_breakloop. Only
/// a result of 1 writes `*header` and `*data`.
int pcap_next_ex(pcap_t* handle, pcap_pkthdr** header, const unsigned char** data);

/// Puts a live handle into non-blocking mode (`nonblock` non-zero) or back
/// into blocking mode: the driver's read timeout becomes negative (a receive
/// returns at once with what the driver holds, so pcap_dispatch and
/// pcap_next_ex give 0 when it holds nothing, and pcap_loop spins), or the
/// handle's own timeout from pcap_open_live again. 0, or -1 with the message
/// in `error_text` (when not null) and in pcap_geterr: "pcap_setnonblock():
/// couldn't set read timeout" when the driver refuses (the mode is then
/// unchanged), "pcap_setnonblock(): no adapter" after pcap_close_adapter.
/// As libpcap, a capture file gives "Savefiles cannot be put into
/// non-blocking mode" and a dead handle "A pcap_open_dead pcap_t does not have
/// a non-blocking mode setting"; neither changes.
int pcap_setnonblock(pcap_t* handle, int nonblock, char* error_text);
/// 1 when a live handle is in non-blocking mode, else 0; 0 for a capture
/// file; -1 with libpcap's message for a dead handle (as pcap_setnonblock).
int pcap_getnonblock(pcap_t* handle, char* error_text);
/// A descriptor that poll (or select, epoll) reports readable exactly when a
/// read of the handle would deliver without waiting: for a live handle while
/// the driver has packets ready, after a pcap_breakloop until a read takes
/// the wake back, and while records that a read left over (a count reached
/// within a block) wait in the handle; so a program may read with any count
/// (pcap_dispatch(handle, 1, ...) or pcap_next_ex) once per readiness. It is
/// the core's own (host/wait_set.h), made at the first call, stays the same
/// for the handle's life, and is the handle's, not the caller's to close.
/// For a capture file, the file's descriptor (libpcap's answer); -1
/// (PCAP_ERROR) for a dead handle, a live handle whose adapter was released
/// and, on Windows, every handle (pcap_getevent gives the event there).
int pcap_get_selectable_fd(pcap_t* handle);
#ifdef _WIN32
/// The event object (a HANDLE) that is set exactly when a read of a live
/// handle would deliver without waiting, as pcap_get_selectable_fd's
/// descriptor is elsewhere: the adapter's read event, which the core's reads
/// also set while records wait in the handle. Once they are gone the next
/// receive takes it back, so a wait right after may return at once and its
/// read give 0. The handle's, valid until pcap_close; null for a handle
/// without an adapter or a driver without a read event.
void* pcap_getevent(pcap_t* handle);
#endif
/// For a live handle the descriptor of pcap_get_selectable_fd; -1
/// (PCAP_ERROR) for capture files and dead handles, as in libpcap. The stream
/// of a capture file is pcap_file's, its descriptor fileno(pcap_file(handle)).
int pcap_fileno(pcap_t* handle);
/// The standard I/O stream of a capture-file handle; null for live and dead
/// handles.
std::FILE* pcap_file(pcap_t* handle);
/// 1 when the capture file's byte order is not this machine's, else 0 (and 0
/// for live and dead handles).
int pcap_is_swapped(pcap_t* handle);
/// The capture file's format version (2 and 4 for a pcap file); 0 for live
/// and dead handles, where libpcap's values mean nothing either.
int pcap_major_version(pcap_t* handle);
int pcap_minor_version(pcap_t* handle);
/// Writes "PREFIX: MESSAGE" and a newline on standard error, MESSAGE being
/// pcap_geterr's (only MESSAGE when `prefix` is null).
void pcap_perror(pcap_t* handle, const char* prefix);

// Sending (core/live/send.cpp).

/// Sends the `size` bytes at `bytes` as one frame, link header included,
/// through a live handle's adapter: 0, or -1 with the message in
/// pcap_geterr. As libpcap: a `size` of 0 or less gives "The number of bytes
/// to be sent must be positive", a capture file "Sending packets isn't
/// supported on savefiles", a dead handle "Packets can't be sent on a
/// pcap_open_dead pcap_t", in that order. After pcap_close_adapter:
/// "pcap_sendpacket(): no adapter"; a frame the driver refuses:
/// "pcap_sendpacket(): couldn't send the frame: REASON", REASON the system's
/// text for the driver's error (on Linux "Message too long" for a frame
/// longer than the link takes). Nothing the handle holds changes: records
/// waiting to be read stay, and a capture on the handle goes on.
int pcap_sendpacket(pcap_t* handle, const unsigned char* bytes, int size);
/// As pcap_sendpacket, but gives the number of bytes sent, and its messages
/// name pcap_inject; a `size` of 0 gives "The number of bytes to be injected
/// must not be zero", one above INT_MAX "More than 2147483647 bytes cannot be
/// injected".
int pcap_inject(pcap_t* handle, const void* bytes, std::size_t size);

/// "drivercap version X.Y.Z", followed where the libpcap bridge is built by
/// " (", libpcap's own pcap_lib_version text and ")", e.g. "drivercap version
/// 0.1.0 (libpcap version 1.10.3 (with TPACKET_V3))"; the text lives as long
/// as the process. Call it qualified: libpcap's function has the same
/// signature. Defined by the bridge where there is one (drivercap_core links
/// it), else by the live half.
const char* pcap_lib_version();

// libpcap's two-step open (core/live/activate.cpp).

/// A handle on `device` (null is "any", as in libpcap) to be set up with the
/// pcap_set_* calls and opened by pcap_activate; null with "malloc: ..." in
/// `error_text` when memory runs out. Its snapshot length starts at 262144
/// and the driver buffer it will ask for at 2 MiB (libpcap's Linux default).
/// Until it is activated only the setters, pcap_activate, pcap_can_set_rfmon,
/// the time-stamp calls, pcap_geterr and pcap_close apply to it.
pcap_t* pcap_create(const char* device, char* error_text);
/// The setters of a handle not yet activated: 0, or PCAP_ERROR_ACTIVATED
/// (-4) with libpcap's "can't perform  operation on activated capture" once
/// it is. A buffer size of 0 or less is ignored, as libpcap ignores it.
int pcap_set_snaplen(pcap_t* handle, int snapshot);
int pcap_set_promisc(pcap_t* handle, int promiscuous);
int pcap_set_timeout(pcap_t* handle, int timeout_ms);
int pcap_set_buffer_size(pcap_t* handle, int bytes);
/// Immediate mode: the driver hands packets over within a millisecond or two
/// of their arrival (its read timeout becomes 1 ms, whatever pcap_set_timeout
/// said).
int pcap_set_immediate_mode(pcap_t* handle, int immediate);
/// Monitor mode can be asked for, but no adapter of a packet driver has it:
/// pcap_activate then gives PCAP_ERROR_RFMON_NOTSUP, and pcap_can_set_rfmon
/// gives 0 for every handle.
int pcap_set_rfmon(pcap_t* handle, int rfmon);
int pcap_can_set_rfmon(pcap_t* handle);
/// Time stamps are the host's: PCAP_TSTAMP_HOST is the one type (any other
/// gives PCAP_WARNING_TSTAMP_TYPE_NOTSUP and changes nothing), in
/// microseconds (PCAP_TSTAMP_PRECISION_MICRO, the default) or nanoseconds
/// (PCAP_TSTAMP_PRECISION_NANO: the packet header's `tv_usec` then holds
/// nanoseconds, as libpcap's does for such a handle); any other precision
/// gives PCAP_ERROR_TSTAMP_PRECISION_NOTSUP. A driver that stamps only in
/// microseconds (PACKET.DLL's) makes pcap_activate of a nanosecond handle
/// fail with PCAP_ERROR_TSTAMP_PRECISION_NOTSUP. pcap_list_tstamp_types gives a list
/// of that one type (free it with std::free, as libpcap's
/// pcap_free_tstamp_types does), or -1 with
/// "malloc: out of memory".
int pcap_set_tstamp_type(pcap_t* handle, int type);
int pcap_list_tstamp_types(pcap_t* handle, int** types);
int pcap_set_tstamp_precision(pcap_t* handle, int precision);
int pcap_get_tstamp_precision(pcap_t* handle);
/// Opens the adapter with the handle's settings through the backend's open
/// (pcap_open_live): 0, or a negative code with the message in pcap_geterr,
/// libpcap's codes and words: PCAP_ERROR_ACTIVATED a second time,
/// PCAP_ERROR_RFMON_NOTSUP for monitor mode, PCAP_ERROR_NO_SUCH_DEVICE ("No
/// such device exists") for no such device, PCAP_ERROR_PERM_DENIED ("socket:
/// Operation not permitted") for no right to capture (as pcap_open_refusal
/// tells them), PCAP_ERROR_IFACE_NOT_UP ("That device is not up") for one
/// the host reports down (asked before the adapter is opened, so the refusal
/// takes no slot and a retry once it is up opens; the Linux driver's open
/// refuses it too), PCAP_ERROR with the backend's message when the adapter
/// list cannot be read or the driver refuses the buffer, and for any other
/// refusal of the driver (a descriptor limit, memory), with the system's words
/// for its reason after the message ("pcap_open_live(): couldn't open adapter:
/// Too many open files"). A handle that failed stays
/// unactivated, for pcap_close (or another pcap_activate). A snapshot length of 0 or
/// less, or above 262144, becomes 262144. An adapter the slot table maps to
/// 100 or 101 opens as DLT_EN10MB, as libpcap opens an Ethernet device, and
/// lists DLT_EN10MB first and its own type second. On an adapter of the
/// cooked medium (libpcap's "any" device) promiscuous mode is ignored, as
/// libpcap ignores it there: the activation succeeds with libpcap's words for
/// it in pcap_geterr.
int pcap_activate(pcap_t* handle);
/// Which packets of an activated live handle are delivered by direction:
/// PCAP_D_IN those the host receives, PCAP_D_OUT those it sends, PCAP_D_INOUT
/// both (each open starts with both), as the driver takes them
/// (set_capture_direction); a direction the driver cannot honour gives -1
/// with libpcap's "Setting direction is not supported on this device", an
/// adapter pcap_close_adapter released "pcap_setdirection(): no adapter".
/// In libpcap's order and words: an invalid direction first ("Invalid
/// direction", whatever the handle), then PCAP_ERROR_NOT_ACTIVATED for a
/// handle not yet activated, and -1 for capture files and dead handles.
int pcap_setdirection(pcap_t* handle, pcap_direction_t direction);

/// A handle with no source (`descriptor` -1, no buffer), for compiling
/// filters and writing capture files; null when memory runs out.
pcap_t* pcap_open_dead(int link_type, int snapshot);

/// Releases a live handle's adapter (pcap_close_adapter; nothing when that
/// was already called), then frees the handle and what it owns: its buffer,
/// the instructions of its `filter` (those of the last pcap_setfilter on a
/// handle without an adapter) and its capture file. Null is accepted.
void pcap_close(pcap_t* handle);

/// The message of the handle's last failed operation.
char* pcap_geterr(pcap_t* handle);
/// The handle's snapshot length.
int pcap_snapshot(pcap_t* handle);

// Link types (core/live/datalinks.cpp).

/// The handle's data-link type (DLT_*): the one chosen with pcap_set_datalink,
/// else its own. pcap_compile and pcap_dump_open use it.
int pcap_datalink(pcap_t* handle);
/// Sets `*types` to a new list of the link types the handle offers and
/// returns their number; -1 with "malloc: ..." in `error_text`. A live handle
/// whose adapter maps to 100 or 101 offers its own type, then DLT_EN10MB (its
/// frames are Ethernet frames); one of the cooked medium DLT_LINUX_SLL, then
/// DLT_LINUX_SLL2 (the driver builds the header chosen with
/// pcap_set_datalink); every other handle offers its own type only.
/// Free the list with pcap_free_datalinks.
int pcap_list_datalinks(pcap_t* handle, int** types);
/// Frees a list from pcap_list_datalinks: libpcap's own function, named in
/// our namespace by a using-declaration (a second function of the same
/// signature would make every unqualified call ambiguous). Where there is no
/// libpcap to link (Windows) the live half defines it.
using ::pcap_free_datalinks;
/// Makes `type` the handle's link type if the handle offers it (0), else -1
/// with "pcap_set_datalink(): DLT <type> is not one of the DLTs supported by
/// this device". The adapter's own type stays in `link_type`.
int pcap_set_datalink(pcap_t* handle, int type);

}  // namespace drivercap
