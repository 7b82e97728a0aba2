// The lookup tool's first line for scripted adapter lists: one table for the
// Linux build (the report linked with the fake driver, its version scripted)
// and the Windows build under wine (the fake inside PACKET.DLL, its version
// the system's, set through wine's Windows version). The family alone
// decides how the list is read: the 95/98/Me family reads 8-bit names, the
// NT family wide ones.
#pragma once

#include <string>
#include <vector>

namespace drivercap::testing {

inline const std::string no_adapters_line =
    "lookupdev() failed, pcap_lookupdev(): no adapters found";

/// The Windows family a case runs under.
enum class windows_family { nt, nine_x };

struct adapter_list_case {
    const char* what;
    windows_family family;
    std::string script;  ///< the fake's script, without a version line
    std::string line;    ///< the tool's first line
};

/// The script's version line for `family` (the wine build ignores it and
/// follows the system's version).
inline std::string version_line(windows_family family) {
    return family == windows_family::nine_x ? "version 0x80000004\n" : "version 0x0000000A\n";
}

inline const std::vector<adapter_list_case>& adapter_list_cases() {
    using enum windows_family;
    const std::string alpha_beta_bytes = "names-bytes 61 6c 70 68 61 20 62 65 74 61 00 00\n";
    const std::string wide_with_space = "names-wide my card\\0lo\\0\\0\n";
    static const std::vector<adapter_list_case> cases = {
        {"a PPP name is passed over", nt, "names-text ppp0 eth3\n", "lookupdev() returned eth3"},
        {"only lower-case ppp is PPP", nt, "names-text pppA PPPB\n", "lookupdev() returned pppA"},
        {"names in the family's encoding", nt, "names-text PPP0 net1\n",
         "lookupdev() returned net1"},
        {"names in the family's encoding", nine_x, "names-text PPP0 net1\n",
         "lookupdev() returned net1"},
        {"8-bit list, space separator", nine_x, "names-bytes 616c706861 20 62657461 00 00\n",
         "lookupdev() returned alpha"},
        {"8-bit list, space separator, bytes apart", nine_x, alpha_beta_bytes,
         "lookupdev() returned alpha"},
        {"wide list, a space inside a name", nt, wide_with_space, "lookupdev() returned my card"},
        {"wide character above 0xFF", nt, "names-wide \\u0141x\\0\\0\n", "lookupdev() returned Ax"},
        {"a wide list read as 8-bit", nine_x, wide_with_space, "lookupdev() returned m"},
        {"an 8-bit list read as wide", nt, alpha_beta_bytes, "lookupdev() returned apabt"},
        {"the list is refused", nt, "names-text eth0\nrefuse PacketGetAdapterNames\n",
         no_adapters_line},
        {"8-bit list starting with a space", nine_x, "names-bytes 20 65746830 00 00\n",
         no_adapters_line},
        {"8-bit list starting with a zero", nine_x, "names-bytes 00 61 00 00\n", no_adapters_line},
    };
    return cases;
}

}  // namespace drivercap::testing
