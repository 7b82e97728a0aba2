// Adapter enumeration: asks the packet driver for its name list, in the
// encoding of the platform's family, and cuts it into adapter_names.
#include <array>
#include <cstdlib>

#include "discovery/discovery.h"
#include "discovery/name_list.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {

char* adapter_names[adapter_name_capacity] = {};
int adapter_name_count = 0;

namespace {

// The 95/98/Me family (top bit set, major version above 3) lists 8-bit names.
bool lists_8bit_names(std::uint32_t version) {
    return (version & 0x80000000u) != 0 && (version & 0xFFu) > 3;
}

void* allocate_block(std::size_t size) { return std::malloc(size); }

}  // namespace

int enumerate_adapters() {
    // Zero-filled first, so a driver that writes nothing leaves an empty list.
    // The 16-bit buffer also serves the 8-bit list, read as its first 500 bytes.
    char16_t list[adapter_names_capacity] = {};
    std::uint32_t length = adapter_names_capacity;
    const bool narrow = lists_8bit_names(GetVersion());
    const driver_bool listed = PacketGetAdapterNames(list, &length);

    adapter_name_count = 0;
    // A refusal leaves nothing in the buffer to rely on: no names.
    if (listed == 0) return adapter_name_count;

    std::array<name_span, adapter_name_capacity> spans{};
    std::size_t stored = 0;
    if (narrow) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(list),
                                                  adapter_names_capacity);
        const std::size_t found = scan_name_list(bytes, spans);
        stored = copy_names(bytes, std::span(spans).first(found), adapter_names, allocate_block);
    } else {
        const std::span<const char16_t> wide(list);
        const std::size_t found = scan_name_list(wide, spans);
        stored = copy_names(wide, std::span(spans).first(found), adapter_names, allocate_block);
    }
    adapter_name_count = static_cast<int>(stored);
    return adapter_name_count;
}

}  // namespace drivercap
