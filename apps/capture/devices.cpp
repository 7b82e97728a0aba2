#include "apps/capture/devices.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "discovery/discovery.h"

namespace drivercap::capture_app {
namespace {

// tcpdump's words for the connection status, wired or wireless.
const char* connection_words(std::uint32_t flags) {
    const bool wireless = (flags & PCAP_IF_WIRELESS) != 0;
    switch (flags & PCAP_IF_CONNECTION_STATUS) {
        case PCAP_IF_CONNECTION_STATUS_UNKNOWN:
            return wireless ? ", Association status unknown" : ", Connection status unknown";
        case PCAP_IF_CONNECTION_STATUS_CONNECTED:
            return wireless ? ", Associated" : ", Connected";
        case PCAP_IF_CONNECTION_STATUS_DISCONNECTED:
            return wireless ? ", Not associated" : ", Disconnected";
        default:
            return "";
    }
}

}  // namespace

std::string device_line(int number, const char* name, std::uint32_t flags,
                        const char* description) {
    std::string line = std::to_string(number) + "." + name;
    if (description != nullptr) line = line + " (" + description + ")";
    if (flags == 0) return line;
    const std::pair<std::uint32_t, const char*> words[] = {{PCAP_IF_UP, "Up"},
                                                           {PCAP_IF_RUNNING, "Running"},
                                                           {PCAP_IF_LOOPBACK, "Loopback"},
                                                           {PCAP_IF_WIRELESS, "Wireless"}};
    std::string known;
    for (const auto& [flag, word] : words) {
        if ((flags & flag) == 0) continue;
        if (!known.empty()) known += ", ";
        known += word;
    }
    return line + " [" + (known.empty() ? "none" : known) + connection_words(flags) + "]";
}

bool print_devices(std::string& error) {
    pcap_if_t* devices = nullptr;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    if (pcap_findalldevs(&devices, error_text) != 0) {
        error = error_text;
        return false;
    }
    int number = 1;
    for (const pcap_if_t* device = devices; device != nullptr; device = device->next) {
        std::printf(
            "%s\n",
            device_line(number++, device->name, device->flags, device->description).c_str());
    }
    pcap_freealldevs(devices);
    return true;
}

std::optional<std::string> device_by_number(const std::string& device, std::string& error) {
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(device.c_str(), &end, 10);
    if (end == device.c_str() || *end != '\0') return std::nullopt;
    error = "Invalid adapter index";
    if (number <= 0 || errno != 0) return std::string();

    pcap_if_t* devices = nullptr;
    char error_text[PCAP_ERRBUF_SIZE] = {};
    if (pcap_findalldevs(&devices, error_text) != 0) {
        error = error_text;
        return std::string();
    }
    const pcap_if_t* chosen = devices;
    for (long i = 1; i < number && chosen != nullptr; ++i) chosen = chosen->next;
    std::string name;
    if (chosen != nullptr) {
        name = chosen->name;
        error.clear();
    }
    pcap_freealldevs(devices);
    return name;
}

}  // namespace drivercap::capture_app
