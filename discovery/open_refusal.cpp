// Why an adapter cannot be captured on: the system error the driver left at
// its refusal, or, when it left none, the driver's list (whether the device
// exists) and the host (whether it is up).
#include <cstring>

#include "discovery/discovery.h"
#include "discovery/open_cause.h"
#include "host/host_interfaces.h"

namespace drivercap {

namespace {

// The cause the lists tell, when the driver left no reason: a device the
// driver does not list does not exist; one it lists and the host reports down
// is refused for that (the Linux driver refuses a device that is down); any
// other it lists is refused for want of the right to capture.
int refusal_by_the_lists(const char* device) {
    pcap_if_t* devices = nullptr;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    if (pcap_findalldevs(&devices, error_text) != 0) return PCAP_ERROR;
    bool listed = false;
    for (const pcap_if_t* at = devices; at && !listed; at = at->next)
        listed = std::strcmp(at->name, device) == 0;
    pcap_freealldevs(devices);
    if (!listed) return PCAP_ERROR_NO_SUCH_DEVICE;
    return pcap_device_is_down(device) ? PCAP_ERROR_IFACE_NOT_UP : PCAP_ERROR_PERM_DENIED;
}

}  // namespace

int pcap_open_refusal(const char* device) {
    // Read before the lists below overwrite it, and given back after them.
    const int error = last_open_error();
    int status = PCAP_ERROR;
    switch (open_cause_of(error)) {
        case open_cause::no_device:
            status = PCAP_ERROR_NO_SUCH_DEVICE;
            break;
        case open_cause::no_permission:
            status = PCAP_ERROR_PERM_DENIED;
            break;
        case open_cause::not_up:
            status = PCAP_ERROR_IFACE_NOT_UP;
            break;
        case open_cause::other:
            break;  // a descriptor limit or memory: no missing right
        case open_cause::unknown:
            status = refusal_by_the_lists(device);
            break;
    }
    restore_open_error(error);
    return status;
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
