// capture: live capture with the capture library, or a capture file read back
// (-r), to standard output (one line per packet) or to a capture file (-w),
// until COUNT packets, SIGINT, SIGTERM or SIGHUP; then the counters on
// standard error. -D, -L, -h and --version print a list or a text and end.
// A failure is one line "capture: MESSAGE" on standard error and exit status
// 1; a failure after the capture began (a read or a write that failed) is
// followed by the counters.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "apps/capture/capture_file.h"
#include "apps/capture/capture_loop.h"
#include "apps/capture/devices.h"
#include "apps/capture/file_input.h"
#include "apps/capture/filter.h"
#include "apps/capture/link_types.h"
#include "apps/capture/options.h"
#include "apps/capture/platform.h"
#include "core/core.h"
#include "discovery/discovery.h"
#include "startup/standard_streams.h"

namespace drivercap::capture_app {
namespace {

// The name the program was started by, which begins its errors.
std::string program = "capture";

int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    return 1;
}

// A handle, released by pcap_close (which releases a live handle's adapter
// first).
struct handle_owner {
    pcap_t* handle = nullptr;
    ~handle_owner() { pcap_close(handle); }
};

// "1 packet captured", "2 packets captured", as tcpdump counts.
void print_count(unsigned long count, const char* what) {
    std::fprintf(stderr, "%lu packet%s %s\n", count, count == 1 ? "" : "s", what);
}

// The end of a run that only prints to standard output.
int end_of_listing() {
    if (std::fflush(stdout) != 0) return fail(standard_output_error(errno));
    return 0;
}

int print_version() {
    std::printf("capture version %s\n%s\n", CAPTURE_VERSION, drivercap::pcap_lib_version());
    return end_of_listing();
}

int list_devices() {
    std::string error;
    if (!print_devices(error)) return fail(error);
    return end_of_listing();
}

// Where the packets come from, and what the run reports at its end.
struct source {
    pcap_t* handle;
    std::string name;  ///< the device, or the file as the user named it
    bool live;         ///< the driver's counters follow the count
};

// The loop and everything after it: the failures that ended it (one message
// each), "N packets captured", and for a live handle the driver's counters.
int capture_packets(const source& from, const options& chosen, capture_file* file) {
    const bool to_standard_output = file == nullptr || chosen.output == "-";
    loop_outcome outcome;
    bool reader_gone = false;
    {
        stop_signals stops(from.handle);
        std::optional<reader_watch> watch;
        if (to_standard_output) watch.emplace(from.handle);
        outcome =
            run_loop(from.handle, chosen.count, file, {chosen.stamps, chosen.packet_buffered});
        // A reader that went away counts only where its going ended the loop.
        const bool counted_out = chosen.count > 0 && outcome.delivered >= chosen.count;
        reader_gone = watch && watch->reader_gone() && !counted_out && !stop_signals::arrived();
    }

    std::vector<std::string> failures;
    if (outcome.read_failed) {
        // The source is named: "pcap_read(): …" alone does not say which
        // interface went away.
        std::string line = from.name + ": " + pcap_geterr(from.handle);
        if (outcome.read_error != 0)
            line += std::string(" (") + std::strerror(outcome.read_error) + ")";
        failures.push_back(line);
    } else if (outcome.output_error != 0) {
        failures.push_back(standard_output_error(outcome.output_error));
    } else if (reader_gone) {
        failures.push_back(standard_output_error(EPIPE));
    }
    const bool run_failed = !failures.empty();

    ::pcap_stat stats{};
    const bool counted = from.live && pcap_stats(from.handle, &stats) == 0;
    const std::string stats_error = counted || !from.live ? "" : pcap_geterr(from.handle);
    long captured = outcome.delivered;
    std::string error;
    if (file != nullptr) {
        if (!file->finish(run_failed, error)) failures.push_back(error);
        captured = file->packets_written();
    } else if (std::fflush(stdout) != 0 && failures.empty()) {
        failures.push_back(standard_output_error(errno));
    }
    if (!stats_error.empty() && failures.empty()) failures.push_back(stats_error);

    // One message for one fault: a reader gone from "-w -" fails the file's
    // last write too.
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i == 0 || failures[i] != failures[0]) fail(failures[i]);
    }
    print_count(static_cast<unsigned long>(captured), "captured");
    if (counted) {
        print_count(stats.ps_recv, "received by driver");
        print_count(stats.ps_drop, "dropped by driver");
    }
    return failures.empty() ? 0 : 1;
}

// -r FILE: the file's packets that pass the expression, with "N packets
// captured" at the end (a file has no driver counters). As tcpdump, the file
// is named as soon as it is open, before the expression and the output can
// fail.
int read_capture_file(const options& chosen) {
    std::string error;
    handle_owner input;
    input.handle = open_input(chosen.input, error);
    if (input.handle == nullptr) return fail(error);
    std::fprintf(stderr, "%s\n", reading_line(input.handle, chosen.input).c_str());
    if (!chosen.expression.empty() && !install_filter(input.handle, chosen.expression, 0, error)) {
        return fail(error);
    }
    capture_file file;
    const bool to_file = !chosen.output.empty();
    if (to_file && !file.open(input.handle, chosen.output, error)) return fail(error);
    const std::string name = chosen.input == "-" ? "standard input" : chosen.input;
    return capture_packets({input.handle, name, false}, chosen, to_file ? &file : nullptr);
}

