#include "abi/handles.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#include "backend/slot_table.h"

namespace drivercap::abi {

namespace {

// The registry grows by chunks, which are never freed, so that a lookup
// (from a signal handler too) reads it without a lock while another thread
// adds a chunk. It holds as many handles as the slot table can open, with
// room for handles that were made and never activated.
constexpr int chunk_entries = 256;
constexpr int chunk_count = 512;
constexpr int registry_capacity = chunk_entries * chunk_count;

using chunk = std::atomic<live_handle*>[chunk_entries];

std::atomic<chunk*> chunks[chunk_count];
// Chunks made so far: lookups scan no further.
std::atomic<int> chunks_made{0};
// Taken only to add a chunk.
std::mutex growth_lock;

static_assert(std::atomic<live_handle*>::is_always_lock_free,
              "the registry is read from signal handlers");

// A program built for libpcap may open and close for ever: the slot table
// gives its closed slots back, before the program's first call.
__attribute__((constructor)) void choose_reusable_slots() { slot_table_reuse_slots(); }

// Puts `made` in an empty entry of the chunks made so far.
bool place(live_handle* made) {
    const int made_chunks = chunks_made.load(std::memory_order_acquire);
    for (int c = 0; c < made_chunks; ++c) {
        chunk& entries = *chunks[c].load(std::memory_order_acquire);
        for (std::atomic<live_handle*>& entry : entries) {
            live_handle* empty = nullptr;
            if (entry.compare_exchange_strong(empty, made, std::memory_order_acq_rel)) return true;
        }
    }
    return false;
}

// Adds a chunk unless another thread did since `seen` were counted; false
// when the registry is full or memory ran out.
bool grow(int seen) {
    const std::lock_guard<std::mutex> hold(growth_lock);
    const int made_chunks = chunks_made.load(std::memory_order_acquire);
    if (made_chunks != seen) return true;
    if (made_chunks == chunk_count) return false;
    chunk* added = new (std::nothrow) chunk[1];
    if (!added) return false;
    for (std::atomic<live_handle*>& entry : *added) entry.store(nullptr);
    chunks[made_chunks].store(added, std::memory_order_release);
    chunks_made.store(made_chunks + 1, std::memory_order_release);
    return true;
}

}  // namespace

live_handle* ours(::pcap_t* handle) {
    if (!handle) return nullptr;
    auto* wanted = reinterpret_cast<live_handle*>(handle);
    const int made_chunks = chunks_made.load(std::memory_order_acquire);
    for (int c = 0; c < made_chunks; ++c)
        for (const std::atomic<live_handle*>& entry : *chunks[c].load(std::memory_order_acquire))
            if (entry.load(std::memory_order_acquire) == wanted) return wanted;
    return nullptr;
}

::pcap_t* adopt(drivercap::pcap_t* core, char* error_text) {
    auto* made = new (std::nothrow) live_handle{core, {}};
    if (!made) {
        std::snprintf(error_text, PCAP_ERRBUF_SIZE, "malloc: out of memory");
        return nullptr;
    }
    for (;;) {
        const int seen = chunks_made.load(std::memory_order_acquire);
        if (place(made)) return reinterpret_cast<::pcap_t*>(made);
        if (!grow(seen)) break;
    }
    delete made;
    std::snprintf(error_text, PCAP_ERRBUF_SIZE, "pcap_create: too many open handles (%d)",
                  registry_capacity);
    return nullptr;
}

void forget(live_handle* handle) {
    const int made_chunks = chunks_made.load(std::memory_order_acquire);
    for (int c = 0; c < made_chunks; ++c) {
        for (std::atomic<live_handle*>& entry : *chunks[c].load(std::memory_order_acquire)) {
            live_handle* expected = handle;
            if (entry.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
                delete handle;
                return;
            }
        }
    }
    delete handle;
}

}  // namespace drivercap::abi
