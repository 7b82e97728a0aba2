#include "backend/handle_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "backend/live_capture.h"

namespace drivercap {

pcap_t* new_handle(char* error_text) {
    void* memory = std::calloc(1, sizeof(pcap_t));
    if (!memory) {
        if (error_text)
            std::snprintf(error_text, PCAP_ERRBUF_SIZE, "malloc: %s", pcap_strerror(errno));
        return nullptr;
    }
    return new (memory) pcap_t{};
}

}  // namespace drivercap
