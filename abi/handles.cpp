#include "abi/handles.h"

#include <atomic>
#include <cstdio>
#include <new>

namespace drivercap::abi {

namespace {

// More handles than the backend's slot table can ever open, with room for
// handles that were made and never activated.
constexpr int registry_capacity = 256;

std::atomic<live_handle*> registry[registry_capacity];
// Entries ever used: lookups scan no further.
std::atomic<int> entries_used{0};

static_assert(std::atomic<live_handle*>::is_always_lock_free,
              "the registry is read from signal handlers");

}  // namespace

live_handle* ours(::pcap_t* handle) {
    if (!handle) return nullptr;
    auto* wanted = reinterpret_cast<live_handle*>(handle);
    const int used = entries_used.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i)
        if (registry[i].load(std::memory_order_acquire) == wanted) return wanted;
    return nullptr;
}

::pcap_t* adopt(drivercap::pcap_t* core, char* error_text) {
    auto* made = new (std::nothrow) live_handle{core, {}};
    if (!made) {
        std::snprintf(error_text, PCAP_ERRBUF_SIZE, "malloc: out of memory");
        return nullptr;
    }
    for (int i = 0; i < registry_capacity; ++i) {
        live_handle* empty = nullptr;
        if (registry[i].compare_exchange_strong(empty, made, std::memory_order_acq_rel)) {
            int used = entries_used.load(std::memory_order_acquire);
            while (used < i + 1 &&
                   !entries_used.compare_exchange_weak(used, i + 1, std::memory_order_acq_rel)) {
            }
            return reinterpret_cast<::pcap_t*>(made);
        }
    }
    delete made;
    std::snprintf(error_text, PCAP_ERRBUF_SIZE, "pcap_create: too many open handles (%d)",
                  registry_capacity);
    return nullptr;
}

void forget(live_handle* handle) {
    for (std::atomic<live_handle*>& entry : registry) {
        live_handle* expected = handle;
        if (entry.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) break;
    }
    delete handle;
}

}  // namespace drivercap::abi
