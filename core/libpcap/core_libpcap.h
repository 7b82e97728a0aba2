// The libpcap bridge: capture files, the filter compiler and the capture-file
// writer, each done by the installed libpcap (its compiler, its BPF
// interpreter, its reader and writer), which keeps its own handle private.
// Built only where libpcap is installed; a Windows program has none of these
// calls (core/live/core_live.h lists what it has). Our packet header is 16
// bytes and libpcap's 24, so headers are converted wherever libpcap is
// called.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/live/core_live.h"

namespace drivercap {

/// A capture-file writer (libpcap's own).
using pcap_dumper_t = ::pcap_dumper_t;

/// A handle reading the capture file `path` ("-" is standard input), with the
/// file's link type and snapshot length and `descriptor` -1; null with
/// libpcap's message in `error_text` (PCAP_ERRBUF_SIZE characters).
pcap_t* pcap_open_offline(const char* path, char* error_text);

/// Compiles `expression` with libpcap's compiler for the handle's link type
/// and snapshot length. 0 on success (free the program with pcap_freecode,
/// unless it was handed to pcap_setfilter on a handle without an adapter,
/// which then owns it); -1 with libpcap's message in `error_text`, such as
/// "snaplen of 0 rejects all packets" or "unknown data link type 101 …".
int pcap_compile(pcap_t* handle, ::bpf_program* program, const char* expression, int optimize,
                 std::uint32_t netmask);
/// Frees a compiled program's instructions and empties the program. It is
/// libpcap's own function, named in our namespace too: a second function of
/// the same signature would make every unqualified call ambiguous.
using ::pcap_freecode;

/// Opens a capture file for writing ("-" is standard output) with the
/// handle's link type and snapshot length; null with libpcap's message in
/// `error_text` ("PATH: link-layer type 101 isn't supported in savefiles").
pcap_dumper_t* pcap_dump_open(pcap_t* handle, const char* path);
/// Starts a capture file on `stream`, an open stream at the start of a new or
/// truncated file, with the handle's link type and snapshot length; the
/// stream then belongs to the dumper and pcap_dump_close closes it. Null with
/// libpcap's message in `error_text` ("stream: link-layer type 101 isn't
/// supported in savefiles"); the stream is then still the caller's, as long
/// as it is buffered (libpcap closes it when it could not write the 24-byte
/// file header, which a buffered stream always takes).
pcap_dumper_t* pcap_dump_fopen(pcap_t* handle, std::FILE* stream);
/// Writes one packet; `user` is the dumper, as a handler is given it, so
/// pcap_dump can itself be the handler of pcap_dispatch or pcap_loop.
void pcap_dump(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data);
/// Writes out what the dumper's stream holds: 0, or -1 when a write failed.
/// libpcap's own function, like pcap_freecode.
using ::pcap_dump_flush;
/// The dumper's stream (libpcap's own function).
using ::pcap_dump_file;
/// Flushes and closes the file, reporting nothing: a caller that must know
/// whether everything reached the file calls pcap_dump_flush first. libpcap's
/// own function, like pcap_freecode.
using ::pcap_dump_close;

/// libpcap's names and descriptions of link types ("EN10MB", "Ethernet"), and
/// the type of a name (-1 for none): libpcap's own functions.
using ::pcap_datalink_name_to_val;
using ::pcap_datalink_val_to_description;
using ::pcap_datalink_val_to_name;

}  // namespace drivercap
