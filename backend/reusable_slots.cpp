// The reusable slots: entries in chunks that are made as the table grows and
// never freed, so that a lookup reads them without a lock while another
// thread opens; taking and giving back an entry take one lock between them.
#include "backend/reusable_slots.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>

namespace drivercap {

namespace {

constexpr int chunk_entries = 256;
constexpr int chunk_count = reusable_slot_entries / chunk_entries;
constexpr int index_mask = reusable_slot_entries - 1;

struct entry {
    /// The descriptor of the open that holds the entry, 0 while it is free.
    std::atomic<int> holder{0};
    adapter_slot slot{};
    int generation = 0;
};

std::atomic<bool> chosen{false};
std::atomic<entry*> chunks[chunk_count];
std::mutex table_lock;
// Guarded by table_lock: entries given back, the oldest first, so that one
// entry's generations last as long as they can; entries never handed out
// start at `entries_made`.
std::deque<int> free_entries;
int entries_made = 0;

entry* entry_at(int index) {
    entry* chunk = chunks[index / chunk_entries].load(std::memory_order_acquire);
    return chunk ? &chunk[index % chunk_entries] : nullptr;
}

// A free entry's index, making a chunk when every made entry is in use; -1
// when the table is full or memory ran out.
int take_entry() {
    if (!free_entries.empty()) {
        const int index = free_entries.front();
        free_entries.pop_front();
        return index;
    }
    if (entries_made == reusable_slot_entries) return -1;
    std::atomic<entry*>& chunk = chunks[entries_made / chunk_entries];
    if (!chunk.load(std::memory_order_relaxed)) {
        entry* made = new (std::nothrow) entry[chunk_entries];
        if (!made) return -1;
        chunk.store(made, std::memory_order_release);
    }
    return entries_made++;
}

}  // namespace

void slot_table_reuse_slots() { chosen.store(true); }

bool reusable_slots_chosen() { return chosen.load(); }

bool reusable_slots_full() {
    const std::lock_guard<std::mutex> hold(table_lock);
    return free_entries.empty() && entries_made == reusable_slot_entries;
}

int reusable_slot_open(const char* name) {
    // An entry first: a full table must not leave a just-opened adapter
    // behind. The entry is this open's alone until it is given back, so the
    // driver, which may take its time, is asked without the lock.
    int index = -1;
    {
        const std::lock_guard<std::mutex> hold(table_lock);
        index = take_entry();
    }
    if (index < 0) return -1;
    ADAPTER* adapter = PacketOpenAdapter(name);
    if (!adapter) {
        // No generation was used: the entry is the next one handed out.
        const std::lock_guard<std::mutex> hold(table_lock);
        free_entries.push_front(index);
        return -1;
    }
    entry& taken = *entry_at(index);
    taken.slot = adapter_slot{name, adapter, nullptr};
    const int descriptor =
        reusable_slot_flag | (taken.generation << reusable_slot_index_bits) | index;
    taken.holder.store(descriptor, std::memory_order_release);
    return descriptor;
}

adapter_slot* reusable_slot_lookup(int descriptor) {
    if (!is_reusable_descriptor(descriptor)) return nullptr;
    entry* found = entry_at(descriptor & index_mask);
    if (!found || found->holder.load(std::memory_order_acquire) != descriptor) return nullptr;
    return &found->slot;
}

void reusable_slot_release(int descriptor) {
    const std::lock_guard<std::mutex> hold(table_lock);
    if (!reusable_slot_lookup(descriptor)) return;
    const int index = descriptor & index_mask;
    entry& released = *entry_at(index);
    released.holder.store(0, std::memory_order_release);
    released.slot = adapter_slot{};
    // An entry whose last generation was used is never handed out again.
    if (++released.generation < reusable_slot_generations) free_entries.push_back(index);
}

void reusable_slots_reset() {
    const std::lock_guard<std::mutex> hold(table_lock);
    chosen.store(false);
    for (int index = 0; index < entries_made; ++index) {
        entry& made = *entry_at(index);
        made.holder.store(0);
        made.slot = adapter_slot{};
        made.generation = 0;
    }
    free_entries.clear();
    entries_made = 0;
}

}  // namespace drivercap
