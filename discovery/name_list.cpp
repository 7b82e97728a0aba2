// Scanning and copying of adapter-name lists, for both encodings.
#include "discovery/name_list.h"

#include <algorithm>

namespace drivercap {
namespace {

bool ends_8bit_name(std::uint8_t c) { return c == 0 || c == ' '; }
bool ends_wide_name(char16_t c) { return c == 0; }

template <typename Char, typename Ends>
std::size_t scan(std::span<const Char> list, std::span<name_span> spans, Ends ends_name) {
    std::size_t found = 0;
    std::size_t start = 0;
    for (std::size_t at = 0; at < list.size() && found < spans.size(); ++at) {
        if (!ends_name(list[at])) continue;
        if (at == start) break;  // an empty name ends the list
        spans[found++] = {start, at - start};
        start = at + 1;
    }
    return found;
}

template <typename Char>
std::size_t copy(std::span<const Char> list, std::span<const name_span> spans,
                 std::span<char*> table, name_block_allocator allocate) {
    const std::size_t count = std::min(spans.size(), table.size());
    for (std::size_t i = 0; i < count; ++i) {
        const name_span& s = spans[i];
        char* block = static_cast<char*>(allocate(s.length + 1));
        if (block == nullptr) return i;
        for (std::size_t k = 0; k < s.length; ++k)
            block[k] = static_cast<char>(list[s.start + k] & 0xFF);
        block[s.length] = '\0';
        table[i] = block;
    }
    return count;
}

}  // namespace

std::size_t scan_name_list(std::span<const std::uint8_t> list, std::span<name_span> spans) {
    return scan(list, spans, ends_8bit_name);
}

std::size_t scan_name_list(std::span<const char16_t> list, std::span<name_span> spans) {
    return scan(list, spans, ends_wide_name);
}

std::size_t copy_names(std::span<const std::uint8_t> list, std::span<const name_span> spans,
                       std::span<char*> table, name_block_allocator allocate) {
    return copy(list, spans, table, allocate);
}

std::size_t copy_names(std::span<const char16_t> list, std::span<const name_span> spans,
                       std::span<char*> table, name_block_allocator allocate) {
    return copy(list, spans, table, allocate);
}

}  // namespace drivercap
