#include "backend/handle_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "backend/live_capture.h"

namespace drivercap {

// The memory goes back with std::free, without a destructor call.
static_assert(std::is_trivially_destructible_v<pcap_t>);

pcap_t* new_handle(char* error_text) {
    void* memory = std::calloc(1, sizeof(pcap_t));
    if (!memory) {
        if (error_text)
            std::snprintf(error_text, PCAP_ERRBUF_SIZE, "malloc: %s", pcap_strerror(errno));
        return nullptr;
    }
    return new (memory) pcap_t{};
}

void delete_handle(pcap_t* handle) {
    if (!handle) return;
    std::free(handle->buffer);
    // libpcap's compiler allocates the instructions with malloc.
    std::free(handle->filter.bf_insns);
    std::free(handle->settings.device);
    std::free(handle);
}

}  // namespace drivercap
