// capture: live capture with the capture library, to standard output (one
// line per packet) or to a capture file, until COUNT packets, SIGINT, SIGTERM
// or SIGHUP; then the counters on standard error. A failure is one line
// "capture: MESSAGE" on standard error and exit status 1; a failure after the
// capture began (a read or a write that failed) is followed by the counters.
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "apps/capture/capture_file.h"
#include "apps/capture/options.h"
#include "core/core.h"
#include "discovery/discovery.h"
#include "tool/standard_streams.h"

namespace drivercap::capture_app {
namespace {

volatile sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

// Without SA_RESTART the driver's wait ends at the signal, so the loop sees
// it at once rather than after the read timeout. SIGPIPE keeps the
// disposition the parent gave it: by default a write to a closed pipe ends
// the program there, as for any filter of a pipeline; ignored, the write
// fails with EPIPE and the capture ends as after any failed write.
void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "capture: %s\n", message.c_str());
    return 1;
}

// The live handle, released as the capture library asks: the adapter first.
struct handle_owner {
    pcap_t* handle = nullptr;
    ~handle_owner() {
        if (handle != nullptr) {
            pcap_close_adapter(handle);
            pcap_close(handle);
        }
    }
};

void print_packet(unsigned char*, const pcap_pkthdr* header, const unsigned char*) {
    std::printf("%u.%06u %u/%u\n", header->ts.tv_sec, header->ts.tv_usec, header->caplen,
                header->len);
}

// libpcap's compiler, parser and optimizer say so in their own words when
// memory runs out (the optimizer's is the bare word "malloc"); that is no
// fault of the expression.
bool is_out_of_memory(const std::string& message) {
    if (message == "malloc") return true;
    for (const char* words : {"out of memory", "memory exhausted", "out of dynamic memory"}) {
        if (message.find(words) != std::string::npos) return true;
    }
    return false;
}

// Installs the expression, or, with none, a program of one instruction that
// accepts every packet cut to the snapshot length. Either way the driver
// receives the snapshot length as the program's return value, and the
// kernel cuts packets to it; a hand-made program needs no compiler, so it
// serves every link type.
bool install_filter(pcap_t* handle, const options& chosen, const char* device, std::string& error) {
    if (chosen.expression.empty()) {
        ::bpf_insn accept = BPF_STMT(BPF_RET | BPF_K, static_cast<bpf_u_int32>(chosen.snapshot));
        ::bpf_program program{1, &accept};
        if (pcap_setfilter(handle, &program) != 0) {
            error = pcap_geterr(handle);
            return false;
        }
        return true;
    }
    std::uint32_t network = 0;
    std::uint32_t netmask = 0;
    char lookup_error[PCAP_ERRBUF_SIZE] = {};
    if (pcap_lookupnet(device, &network, &netmask, lookup_error) != 0) netmask = 0;
    ::bpf_program program{};
    if (pcap_compile(handle, &program, chosen.expression.c_str(), 1, netmask) != 0) {
        error = pcap_geterr(handle);
        if (is_out_of_memory(error)) error = "out of memory";
        return false;
    }
    // A live handle hands the program to the driver and keeps no reference.
    const bool installed = pcap_setfilter(handle, &program) == 0;
    pcap_freecode(&program);
    if (!installed) error = pcap_geterr(handle);
    return installed;
}

// A pipe or socket on standard output whose reader has gone: poll reports
// POLLERR (POLLHUP for a socket) at once, so an idle capture ends too, not
// only at its next write.
bool is_pipe_or_socket(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

bool reader_has_gone(int fd) {
    ::pollfd watched{fd, 0, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP)) != 0;
}

std::string standard_output_error(int error_number) {
    return std::string("standard output: ") + std::strerror(error_number);
}

