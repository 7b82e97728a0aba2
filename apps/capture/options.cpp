// Options come first, each with its value as the next word; the first word
// that is no option, or the words after "--", start the expression.
#include "apps/capture/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace drivercap::capture_app {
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

}  // namespace

std::optional<options> parse_options(int argc, const char* const* argv, std::string& error) {
    options result;
    int i = 1;
    for (; i < argc; ++i) {
        const char* word = argv[i];
        if (std::strcmp(word, "--") == 0) {
            ++i;
            break;
        }
        if (word[0] != '-' || word[1] == '\0') break;
        if (word[2] != '\0') {
            error = std::string("unknown option ") + word + "; " + usage;
            return std::nullopt;
        }
        const char flag = word[1];
        if (flag == 'p') {
            result.promiscuous = false;
            continue;
        }
        if (std::strchr("icstBw", flag) == nullptr) {
            error = std::string("unknown option ") + word + "; " + usage;
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            error = std::string("option ") + word + " needs a value; " + usage;
            return std::nullopt;
        }
        const char* value = argv[++i];
        const auto invalid = [&](const char* what) {
            error = std::string("invalid ") + what + " '" + value + "'";
            return std::nullopt;
        };
        // tcpdump refuses an empty device or file name, rather than taking
        // the default device or standard output.
        if (*value == '\0' && (flag == 'i' || flag == 'w')) {
            error = std::string("option ") + word + " needs a non-empty value; " + usage;
            return std::nullopt;
        }
        switch (flag) {
            case 'i':
                result.device = value;
                break;
            case 'w':
                result.output = value;
                break;
            case 'c': {
                const auto count = number(value, 1, LONG_MAX);
                if (!count) return invalid("packet count");
                result.count = *count;
                break;
            }
            case 's': {
                const auto snapshot = number(value, 1, INT_MAX);
                if (!snapshot) return invalid("snapshot length");
                result.snapshot = static_cast<int>(*snapshot);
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
    return result;
}

}  // namespace drivercap::capture_app
