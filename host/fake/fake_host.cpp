#include "host/fake/fake_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_interfaces.h"
#include "host/host_names.h"

namespace drivercap {
namespace fake_host {
namespace {

script current;
std::string last_name;

// An IPv4 socket address in a block of its own; null for none. It is laid out
// as sockaddr_in (the family, a zero port, the address), which is the size of
// sockaddr on every platform.
sockaddr* socket_address(const std::optional<ipv4>& octets) {
    if (!octets) return nullptr;
    auto* block = static_cast<sockaddr*>(std::calloc(1, sizeof(sockaddr)));
    block->sa_family = AF_INET;
    std::memcpy(block->sa_data + 2, octets->data(), octets->size());
    return block;
}

char* copy_of(const std::string& text) {
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

}  // namespace

void set(const script& s) {
    current = s;
    last_name.clear();
}

const std::string& resolved_name() { return last_name; }

}  // namespace fake_host

int host_name(char* area, std::size_t size) {
    const auto& s = fake_host::current;
    if (s.fill_area)
        std::memset(area, s.name.empty() ? 'h' : s.name[0], size);
    else
        std::memcpy(area, s.name.c_str(), std::min(size, s.name.size() + 1));
    return s.name_result;
}

bool host_first_ipv4(const char* name, unsigned char (&octets)[4]) {
    fake_host::last_name = name;  // reads up to the terminator: ASan sees a missing one
    if (!fake_host::current.address) return false;
    std::copy(fake_host::current.address->begin(), fake_host::current.address->end(), octets);
    return true;
}

int host_list_interfaces(host_interface** interfaces, char* error_text) {
    *interfaces = nullptr;
    if (fake_host::current.list_fails) {
        std::snprintf(error_text, PCAP_ERRBUF_SIZE, "getifaddrs: Cannot allocate memory");
        return -1;
    }
    host_interface** end = interfaces;
    for (const fake_host::interface& from : fake_host::current.interfaces) {
        auto* entry = static_cast<host_interface*>(std::calloc(1, sizeof(host_interface)));
        entry->name = fake_host::copy_of(from.name);
        entry->flags = from.flags;
        ::pcap_addr** address_end = &entry->addresses;
        for (const fake_host::address& a : from.addresses) {
            auto* record = static_cast<::pcap_addr*>(std::calloc(1, sizeof(::pcap_addr)));
            record->addr = fake_host::socket_address(a.addr);
            record->netmask = fake_host::socket_address(a.netmask);
            record->broadaddr = fake_host::socket_address(a.broadcast);
            record->dstaddr = fake_host::socket_address(a.destination);
            *address_end = record;
            address_end = &record->next;
        }
        *end = entry;
        end = &entry->next;
    }
    return 0;
}

}  // namespace drivercap
