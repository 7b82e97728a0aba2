// A small text script for the fake packet driver, so that a program linked
// with the fake (an end-to-end test binary, the fake driver library) can be
// told what to answer without recompiling.
//
// The file named by DRIVERCAP_FAKE_SCRIPT holds one command per line. Blank
// lines and lines starting with '#' are ignored; words are separated by
// spaces or tabs. Numbers are decimal, or hexadecimal with a 0x prefix.
//
//   version <number>              GetVersion's answer, e.g. 0x80000004 (95/98/Me
//                                 family) or 0x0000000A (NT family)
//   names-bytes <hex>             the 8-bit name list as raw bytes; the rest of
//                                 the line is hex digits, spaces between bytes
//                                 allowed: "names-bytes 61 20 62 00 00"
//   names-wide <text>             the wide name list: the text after the single
//                                 space that follows the command, taken as is
//                                 (spaces included), with the escapes \0 (a zero
//                                 character), \\ (a backslash) and \uHHHH (any
//                                 16-bit character): "names-wide my card\0lo\0\0"
//   names-text [name ...]         convenience: the names in the encoding of the
//                                 scripted version (applied after the whole file
//                                 is read), each ended by a zero character, the
//                                 list ended by one more; no names gives an
//                                 empty list
//   refuse <operation> [times]    the operation (spelled as the driver library
//                                 does: PacketOpenAdapter) refuses its next
//                                 `times` calls; without `times`, for ever
//   refuse-name <device>          PacketOpenAdapter refuses this device name
//   net-type <medium> <speed>     what PacketGetNetType reports
//   stats <received> <dropped>    what PacketGetStats reports
//   block <hex>|- [reported]      queues a block for PacketReceivePacket: one
//                                 word of hex digits ("-" for no bytes), and the
//                                 received-bytes count to report (default: the
//                                 number of bytes)
//
// The last of several name-list commands wins. The script is applied on top
// of the fake's current state; nothing is reset first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packet_driver/fake/fake_driver.h"

namespace drivercap::fake {

/// The environment variable that names the script file.
inline constexpr const char* script_env_var = "DRIVERCAP_FAKE_SCRIPT";

/// A parsed script: what the loader tells the fake.
struct script {
    enum class names_form { none, bytes, wide, text };
    struct refusal {
        op operation;
        int times;
    };
    struct block {
        std::vector<std::uint8_t> bytes;
        std::int64_t reported;
    };
    std::optional<std::uint32_t> version;
    names_form names = names_form::none;
    std::vector<std::uint8_t> name_bytes;  ///< for names-bytes
    std::u16string name_wide;              ///< for names-wide
    std::vector<std::string> name_words;   ///< for names-text
    std::vector<refusal> refusals;
    std::vector<std::string> refused_names;
    std::optional<net_type> type;
    std::optional<bpf_stat> stats;
    std::vector<block> blocks;
};

/// Parses a script text. On a malformed line gives nothing and leaves
/// "line N: what is wrong" in `error`.
std::optional<script> parse_script(std::string_view text, std::string& error);

/// Tells the fake what the script says.
void apply_script(const script& s);

/// Reads and parses the script file at `path`; nothing, with the reason in
/// `error`, when it cannot be read or is malformed.
std::optional<script> read_script(const char* path, std::string& error);

/// Reads, parses and applies the script file at `path`; false (with the
/// reason in `error`) when it cannot be read or is malformed, and then nothing
/// is applied.
bool load_script(const char* path, std::string& error);

/// Loads the script named by DRIVERCAP_FAKE_SCRIPT. With the variable unset
/// or empty nothing is scripted and the result is true.
bool load_script_from_env();
/// The same, with the reason of a failure in `error`.
bool load_script_from_env(std::string& error);

}  // namespace drivercap::fake
