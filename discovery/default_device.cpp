// The default capture device: the first adapter whose name does not begin
// with three letters p (in either case), else the first adapter.
#include <cctype>
#include <cstring>

#include "discovery/discovery.h"

namespace drivercap {
namespace {

constexpr char no_adapters[] = "pcap_lookupdev(): no adapters found";

// Stops at the first character that is not p, so it never reads past the
// terminator of a short name.
bool begins_with_ppp(const char* name) {
    for (int i = 0; i < 3; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != 'p') return false;
    return true;
}

}  // namespace

char* pcap_lookupdev(char* error_text) {
    const int count = enumerate_adapters();
    if (count == 0) {
        std::memcpy(error_text, no_adapters, sizeof no_adapters);
        return nullptr;
    }
    for (int i = 0; i < count; ++i)
        if (!begins_with_ppp(adapter_names[i])) return adapter_names[i];
    return adapter_names[0];
}

}  // namespace drivercap
