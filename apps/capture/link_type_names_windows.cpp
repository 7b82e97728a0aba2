// The names of link types without libpcap (Windows): the slot table maps
// every adapter to 1, 100 or 101, and only 1 has a name in libpcap's table,
// which these words copy ("EN10MB", "Ethernet").
#include <cctype>
#include <cstring>

#include "apps/capture/link_type_names.h"
#include "core/core.h"

namespace drivercap::capture_app {
namespace {

constexpr char ethernet_name[] = "EN10MB";

bool same_in_any_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    return *a == *b;
}

}  // namespace

const char* link_type_name(int type) { return type == DLT_EN10MB ? ethernet_name : nullptr; }

const char* link_type_description(int type) { return type == DLT_EN10MB ? "Ethernet" : nullptr; }

int link_type_of_name(const char* name) {
    return same_in_any_case(name, ethernet_name) ? DLT_EN10MB : -1;
}

}  // namespace drivercap::capture_app
