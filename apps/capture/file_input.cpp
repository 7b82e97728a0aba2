#include "apps/capture/file_input.h"

#include "apps/capture/link_types.h"

namespace drivercap::capture_app {

pcap_t* open_input(const std::string& path, std::string& error) {
    char error_text[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_offline(path.c_str(), error_text);
    if (handle == nullptr) {
        // libpcap names the file when it cannot open it, not when it cannot
        // read its header ("unknown file format"); the user's name leads
        // either way.
        error = error_text;
        if (error.rfind(path + ": ", 0) != 0) error = path + ": " + error;
        return nullptr;
    }
    return handle;
}

std::string reading_line(pcap_t* handle, const std::string& path) {
    return "reading from file " + path + ", link-type " + link_type_words(pcap_datalink(handle)) +
           ", snapshot length " + std::to_string(pcap_snapshot(handle));
}

}  // namespace drivercap::capture_app
