// The command line as tcpdump reads it (getopt's order): an option may stand
// anywhere, before or after the words of the expression, until "--"; short
// options bundle ("-pD", "-c2", "-ni lo").
#include "apps/capture/options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace drivercap::capture_app {

const char option_lines[] =
    "  -i DEVICE      capture on DEVICE, or on adapter number DEVICE of -D\n"
    "                 (default: the default capture device)\n"
    "  -c COUNT       stop after COUNT packets\n"
    "  -s SNAPLEN     cut packets to SNAPLEN bytes (default and 0: 262144)\n"
    "  -t             no time stamps; -tt seconds (the default), -ttt since the previous\n"
    "                 packet, -tttt date and time, -ttttt since the first packet\n"
    "  --read-timeout MS  the driver's read timeout in milliseconds (default 50)\n"
    "  --immediate-mode   hand each packet over at once\n"
    "  -B KIB         the driver's buffer in KiB\n"
    "  -p             not promiscuous: what the device hands up, as tcpdump -p\n"
    "  -n, -l         accepted, as tcpdump's: no names to resolve, every line is flushed\n"
    "  -U             with -w, write each packet out as it comes\n"
    "  -y TYPE        the link type, by name (see -L)\n"
    "  -L             list the device's link types and exit\n"
    "  -D             list the adapters and exit\n"
    "  -r FILE        read packets from a capture file ('-': standard input)\n"
    "  -w FILE        write packets to a capture file ('-': standard output)\n"
    "  -h, --help     print this text and exit\n"
    "  --version      print the versions and exit\n"
    "  EXPRESSION     a filter in libpcap's syntax (pcap-filter(7))\n";

std::string program_name_of(const char* argv0) {
    const std::string started = argv0 != nullptr ? argv0 : "";
    // On Windows the folder may end with a backslash too, and the name with
    // ".exe", which a program's messages leave out.
    const std::size_t folder_end = started.find_last_of("/\\");
    std::string name = folder_end == std::string::npos ? started : started.substr(folder_end + 1);
    constexpr char suffix[] = ".exe";
    constexpr std::size_t suffix_length = sizeof suffix - 1;
    if (name.size() > suffix_length) {
        std::string end = name.substr(name.size() - suffix_length);
        for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (end == suffix) name.resize(name.size() - suffix_length);
    }
    return name.empty() ? "capture" : name;
}

std::string usage_line(const std::string& program) {
    return "usage: " + program +
           " [-DLlnpUt] [-i DEVICE] [-c COUNT] [-s SNAPLEN] [-B KIB] [-y TYPE] [-r FILE] "
           "[-w FILE] [--read-timeout MS] [--immediate-mode] [-h] [--version] [EXPRESSION ...]";
}

namespace {

// Options that take a value: the rest of their word, or the next word.
constexpr char options_with_values[] = "icsBwry";
// Options that take none, and may bundle with others; -t counts.
constexpr char plain_options[] = "pDLnlUt";

// tcpdump's formats of the time stamp go to five -t.
constexpr int most_t = 5;

// A whole decimal number from `low` to `high`.
std::optional<long> number(const char* text, long low, long high) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<options> refuse(std::string& error, const std::string& reason,
                              const std::string& program) {
    error = reason + "; " + usage_line(program);
    return std::nullopt;
}

// Takes the value of option `flag` into `result`; false with the reason in
// `error`.
bool take_value(char flag, const char* value, options& result, std::string& error,
                const std::string& program) {
    const auto invalid = [&](const char* what) {
        error = std::string("invalid ") + what + " '" + value + "'";
        return false;
    };
    // tcpdump refuses an empty device or file name, rather than taking the
    // default device or standard output; an empty link type names none.
    if (*value == '\0' && std::strchr("iwry", flag) != nullptr) {
        refuse(error, std::string("option -") + flag + " needs a non-empty value", program);
        return false;
    }
    switch (flag) {
        case 'i':
            result.device = value;
            return true;
        case 'w':
            result.output = value;
            return true;
        case 'r':
            result.input = value;
            return true;
        case 'y':
            result.link_type = value;
            return true;
        case 'c': {
            const auto count = number(value, 1, LONG_MAX);
            if (!count) return invalid("packet count");
            result.count = *count;
            return true;
        }
        case 's': {
            // As tcpdump: 0 is the largest snapshot length, and none is
            // taken beyond it.
            const auto snapshot = number(value, 0, largest_snapshot);
            if (!snapshot) return invalid("snapshot length");
            result.snapshot = *snapshot == 0 ? largest_snapshot : static_cast<int>(*snapshot);
            return true;
        }
        case 'T': {  // --read-timeout
            const auto timeout = number(value, 0, INT_MAX);
            if (!timeout) return invalid("read timeout");
            result.timeout_ms = static_cast<int>(*timeout);
            return true;
        }
        default: {  // 'B'
            const auto kib = number(value, 1, INT_MAX / 1024);
            if (!kib) return invalid("buffer size");
            result.buffer_kib = static_cast<int>(*kib);
            return true;
        }
    }
}

void add_to_expression(options& result, const char* word) {
    if (!result.expression.empty()) result.expression += ' ';
    result.expression += word;
}

}  // namespace

