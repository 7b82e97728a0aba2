#include "apps/capture/devices.h"

#include <cstdio>

#include "discovery/discovery.h"

namespace drivercap::capture_app {

bool print_devices(std::string& error) {
    pcap_if_t* devices = nullptr;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    if (pcap_findalldevs(&devices, error_text) != 0) {
        error = error_text;
        return false;
    }
    int number = 1;
    for (const pcap_if_t* device = devices; device != nullptr; device = device->next) {
        std::printf("%d.%s\n", number++, device->name);
    }
    pcap_freealldevs(devices);
    return true;
}

}  // namespace drivercap::capture_app
