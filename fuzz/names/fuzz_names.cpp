// Fuzzes the adapter-name scanner through enumerate_adapters, pcap_lookupdev
// and the fake driver: any GetVersion word (so either encoding), any bytes in
// the list buffer, and a driver that refuses the list.
//
// Input: a flags byte (bit 0: the driver refuses the list), the 32-bit
// version word (little-endian), then the bytes the driver copies into the
// list buffer (cut at the buffer's size: 500 bytes for the 95/98/Me family,
// 1000 otherwise; the rest of the buffer stays zero).
//
// A model of the scan predicts the names exactly; every name block is freed
// again at the end of a run, so that the leak checker sees a clean run.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "fuzz/input.h"
#include "packet_driver/fake/fake_driver.h"

namespace drivercap::fuzz {
namespace {

bool lists_8bit_names(std::uint32_t version) {
    return (version & 0x80000000u) != 0 && (version & 0xFFu) > 3;
}

// The names the enumeration must find: the list ends at the first empty name,
// a name running to the end of the buffer without its separator is not taken,
// and the table holds at most adapter_name_capacity names.
std::vector<std::string> expected_names(const std::vector<std::uint8_t>& buffer, bool narrow) {
    std::vector<std::string> names;
    std::string name;
    for (std::size_t at = 0; at < name_list_characters; ++at) {
        const unsigned c = narrow ? buffer[at] : unsigned{buffer[2 * at]} | buffer[2 * at + 1] << 8;
        const bool separator = narrow ? (c == 0 || c == ' ') : c == 0;
        if (!separator) {
            name.push_back(static_cast<char>(c & 0xFF));
            continue;
        }
        if (name.empty()) break;
        names.push_back(name);
        name.clear();
        if (names.size() == adapter_name_capacity) break;
    }
    return names;
}

bool begins_with_ppp(const std::string& name) {
    if (name.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != 'p') return false;
    return true;
}

// Checks the table against the model and takes its blocks for freeing.
void check_table(int count, const std::vector<std::string>& names, std::vector<char*>& blocks) {
    DRIVERCAP_FUZZ_CHECK(count == adapter_name_count);
    DRIVERCAP_FUZZ_CHECK(count == static_cast<int>(names.size()));
    for (int i = 0; i < count; ++i) {
        const char* block = adapter_names[i];
        DRIVERCAP_FUZZ_CHECK(block != nullptr);
        // The block holds the name and a zero (a narrowed character may be
        // zero too, so the length comes from the model, not from strlen).
        DRIVERCAP_FUZZ_CHECK(std::memcmp(block, names[i].data(), names[i].size()) == 0);
        DRIVERCAP_FUZZ_CHECK(block[names[i].size()] == '\0');
        blocks.push_back(adapter_names[i]);
    }
}

}  // namespace
}  // namespace drivercap::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace drivercap;
    using namespace drivercap::fuzz;
    input in{data, size};
    const std::uint8_t flags = in.byte();
    const std::uint32_t version = in.u32();
    const std::uint8_t* bytes = nullptr;
    const std::size_t n = in.take(in.size, &bytes);
    const std::vector<std::uint8_t> list(bytes, bytes + n);

    fake::reset();
    fake::set_version(version);
    fake::set_adapter_names_bytes(list);
    const bool refused = (flags & 1) != 0;
    if (refused) fake::refuse(fake::op::get_adapter_names);

    const bool narrow = lists_8bit_names(version);
    std::vector<std::uint8_t> buffer(2 * name_list_characters, 0);
    std::copy_n(list.begin(), std::min(list.size(), std::size_t{narrow ? 500u : 1000u}),
                buffer.begin());
    const std::vector<std::string> names =
        refused ? std::vector<std::string>{} : expected_names(buffer, narrow);

    std::vector<char*> blocks;
    check_table(enumerate_adapters(), names, blocks);

    // The default device is chosen from a fresh enumeration of the same list.
    char error_text[PCAP_ERRBUF_SIZE];
    std::memset(error_text, 'x', sizeof error_text);
    const char* device = drivercap::pcap_lookupdev(error_text);
    check_table(adapter_name_count, names, blocks);
    if (names.empty()) {
        DRIVERCAP_FUZZ_CHECK(device == nullptr);
        DRIVERCAP_FUZZ_CHECK(std::memchr(error_text, '\0', sizeof error_text) != nullptr);
        DRIVERCAP_FUZZ_CHECK(error_text[0] != '\0');
    } else {
        std::size_t chosen = 0;
        while (chosen < names.size() && begins_with_ppp(names[chosen])) ++chosen;
        if (chosen == names.size()) chosen = 0;
        DRIVERCAP_FUZZ_CHECK(device == adapter_names[chosen]);
        DRIVERCAP_FUZZ_CHECK(error_text[0] == 'x');  // left as it was
    }

    // Both enumerations asked for a list of 500 characters.
    for (const fake::call& c : fake::calls_of(fake::op::get_adapter_names))
        DRIVERCAP_FUZZ_CHECK(c.value == name_list_characters);
    DRIVERCAP_FUZZ_CHECK(fake::misuse_count() == 0);

    // The library never frees name blocks; the harness does, as the process
    // would otherwise gather millions of them.
    for (char* block : blocks) std::free(block);
    for (char*& entry : adapter_names) entry = nullptr;
    adapter_name_count = 0;
    return 0;
}
