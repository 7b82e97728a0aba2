// Sending a frame through a live handle's adapter.
#include <cstdio>

#include "backend/live_capture.h"
#include "backend/slot_table.h"
#include "backend/system_error.h"

namespace drivercap {

int send_frame(pcap_t* handle, const void* frame, int size, const char* operation) {
    int error = 0;
    const slot_send_code code =
        slot_send(handle->descriptor, frame, static_cast<std::uint32_t>(size), &error);
    char prefix[PCAP_ERRBUF_SIZE];
    switch (code) {
        case slot_send_code::sent:
            return size;
        case slot_send_code::no_adapter:
            std::snprintf(handle->error_text, PCAP_ERRBUF_SIZE, "%s(): no adapter", operation);
            return -1;
        case slot_send_code::no_packet:
            std::snprintf(handle->error_text, PCAP_ERRBUF_SIZE, "%s(): couldn't init struct PACKET",
                          operation);
            return -1;
        case slot_send_code::refused:
            break;
    }
    std::snprintf(prefix, sizeof prefix, "%s(): couldn't send the frame", operation);
    write_system_error(handle->error_text, prefix, error);
    return -1;
}

}  // namespace drivercap