std::optional<options> parse_options(int argc, const char* const* argv, std::string& error) {
    const std::string program = program_name_of(argc > 0 ? argv[0] : nullptr);
    options result;
    bool list_devices = false;
    bool list_link_types = false;
    bool options_ended = false;
    int t_count = 0;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (options_ended || word[0] != '-' || word[1] == '\0') {
            add_to_expression(result, word);
            continue;
        }
        if (std::strcmp(word, "--") == 0) {
            options_ended = true;
            continue;
        }
        if (std::strcmp(word, "--help") == 0) {
            result.chosen = action::help;
            return result;
        }
        if (std::strcmp(word, "--version") == 0) {
            result.chosen = action::version;
            return result;
        }
        if (std::strcmp(word, "--immediate-mode") == 0) {
            result.immediate = true;
            continue;
        }
        // tcpdump's long options take their value after '=' or as the next word.
        constexpr char read_timeout[] = "--read-timeout";
        constexpr std::size_t read_timeout_length = sizeof read_timeout - 1;
        if (std::strncmp(word, read_timeout, read_timeout_length) == 0 &&
            (word[read_timeout_length] == '\0' || word[read_timeout_length] == '=')) {
            const char* value =
                word[read_timeout_length] == '=' ? word + read_timeout_length + 1 : nullptr;
            if (value == nullptr) {
                if (i + 1 >= argc) {
                    return refuse(error, "option --read-timeout needs a value", program);
                }
                value = argv[++i];
            }
            if (!take_value('T', value, result, error, program)) return std::nullopt;
            continue;
        }
        if (word[1] == '-') return refuse(error, std::string("unknown option ") + word, program);
        // A bundle of short options; one that takes a value ends it.
        for (const char* at = word + 1; *at != '\0'; ++at) {
            const char flag = *at;
            if (flag == 'h') {
                result.chosen = action::help;
                return result;
            }
            if (flag == 'v') {
                // tcpdump's -v makes its decoding longer; capture has none.
                error = "-v: " + program +
                        " does not decode packets; it prints one line of lengths per packet (-w "
                        "writes them whole, for tcpdump -r to decode)";
                return std::nullopt;
            }
            if (std::strchr(plain_options, flag) != nullptr) {
                if (flag == 'p') result.promiscuous = false;
                if (flag == 'D') list_devices = true;
                if (flag == 'L') list_link_types = true;
                if (flag == 'U') result.packet_buffered = true;
                if (flag == 't') ++t_count;
                // -n: capture prints no names; -l: every line is flushed already.
                continue;
            }
            if (std::strchr(options_with_values, flag) == nullptr) {
                return refuse(error, std::string("unknown option -") + flag, program);
            }
            const char* value = at[1] != '\0' ? at + 1 : nullptr;
            if (value == nullptr) {
                if (i + 1 >= argc) {
                    return refuse(error, std::string("option -") + flag + " needs a value",
                                  program);
                }
                value = argv[++i];
            }
            if (!take_value(flag, value, result, error, program)) return std::nullopt;
            break;
        }
    }
    if (t_count > most_t) {
        error = "only -t, -tt, -ttt, -tttt and -ttttt are supported";
        return std::nullopt;
    }
    if (t_count > 0) result.stamps = time_stamps_of_t_count(t_count);
    // As tcpdump: -D is answered before anything is opened, so it wins.
    if (list_devices) {
        result.chosen = action::list_devices;
    } else if (list_link_types) {
        result.chosen = action::list_link_types;
    }
    return result;
}

}  // namespace drivercap::capture_app
