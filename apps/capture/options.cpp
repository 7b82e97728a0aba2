// Options come first, each with its value as the next word; the first word
// that is no option, or the words after "--", start the expression.
#include "apps/capture/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace drivercap::capture_app {

const char option_lines[] =
    "  -i DEVICE      capture on DEVICE (default: the default capture device)\n"
    "  -c COUNT       stop after COUNT packets\n"
    "  -s SNAPLEN     cut packets to SNAPLEN bytes (default 65535; 0: 262144)\n"
    "  -t TIMEOUT_MS  read timeout in milliseconds (default 1000; 0 waits for data)\n"
    "  -B KIB         the driver's buffer in KiB\n"
    "  -p             directed reception instead of promiscuous\n"
    "  -y TYPE        the link type, by name (see -L)\n"
    "  -L             list the device's link types and exit\n"
    "  -D             list the adapters and exit\n"
    "  -r FILE        read packets from a capture file ('-': standard input)\n"
    "  -w FILE        write packets to a capture file ('-': standard output)\n"
    "  -h, --help     print this text and exit\n"
    "  --version      print the versions and exit\n"
    "  EXPRESSION     a filter in libpcap's syntax (pcap-filter(7))\n";

namespace {

// A whole decimal number from `low` to `high`.
std::optional<long> number(const char* text, long low, long high) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<options> refuse(std::string& error, const std::string& reason) {
    error = reason + "; " + usage;
    return std::nullopt;
}

}  // namespace

std::optional<options> parse_options(int argc, const char* const* argv, std::string& error) {
    options result;
    bool list_devices = false;
    bool list_link_types = false;
    int i = 1;
    for (; i < argc; ++i) {
        const char* word = argv[i];
        if (std::strcmp(word, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
            result.chosen = action::help;
            return result;
        }
        if (std::strcmp(word, "--version") == 0) {
            result.chosen = action::version;
            return result;
        }
        if (word[0] != '-' || word[1] == '\0') break;
        if (word[2] != '\0') return refuse(error, std::string("unknown option ") + word);
        const char flag = word[1];
        if (flag == 'p' || flag == 'D' || flag == 'L') {
            if (flag == 'p') result.promiscuous = false;
            if (flag == 'D') list_devices = true;
            if (flag == 'L') list_link_types = true;
            continue;
        }
        if (std::strchr("icstBwry", flag) == nullptr) {
            return refuse(error, std::string("unknown option ") + word);
        }
        if (i + 1 >= argc) return refuse(error, std::string("option ") + word + " needs a value");
        const char* value = argv[++i];
        const auto invalid = [&](const char* what) {
            error = std::string("invalid ") + what + " '" + value + "'";
            return std::nullopt;
        };
        // tcpdump refuses an empty device or file name, rather than taking
        // the default device or standard output; an empty link type names
        // none.
        if (*value == '\0' && std::strchr("iwry", flag) != nullptr) {
            return refuse(error, std::string("option ") + word + " needs a non-empty value");
        }
        switch (flag) {
            case 'i':
                result.device = value;
                break;
            case 'w':
                result.output = value;
                break;
            case 'r':
                result.input = value;
                break;
            case 'y':
                result.link_type = value;
                break;
            case 'c': {
                const auto count = number(value, 1, LONG_MAX);
                if (!count) return invalid("packet count");
                result.count = *count;
                break;
            }
            case 's': {
                // As tcpdump: 0 is the largest snapshot length, and none is
                // taken beyond it.
                const auto snapshot = number(value, 0, largest_snapshot);
                if (!snapshot) return invalid("snapshot length");
                result.snapshot = *snapshot == 0 ? largest_snapshot : static_cast<int>(*snapshot);
                break;
            }
            case 't': {
                const auto timeout = number(value, 0, INT_MAX);
                if (!timeout) return invalid("read timeout");
                result.timeout_ms = static_cast<int>(*timeout);
                break;
            }
            case 'B': {
                const auto kib = number(value, 1, INT_MAX / 1024);
                if (!kib) return invalid("buffer size");
                result.buffer_kib = static_cast<int>(*kib);
                break;
            }
        }
    }
    for (; i < argc; ++i) {
        if (!result.expression.empty()) result.expression += ' ';
        result.expression += argv[i];
    }
    // As tcpdump: -D is answered before anything is opened, so it wins.
    if (list_devices) {
        result.chosen = action::list_devices;
    } else if (list_link_types) {
        result.chosen = action::list_link_types;
    }
    return result;
}

}  // namespace drivercap::capture_app
