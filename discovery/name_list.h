// The adapter-name list scanner: finds the names in a list buffer and copies
// them into name blocks. Pure functions over a buffer, kept apart from the
// driver call so that they can be tested and fuzzed on any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace drivercap {

/// Where one name stands in a list buffer, in characters.
struct name_span {
    std::size_t start;
    std::size_t length;
};

/// Finds the names of an 8-bit list (each ended by a space or a zero byte) or
/// of a wide list (each ended by a zero character). The list ends at the first
/// empty name; the scan stops there, when `spans` is full, or at the end of
/// `list`, and a name that runs to the end of `list` without a separator is not
/// taken. Returns the number of spans filled.
std::size_t scan_name_list(std::span<const std::uint8_t> list, std::span<name_span> spans);
std::size_t scan_name_list(std::span<const char16_t> list, std::span<name_span> spans);

/// Allocates a name block of length + 1 bytes.
using name_block_allocator = void* (*)(std::size_t size);

/// Copies each found name into a block of its own from `allocate` (wide
/// characters narrowed to their low 8 bits, a zero after the name) and stores
/// the blocks in `table`, in list order. Stops at the first block that cannot
/// be allocated. Returns the number of blocks stored.
std::size_t copy_names(std::span<const std::uint8_t> list, std::span<const name_span> spans,
                       std::span<char*> table, name_block_allocator allocate);
std::size_t copy_names(std::span<const char16_t> list, std::span<const name_span> spans,
                       std::span<char*> table, name_block_allocator allocate);

}  // namespace drivercap
