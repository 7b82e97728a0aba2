// The fake driver's script loader: a line parser into a plain record, and an
// apply step that hands the record to the fake's control functions.
#include "packet_driver/fake/script.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace drivercap::fake {
namespace {

constexpr std::string_view blanks = " \t\r";

bool fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

// Splits off the first word of `rest`; `rest` keeps what follows it.
std::string_view next_word(std::string_view& rest) {
    const std::size_t start = rest.find_first_not_of(blanks);
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(blanks), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

bool only_blanks(std::string_view text) {
    return text.find_first_not_of(blanks) == std::string_view::npos;
}

std::optional<std::uint64_t> parse_number(std::string_view word) {
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    if (ec != std::errc{} || end != word.data() + word.size() || word.empty()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view word) {
    const auto value = parse_number(word);
    if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits in pairs; blanks between pairs are allowed when `blanks_ok`.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text, bool blanks_ok) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (blanks_ok && blanks.find(text[i]) != std::string_view::npos) {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return std::nullopt;
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

std::optional<std::u16string> parse_wide(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            // Bytes are taken one by one: the script speaks 8-bit text.
            out.push_back(static_cast<unsigned char>(c));
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        if (text[i] == '0') {
            out.push_back(u'\0');
        } else if (text[i] == '\\') {
            out.push_back(u'\\');
        } else if (text[i] == 'u' && i + 4 < text.size()) {
            unsigned value = 0;
            for (std::size_t k = 1; k <= 4; ++k) {
                const int digit = hex_digit(text[i + k]);
                if (digit < 0) return std::nullopt;
                value = value * 16 + static_cast<unsigned>(digit);
            }
            out.push_back(static_cast<char16_t>(value));
            i += 4;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<op> parse_op(std::string_view word) {
    for (int i = 0; i < op_count; ++i)
        if (word == op_name(static_cast<op>(i))) return static_cast<op>(i);
    return std::nullopt;
}

// Parses one line into `s`; the reason of a failure goes to `why`.
bool parse_line(std::string_view line, script& s, std::string& why) {
    std::string_view rest = line;
    const std::string_view command = next_word(rest);
    if (command.empty() || command[0] == '#') return true;

    if (command == "version") {
        const auto value = parse_u32(next_word(rest));
        if (!value || !only_blanks(rest)) return fail(why, "version needs one number");
        s.version = *value;
    } else if (command == "names-bytes") {
        auto bytes = parse_hex(rest, true);
        if (!bytes) return fail(why, "names-bytes needs hex byte pairs");
        s.names = script::names_form::bytes;
        s.name_bytes = std::move(*bytes);
    } else if (command == "names-wide") {
        // Everything after the one separating space is the text, spaces included.
        std::string_view text = rest.empty() ? rest : rest.substr(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        auto wide = parse_wide(text);
        if (!wide) return fail(why, "names-wide: bad escape (use \\0, \\\\ or \\uHHHH)");
        s.names = script::names_form::wide;
        s.name_wide = std::move(*wide);
    } else if (command == "names-text") {
        s.names = script::names_form::text;
        s.name_words.clear();
        for (std::string_view w = next_word(rest); !w.empty(); w = next_word(rest))
            s.name_words.emplace_back(w);
    } else if (command == "refuse") {
        const auto operation = parse_op(next_word(rest));
        if (!operation)
            return fail(why, "refuse needs an operation name such as PacketOpenAdapter");
        int times = -1;
        if (const std::string_view w = next_word(rest); !w.empty()) {
            const auto value = parse_number(w);
            if (!value || *value > 0x7FFFFFFF) return fail(why, "refuse: bad count");
            times = static_cast<int>(*value);
        }
        if (!only_blanks(rest)) return fail(why, "refuse: too many words");
        s.refusals.push_back({*operation, times});
    } else if (command == "refuse-name") {
        const std::string_view name = next_word(rest);
        if (name.empty() || !only_blanks(rest)) return fail(why, "refuse-name needs one name");
        s.refused_names.emplace_back(name);
    } else if (command == "net-type" || command == "stats") {
        const auto first = parse_u32(next_word(rest));
        const auto second = parse_u32(next_word(rest));
        if (!first || !second || !only_blanks(rest))
            return fail(why, std::string(command) + " needs two numbers");
        if (command == "net-type")
            s.type = net_type{*first, *second};
        else
            s.stats = bpf_stat{*first, *second};
    } else if (command == "block") {
        const std::string_view hex = next_word(rest);
        std::optional<std::vector<std::uint8_t>> bytes;
        if (hex == "-")
            bytes.emplace();
        else if (!hex.empty())
            bytes = parse_hex(hex, false);
        if (!bytes) return fail(why, "block needs a word of hex digits or -");
        std::int64_t reported = -1;
        if (const std::string_view w = next_word(rest); !w.empty()) {
            const auto value = parse_u32(w);
            if (!value) return fail(why, "block: bad reported length");
            reported = *value;
        }
        if (!only_blanks(rest)) return fail(why, "block: too many words");
        s.blocks.push_back({std::move(*bytes), reported});
    } else {
        return fail(why, "unknown command " + std::string(command));
    }
    return true;
}

}  // namespace

std::optional<script> parse_script(std::string_view text, std::string& error) {
    script s;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        std::string why;
        if (!parse_line(line, s, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
    }
    return s;
}

void apply_script(const script& s) {
    if (s.version) set_version(*s.version);
    switch (s.names) {
        case script::names_form::none:
            break;
        case script::names_form::bytes:
            set_adapter_names_bytes(s.name_bytes);
            break;
        case script::names_form::wide:
            set_adapter_names_wide(s.name_wide);
            break;
        case script::names_form::text: {
            // The encoding follows the version the fake reports now.
            const bool family_9x = is_9x_family(GetVersion());
            std::u16string wide;
            std::vector<std::uint8_t> bytes;
            for (const std::string& name : s.name_words) {
                for (const char c : name) {
                    wide.push_back(static_cast<unsigned char>(c));
                    bytes.push_back(static_cast<std::uint8_t>(c));
                }
                wide.push_back(u'\0');
                bytes.push_back(0);
            }
            wide.push_back(u'\0');
            bytes.push_back(0);
            if (family_9x)
                set_adapter_names_bytes(bytes);
            else
                set_adapter_names_wide(wide);
            break;
        }
    }
    for (const auto& r : s.refusals) refuse(r.operation, r.times);
    for (const auto& name : s.refused_names) refuse_name(name);
    if (s.type) set_net_type(s.type->medium, s.type->speed);
    if (s.stats) set_stats(s.stats->bs_recv, s.stats->bs_drop);
    for (const auto& b : s.blocks) queue_block(b.bytes, b.reported);
}

std::optional<script> read_script(const char* path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string("cannot read ") + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    auto s = parse_script(text.str(), error);
    if (!s) error = std::string(path) + ": " + error;
    return s;
}

bool load_script(const char* path, std::string& error) {
    const auto s = read_script(path, error);
    if (!s) return false;
    apply_script(*s);
    return true;
}

bool load_script_from_env(std::string& error) {
    const char* path = std::getenv(script_env_var);
    if (!path || !*path) return true;
    return load_script(path, error);
}

bool load_script_from_env() {
    std::string error;
    return load_script_from_env(error);
}

}  // namespace drivercap::fake
