// The loop of a run, live or over a capture file: pcap_loop hands each packet
// to a line on standard output or to the capture file, and the handler ends
// the loop with pcap_breakloop once COUNT packets were handed over or a write
// failed. Stop signals and a reader gone from standard output end it the same
// way (platform.h).
#pragma once

#include <string>

#include "apps/capture/time_stamps.h"
#include "core/core.h"

namespace drivercap::capture_app {

class capture_file;

/// How the loop ended.
struct loop_outcome {
    long delivered = 0;        ///< packets handed to the handler
    bool read_failed = false;  ///< pcap_loop gave -1; its message is pcap_geterr's
    int read_error = 0;        ///< the system's reason the driver left for that failure, or 0
    int output_error = 0;      ///< errno of a failed write of lines to standard output
};

/// What the loop does with each packet beyond handing it over.
struct packet_output {
    time_stamps stamps = time_stamps::seconds;  ///< of the lines
    bool packet_buffered = false;               ///< the file written out after each packet
};

/// Runs pcap_loop on `handle` until `count` packets (0: no limit), a break
/// or the end of a capture file. Each packet goes to `file` when it is not
/// null, else to a line "TIME CAPLEN/WIRELEN" on standard output (TIME as
/// `output.stamps` says, "CAPLEN/WIRELEN" alone without one), flushed at
/// once so that a reader of a pipe has it.
loop_outcome run_loop(pcap_t* handle, long count, capture_file* file, const packet_output& output);

/// The text of a failure on standard output.
std::string standard_output_error(int error_number);

}  // namespace drivercap::capture_app
