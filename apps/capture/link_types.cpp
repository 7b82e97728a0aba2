#include "apps/capture/link_types.h"

#include <cstdio>

#include "apps/capture/filter.h"
#include "apps/capture/link_type_names.h"

namespace drivercap::capture_app {
namespace {

// The list of a handle's types, freed with it.
struct link_type_list {
    int* types = nullptr;
    int count = 0;
    ~link_type_list() {
        if (types != nullptr) pcap_free_datalinks(types);
    }
};

bool offers(pcap_t* handle, int type) {
    link_type_list offered;
    offered.count = pcap_list_datalinks(handle, &offered.types);
    for (int i = 0; i < offered.count; ++i) {
        if (offered.types[i] == type) return true;
    }
    return false;
}

}  // namespace

std::string link_type_words(int type) {
    const char* name = link_type_name(type);
    if (name == nullptr) return std::to_string(type);
    return std::string(name) + " (" + link_type_description(type) + ")";
}

bool print_link_types(pcap_t* handle, const std::string& device, std::string& error) {
    link_type_list offered;
    offered.count = pcap_list_datalinks(handle, &offered.types);
    if (offered.count < 0) {
        error = pcap_geterr(handle);
        return false;
    }
    std::printf("Data link types for %s (use option -y to set):\n", device.c_str());
    for (int i = 0; i < offered.count; ++i) {
        const int type = offered.types[i];
        const char* name = link_type_name(type);
        if (name != nullptr) {
            std::printf("  %s (%s)", name, link_type_description(type));
        } else {
            std::printf("  DLT %d", type);
        }
        // Where tcpdump notes the types it cannot print: capture prints
        // every type, but filters and files need libpcap's compiler and
        // writer.
        if (compiler_refuses(type)) std::printf(" (filters and capture files not supported)");
        std::printf("\n");
    }
    return true;
}

std::optional<int> link_type_by_name(const std::string& name, std::string& error) {
    const int type = link_type_of_name(name.c_str());
    if (type < 0) {
        error = "invalid data link type " + name;
        return std::nullopt;
    }
    return type;
}

bool choose_link_type(pcap_t* handle, std::optional<int> wanted, std::string& error) {
    if (!wanted) {
        const int own = pcap_datalink(handle);
        if (own != DLT_EN10MB && compiler_refuses(own) && offers(handle, DLT_EN10MB)) {
            if (pcap_set_datalink(handle, DLT_EN10MB) == 0) return true;
            error = pcap_geterr(handle);
            return false;
        }
        return true;
    }
    if (pcap_set_datalink(handle, *wanted) == 0) return true;
    // libpcap names the type as tcpdump's users know it; the library's own
    // message gives the number.
    error =
        std::string(link_type_name(*wanted)) + " is not one of the DLTs supported by this device";
    return false;
}

}  // namespace drivercap::capture_app