// The cause of a refused activation, as tcpdump names it after the device;
// null for a cause with no code of its own, whose words are the library's.
const char* refusal_words(int status) {
    if (status == PCAP_ERROR_NO_SUCH_DEVICE) return "No such device exists";
    if (status == PCAP_ERROR_IFACE_NOT_UP) return "That device is not up";
    if (status == PCAP_ERROR_PERM_DENIED)
        return "You don't have permission to capture on that device";
    return nullptr;
}

// An activated handle on `device`: every setting, the driver's buffer
// included, is given before the activation, so that the driver builds the
// one ring of the capture once. A status below 0 is the activation's.
pcap_t* activate(const std::string& device, const options& chosen, int& status,
                 std::string& error) {
    char error_text[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create(device.c_str(), error_text);
    if (handle == nullptr) {
        status = PCAP_ERROR;
        error = error_text;
        return nullptr;
    }
    // None of the setters can refuse a handle not yet activated.
    pcap_set_snaplen(handle, chosen.snapshot);
    pcap_set_promisc(handle, chosen.promiscuous ? 1 : 0);
    pcap_set_timeout(handle, chosen.timeout_ms);
    pcap_set_immediate_mode(handle, chosen.immediate ? 1 : 0);
    pcap_set_buffer_size(handle, chosen.buffer_kib * 1024);
    status = pcap_activate(handle);
    if (status >= 0) return handle;
    // The library's words for a cause without a code of its own carry the
    // system's reason after them ("...: Too many open files").
    error = pcap_geterr(handle);
    pcap_close(handle);
    return nullptr;
}

// Opens `device`, a name or, as in tcpdump, the number of an adapter of -D
// when no adapter has that name (`device` then becomes the adapter's name).
// Null with the device and the cause in `error` when it cannot be opened.
pcap_t* open_device(std::string& device, const options& chosen, std::string& error) {
    for (bool first_try = true;; first_try = false) {
        int status = 0;
        pcap_t* handle = activate(device, chosen, status, error);
        if (handle != nullptr) return handle;
        if (status == PCAP_ERROR_NO_SUCH_DEVICE && first_try) {
            const auto numbered = device_by_number(device, error);
            if (numbered && numbered->empty()) return nullptr;
            if (numbered) {
                device = *numbered;
                continue;
            }
        }
        const char* words = refusal_words(status);
        if (words == nullptr) return nullptr;
        error = device + ": " + words;
        if (status == PCAP_ERROR_PERM_DENIED) error += permission_hint;
        return nullptr;
    }
}

int capture_live(const options& chosen) {
    std::string error;
    std::optional<int> wanted_link_type;
    if (!chosen.link_type.empty()) {
        wanted_link_type = link_type_by_name(chosen.link_type, error);
        if (!wanted_link_type) return fail(error);
    }
    // As tcpdump, the "any" device named with -i is captured with the newer
    // cooked header, which names each packet's interface.
    if (!wanted_link_type && chosen.device == "any") wanted_link_type = DLT_LINUX_SLL2;
    std::string chosen_device = chosen.device;
    if (chosen_device.empty()) {
        char error_text[PCAP_ERRBUF_SIZE] = {};
        const char* found = pcap_lookupdev(error_text);
        if (found == nullptr) return fail(error_text);
        chosen_device = found;
    }

    handle_owner live;
    live.handle = open_device(chosen_device, chosen, error);
    if (live.handle == nullptr) return fail(error);
    pcap_t* handle = live.handle;
    const char* device = chosen_device.c_str();
    if (chosen.chosen == action::list_link_types) {
        if (!print_link_types(handle, device, error)) return fail(error);
        return end_of_listing();
    }
    if (!choose_link_type(handle, wanted_link_type, error)) return fail(error);
    // With no expression no program is installed: the driver passes every
    // packet and the read loop cuts each to the snapshot length.
    if (!chosen.expression.empty()) {
        std::uint32_t network = 0;
        std::uint32_t netmask = 0;
        char lookup_error[PCAP_ERRBUF_SIZE] = {};
        if (pcap_lookupnet(device, &network, &netmask, lookup_error) != 0) netmask = 0;
        if (!install_filter(handle, chosen.expression, netmask, error)) return fail(error);
    }

    // Opened last, as tcpdump does: a run refused before it could capture
    // leaves no file behind.
    capture_file file;
    const bool to_file = !chosen.output.empty();
    if (to_file && !file.open(handle, chosen.output, error)) return fail(error);
    std::fprintf(stderr, "listening on %s, link-type %s, snapshot length %d bytes\n", device,
                 link_type_words(pcap_datalink(handle)).c_str(), pcap_snapshot(handle));
    return capture_packets({handle, device, true}, chosen, to_file ? &file : nullptr);
}

int run(int argc, char** argv) {
    program = program_name_of(argc > 0 ? argv[0] : nullptr);
    std::string error;
    const auto chosen = parse_options(argc, argv, error);
    if (!chosen) return fail(error);
    switch (chosen->chosen) {
        case action::help:
            std::printf("%s\n%s", usage_line(program).c_str(), option_lines);
            return end_of_listing();
        case action::version:
            return print_version();
        case action::list_devices:
            return list_devices();
        case action::list_link_types:
        case action::capture:
            break;
    }
    // As tcpdump, -r reads the file whatever -L, -i or -y say.
    if (!chosen->input.empty()) return read_capture_file(*chosen);
    return capture_live(*chosen);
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
