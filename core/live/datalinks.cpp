// The link types a handle offers and the choice among them. An adapter that
// the slot table maps to 100 or 101 (Ethernet at a speed other than 10 Mbit/s,
// or a WAN medium) still delivers Ethernet frames, which libpcap's compiler
// and capture-file writer refuse under those types: such a live handle also
// offers DLT_EN10MB. The adapter's own type comes first, as libpcap lists a
// device's native type first. An adapter of the cooked medium opens as
// DLT_LINUX_SLL and offers DLT_LINUX_SLL2 too, as libpcap's "any" device
// does; there the driver builds the header, so a choice between the two goes
// to it. No libpcap call is needed here.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "backend/slot_table.h"
#include "core/live/core_live.h"
#include "core/live/ethernet_types.h"

namespace drivercap {

bool offers_ethernet_too(int link_type) {
    return link_type == link_type_100mbit_ethernet || link_type == link_type_wan;
}

namespace {

// A handle offers at most its own type and DLT_EN10MB.
constexpr int most_link_types = 2;

// The types that `handle` offers, in the order pcap_list_datalinks gives them.
int offered_link_types(const pcap_t* handle, int (&types)[most_link_types]) {
    types[0] = handle->link_type;
    // Only a live handle's frames are known to be Ethernet: a capture file or
    // a dead handle of type 101 holds what its type says.
    const bool live = handle->descriptor >= 0;
    if (live && handle->link_type == DLT_LINUX_SLL) {
        types[1] = DLT_LINUX_SLL2;
        return 2;
    }
    if (live && offers_ethernet_too(handle->link_type)) {
        // A handle from pcap_activate opened as Ethernet, which comes first.
        types[handle->ethernet_first ? 0 : 1] = DLT_EN10MB;
        types[handle->ethernet_first ? 1 : 0] = handle->link_type;
        return 2;
    }
    return 1;
}

}  // namespace

int pcap_list_datalinks(pcap_t* handle, int** types) {
    int offered[most_link_types];
    const int count = offered_link_types(handle, offered);
    // pcap_free_datalinks is libpcap's own, which frees with std::free.
    auto* list = static_cast<int*>(std::malloc(sizeof(int) * static_cast<std::size_t>(count)));
    if (!list) {
        std::snprintf(handle->error_text, PCAP_ERRBUF_SIZE, "malloc: %s", pcap_strerror(errno));
        return PCAP_ERROR;
    }
    for (int i = 0; i < count; ++i) list[i] = offered[i];
    *types = list;
    return count;
}

int pcap_set_datalink(pcap_t* handle, int type) {
    int offered[most_link_types];
    const int count = offered_link_types(handle, offered);
    for (int i = 0; i < count; ++i) {
        if (offered[i] == type) {
            // A cooked adapter's header is the driver's to build.
            if (count > 1 && handle->link_type == DLT_LINUX_SLL &&
                !slot_set_link_type(handle->descriptor, type)) {
                std::snprintf(handle->error_text, PCAP_ERRBUF_SIZE,
                              "pcap_set_datalink(): the driver refused DLT %d", type);
                return PCAP_ERROR;
            }
            handle->chosen_link_type = type;
            return 0;
        }
    }
    // libpcap's words for a type it has no name for.
    std::snprintf(handle->error_text, PCAP_ERRBUF_SIZE,
                  "pcap_set_datalink(): DLT %d is not one of the DLTs supported by this device",
                  type);
    return PCAP_ERROR;
}

int pcap_datalink(pcap_t* handle) {
    return handle->chosen_link_type >= 0 ? handle->chosen_link_type : handle->link_type;
}

}  // namespace drivercap
