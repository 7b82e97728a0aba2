#include "apps/capture/capture_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "apps/capture/capture_file.h"

namespace drivercap::capture_app {
namespace {

struct loop_state {
    pcap_t* handle;
    long count;
    capture_file* file;
    packet_output output;
    time_reference times;
    loop_outcome outcome;
};

void end_at_count(loop_state& state) {
    ++state.outcome.delivered;
    if (state.count > 0 && state.outcome.delivered >= state.count) pcap_breakloop(state.handle);
}

// A line per packet, flushed at once: pcap_loop shows no end of a driver
// block to flush at, and a reader that stopped reading is noticed at this
// write rather than later.
void print_packet(unsigned char* user, const pcap_pkthdr* header, const unsigned char*) {
    auto& state = *reinterpret_cast<loop_state*>(user);
    char time[48];
    format_time_stamp(state.output.stamps, header->ts, state.times, time, sizeof time);
    std::printf("%s%s%u/%u\n", time, time[0] != '\0' ? " " : "", header->caplen, header->len);
    if (std::fflush(stdout) != 0) {
        state.outcome.output_error = errno;
        pcap_breakloop(state.handle);
    }
    end_at_count(state);
}

void write_packet(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data) {
    auto& state = *reinterpret_cast<loop_state*>(user);
    capture_file::write_packet(reinterpret_cast<unsigned char*>(state.file), header, data);
    if (state.output.packet_buffered) state.file->write_out();
    if (state.file->failed()) pcap_breakloop(state.handle);
    end_at_count(state);
}

}  // namespace

loop_outcome run_loop(pcap_t* handle, long count, capture_file* file, const packet_output& output) {
    loop_state state{handle, count, file, output, {}, {}};
    // The count is the handler's, so that any long works; pcap_loop reads
    // until a break, or to the end of a capture file.
    // A failed read leaves the driver's reason in errno, as a failed open does.
    errno = 0;
    const int result = pcap_loop(handle, -1, file != nullptr ? write_packet : print_packet,
                                 reinterpret_cast<unsigned char*>(&state));
    state.outcome.read_failed = result == PCAP_ERROR;
    if (state.outcome.read_failed) state.outcome.read_error = errno;
    return state.outcome;
}

std::string standard_output_error(int error_number) {
    return std::string("standard output: ") + std::strerror(error_number);
}

}  // namespace drivercap::capture_app
