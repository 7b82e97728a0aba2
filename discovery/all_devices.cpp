// pcap_findalldevs: the driver's whole adapter list, in its order, as a
// linked list of records. It asks the driver as enumerate_adapters does, with
// a buffer large enough for any list, and keeps no table of its own. The
// flags, addresses and description of each adapter are what the host layer
// knows of the interface of that name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "discovery/discovery.h"
#include "discovery/name_list.h"
#include "host/host_interfaces.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {
namespace {

// Characters of the list buffer. The driver writes what fits of its list; a
// name is at least one character and its separator, so this holds over
// thirty thousand adapters.
constexpr std::uint32_t device_list_capacity = 65536;

struct free_deleter {
    void operator()(void* block) const { std::free(block); }
};
template <typename T>
using c_array = std::unique_ptr<T[], free_deleter>;

template <typename T>
c_array<T> zeroed_array(std::size_t count) {
    return c_array<T>(static_cast<T*>(std::calloc(count, sizeof(T))));
}

void* allocate_block(std::size_t size) { return std::malloc(size); }

int out_of_memory(char* error_text) {
    std::snprintf(error_text, PCAP_ERRBUF_SIZE, "malloc: %s", std::strerror(errno));
    return -1;
}

void free_names(std::span<char*> names) {
    for (char* name : names) std::free(name);
}

// Moves the host's flags and addresses of each adapter into its record.
void take_host_facts(pcap_if_t* devices, host_interface* interfaces) {
    for (pcap_if_t* device = devices; device; device = device->next) {
        for (host_interface* known = interfaces; known; known = known->next) {
            if (std::strcmp(known->name, device->name) != 0) continue;
            device->flags = known->flags;
            device->addresses = known->addresses;
            known->addresses = nullptr;
            device->description = known->description;
            known->description = nullptr;
            break;
        }
    }
}

template <typename Char>
int find_all(pcap_if_t** devices, char* error_text) {
    // Zero-filled, so that a driver that writes nothing leaves an empty list.
    const c_array<Char> buffer = zeroed_array<Char>(device_list_capacity);
    if (!buffer) return out_of_memory(error_text);
    std::uint32_t length = device_list_capacity;
    if (!PacketGetAdapterNames(buffer.get(), &length)) {
        std::snprintf(error_text, PCAP_ERRBUF_SIZE,
                      "pcap_findalldevs(): PacketGetAdapterNames failed");
        return -1;
    }

    const std::span<const Char> list(buffer.get(), device_list_capacity);
    constexpr std::size_t most_names = device_list_capacity / 2;
    const c_array<name_span> spans = zeroed_array<name_span>(most_names);
    const c_array<char*> names = zeroed_array<char*>(most_names);
    if (!spans || !names) return out_of_memory(error_text);
    const std::size_t found = scan_name_list(list, std::span(spans.get(), most_names));
    const std::span<char*> table(names.get(), found);
    const std::size_t copied =
        copy_names(list, std::span<const name_span>(spans.get(), found), table, allocate_block);
    if (copied < found) {
        free_names(table.first(copied));
        return out_of_memory(error_text);
    }

    // Built from the end, so that each record points to the one after it.
    pcap_if_t* first = nullptr;
    for (std::size_t i = found; i-- > 0;) {
        auto* entry = static_cast<pcap_if_t*>(std::malloc(sizeof(pcap_if_t)));
        if (!entry) {
            pcap_freealldevs(first);
            free_names(table.first(i + 1));
            return out_of_memory(error_text);
        }
        *entry = pcap_if_t{first, table[i], nullptr, nullptr, 0};
        first = entry;
    }

    host_interface* interfaces = nullptr;
    if (host_list_interfaces(&interfaces, error_text) != 0) {
        pcap_freealldevs(first);
        return -1;
    }
    take_host_facts(first, interfaces);
    host_free_interfaces(interfaces);
    *devices = first;
    return 0;
}

}  // namespace

int pcap_findalldevs(pcap_if_t** devices, char* error_text) {
    *devices = nullptr;
    if (is_9x_family(GetVersion())) return find_all<std::uint8_t>(devices, error_text);
    return find_all<char16_t>(devices, error_text);
}

void pcap_freealldevs(pcap_if_t* devices) {
    while (devices) {
        pcap_if_t* next = devices->next;
        host_free_addresses(devices->addresses);
        std::free(devices->description);
        std::free(devices->name);
        std::free(devices);
        devices = next;
    }
}

}  // namespace drivercap
