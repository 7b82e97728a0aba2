// Why an adapter cannot be captured on: the driver's list says whether it
// exists, the host whether it is up.
#include <cstring>

#include "discovery/discovery.h"
#include "host/host_interfaces.h"

namespace drivercap {

int pcap_open_refusal(const char* device) {
    pcap_if_t* devices = nullptr;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    if (pcap_findalldevs(&devices, error_text) != 0) return PCAP_ERROR;
    bool listed = false;
    for (const pcap_if_t* at = devices; at && !listed; at = at->next)
        listed = std::strcmp(at->name, device) == 0;
    pcap_freealldevs(devices);
    return listed ? PCAP_ERROR_PERM_DENIED : PCAP_ERROR_NO_SUCH_DEVICE;
}

bool pcap_device_is_down(const char* device) {
    host_interface* interfaces = nullptr;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    if (host_list_interfaces(&interfaces, error_text) != 0) return false;
    bool down = false;
    for (const host_interface* at = interfaces; at; at = at->next) {
        if (std::strcmp(at->name, device) == 0) {
            down = (at->flags & PCAP_IF_UP) == 0;
            break;
        }
    }
    host_free_interfaces(interfaces);
    return down;
}

}  // namespace drivercap