int run(int argc, char** argv) {
    std::string error;
    const auto chosen = parse_options(argc, argv, error);
    if (!chosen) return fail(error);

    char error_text[PCAP_ERRBUF_SIZE] = {};
    const char* device = chosen->device.empty() ? nullptr : chosen->device.c_str();
    if (device == nullptr) {
        device = pcap_lookupdev(error_text);
        if (device == nullptr) return fail(error_text);
    }

    handle_owner live;
    live.handle = pcap_open_live(device, chosen->snapshot, chosen->promiscuous ? 1 : 0,
                                 chosen->timeout_ms, error_text);
    if (live.handle == nullptr) return fail(error_text);
    pcap_t* handle = live.handle;
    if (chosen->buffer_kib > 0 && pcap_setbuff(handle, chosen->buffer_kib * 1024) != 0) {
        return fail(pcap_geterr(handle));
    }
    if (!install_filter(handle, *chosen, device, error)) return fail(error);

    // Opened last, as tcpdump does: a run refused before it could capture
    // leaves no file behind.
    capture_file file;
    const bool to_file = !chosen->output.empty();
    if (to_file && !file.open(handle, chosen->output, error)) return fail(error);
    const pcap_handler handler = to_file ? capture_file::write_packet : print_packet;
    auto* user = to_file ? reinterpret_cast<unsigned char*>(&file) : nullptr;
    const bool to_standard_output = !to_file || chosen->output == "-";
    const bool watch_reader = to_standard_output && is_pipe_or_socket(STDOUT_FILENO);

    install_signal_handlers();
    std::vector<std::string> failures;
    bool run_failed = false;
    long captured = 0;
    while (stop_requested == 0 && (chosen->count == 0 || captured < chosen->count)) {
        const long left = chosen->count == 0 ? -1 : chosen->count - captured;
        const int delivered =
            pcap_dispatch(handle, left > INT_MAX ? INT_MAX : static_cast<int>(left), handler, user);
        if (delivered < 0) {
            // The device is named: "pcap_read(): …" alone does not say which
            // interface went away.
            failures.push_back(std::string(device) + ": " + pcap_geterr(handle));
            run_failed = true;
            break;
        }
        captured += delivered;
        if (to_file && file.failed()) break;
        // Lines reach a pipe as each read's packets are printed, so a reader
        // that stopped reading is noticed now.
        if (!to_file && delivered > 0 && std::fflush(stdout) != 0) {
            failures.push_back(standard_output_error(errno));
            run_failed = true;
            break;
        }
        if (watch_reader && reader_has_gone(STDOUT_FILENO)) {
            failures.push_back(standard_output_error(EPIPE));
            run_failed = true;
            break;
        }
    }

    ::pcap_stat stats{};
    const bool counted = pcap_stats(handle, &stats) == 0;
    const std::string stats_error = counted ? "" : pcap_geterr(handle);
    long written = captured;
    if (to_file) {
        if (!file.finish(run_failed, error)) failures.push_back(error);
        written = file.packets_written();
    } else if (std::fflush(stdout) != 0 && failures.empty()) {
        failures.push_back(standard_output_error(errno));
    }
    if (!counted && failures.empty()) failures.push_back(stats_error);

    // One message for one fault: a reader gone from "-w -" fails the
    // file's last write too.
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i == 0 || failures[i] != failures[0]) fail(failures[i]);
    }
    std::fprintf(stderr, "%ld packets captured\n", written);
    if (counted) {
        std::fprintf(stderr, "%u packets received by driver\n", stats.ps_recv);
        std::fprintf(stderr, "%u packets dropped by driver\n", stats.ps_drop);
    }
    return failures.empty() ? 0 : 1;
}

}  // namespace
}  // namespace drivercap::capture_app

int main(int argc, char** argv) {
    // Before anything else: a socket opened on a closed descriptor 1 or 2
    // would take the program's lines.
    if (!drivercap::open_standard_streams()) return 1;
    try {
        return drivercap::capture_app::run(argc, argv);
    } catch (const std::bad_alloc&) {
        return drivercap::capture_app::fail("out of memory");
    }
}
