// capture: live capture with the capture library, to standard output (one
// line per packet) or to a capture file, until COUNT packets, SIGINT or
// SIGTERM; then the counters on standard error. A failure is one line
// "capture: MESSAGE" on standard error and exit status 1.
#include <pcap/pcap.h>
#include <signal.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apps/capture/capture_file.h"
#include "apps/capture/options.h"
#include "core/core.h"
#include "discovery/discovery.h"

namespace drivercap::capture_app {
namespace {

volatile sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

// Without SA_RESTART the driver's wait ends at the signal, so the loop sees
// it at once rather than after the read timeout.
void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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

struct dumper_owner {
    pcap_dumper_t* dumper = nullptr;
    ~dumper_owner() { close(); }
    void close() {
        if (dumper != nullptr) pcap_dump_close(dumper);
        dumper = nullptr;
    }
};

void print_packet(unsigned char*, const pcap_pkthdr* header, const unsigned char*) {
    std::printf("%u.%06u %u/%u\n", header->ts.tv_sec, header->ts.tv_usec, header->caplen,
                header->len);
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
        return false;
    }
    // A live handle hands the program to the driver and keeps no reference.
    const bool installed = pcap_setfilter(handle, &program) == 0;
    pcap_freecode(&program);
    if (!installed) error = pcap_geterr(handle);
    return installed;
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

    capture_file file;
    dumper_owner output;
    if (!chosen->output.empty()) {
        if (!file.prepare(chosen->output, error)) return fail(error);
        output.dumper = pcap_dump_open(handle, file.write_path().c_str());
        if (output.dumper == nullptr) return fail(pcap_geterr(handle));
    }
    const pcap_handler handler = output.dumper != nullptr ? pcap_dump : print_packet;
    auto* user = reinterpret_cast<unsigned char*>(output.dumper);

    install_signal_handlers();
    long captured = 0;
    while (stop_requested == 0 && (chosen->count == 0 || captured < chosen->count)) {
        const long left = chosen->count == 0 ? -1 : chosen->count - captured;
        const int delivered =
            pcap_dispatch(handle, left > INT_MAX ? INT_MAX : static_cast<int>(left), handler, user);
        if (delivered < 0) return fail(pcap_geterr(handle));
        captured += delivered;
    }

    ::pcap_stat stats{};
    if (pcap_stats(handle, &stats) != 0) return fail(pcap_geterr(handle));
    if (output.dumper != nullptr && ::pcap_dump_flush(output.dumper) != 0) {
        return fail(chosen->output + ": write failed");
    }
    // Before the dumper's close: with "-w -" that close is stdout's fclose.
    if (std::fflush(stdout) != 0) return fail("standard output: write failed");
    output.close();
    if (!file.commit(error)) return fail(error);

    std::fprintf(stderr, "%ld packets captured\n", captured);
    std::fprintf(stderr, "%u packets received by driver\n", stats.ps_recv);
    std::fprintf(stderr, "%u packets dropped by driver\n", stats.ps_drop);
    return 0;
}

}  // namespace
}  // namespace drivercap::capture_app

int main(int argc, char** argv) { return drivercap::capture_app::run(argc, argv); }
