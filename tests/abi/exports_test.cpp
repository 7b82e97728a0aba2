// The library's dynamic symbols are libpcap's: every name the installed
// libpcap.so.0.8 exports and no other, unversioned, and no libpcap among the
// libraries it needs (it loads that one itself, beside it).
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "tests/support/program_run.h"

namespace drivercap::testing {
namespace {

// The defined dynamic symbols of `library` named pcap_* or bpf_*, each with
// its version field ("Base" when it has none).
std::set<std::string> exported(const std::string& library) {
    const program_result listed = run_program({"objdump", "-T", library});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    // "0000000000004b60 g    DF .text  00000000000000ab  Base        pcap_loop"
    const std::regex line("^[0-9a-f]+ g +D[FO] +\\S+\\s+[0-9a-f]+\\s+(\\S+)\\s+((pcap|bpf)_\\w+)$");
    std::set<std::string> names;
    for (const std::string& text : lines_of(listed.out)) {
        std::smatch match;
        if (std::regex_match(text, match, line))
            names.insert(match[2].str() + " " + match[1].str());
    }
    return names;
}

TEST(AbiLibrary, ExportsExactlyLibpcapsNamesUnversioned) {
    const std::set<std::string> theirs = exported(REAL_LIBPCAP);
    ASSERT_GE(theirs.size(), 95u);  // 90 pcap_* functions, pcap_version, 4 bpf_*
    EXPECT_EQ(exported(ABI_LIBRARY), theirs);
}

TEST(AbiLibrary, NeedsNoLibpcap) {
    const program_result dynamic = run_program({"readelf", "-d", ABI_LIBRARY});
    ASSERT_EQ(dynamic.exit_status, 0) << dynamic.err;
    EXPECT_EQ(dynamic.out.find("libpcap"), std::string::npos) << dynamic.out;
    EXPECT_NE(dynamic.out.find("Library soname: [libdrivercap-pcap.so]"), std::string::npos);
}

}  // namespace
}  // namespace drivercap::testing
