// Adapter enumeration: asks the packet driver for its name list, in the
// encoding of the platform's family, and cuts it into adapter_names.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "discovery/discovery.h"
#include "discovery/name_list.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {

char* adapter_names[adapter_name_capacity] = {};
int adapter_name_count = 0;

namespace {

void* allocate_block(std::size_t size) { return std::malloc(size); }

// Asks the driver for the list in `buffer` (zero-filled first, so that a
// driver that writes nothing leaves an empty list) and cuts it into the table.
template <typename Char>
int enumerate_into(std::span<Char, name_list_characters> buffer) {
    std::fill(buffer.begin(), buffer.end(), Char{0});
    std::uint32_t length = name_list_characters;
    const driver_bool listed = PacketGetAdapterNames(buffer.data(), &length);

    adapter_name_count = 0;
    // A refusal leaves nothing in the buffer to rely on: no names.
    if (listed == 0) return adapter_name_count;

    const std::span<const Char> list(buffer);
    std::array<name_span, adapter_name_capacity> spans{};
    const std::size_t found = scan_name_list(list, spans);
    const std::size_t stored =
        copy_names(list, std::span(spans).first(found), adapter_names, allocate_block);
    adapter_name_count = static_cast<int>(stored);
    return adapter_name_count;
}

}  // namespace

int enumerate_adapters() {
    // Each encoding gets a buffer of exactly its size, so a scan can never
    // stray into memory the driver was not given.
    if (is_9x_family(GetVersion())) {
        std::uint8_t bytes[name_list_characters];
        return enumerate_into(std::span(bytes));
    }
    char16_t wide[name_list_characters];
    return enumerate_into(std::span(wide));
}

}  // namespace drivercap
