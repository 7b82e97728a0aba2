// The adapter slot table. Every operation but slot_open looks its slot up
// through open_slot(), so an index outside the handed-out range, a slot never
// handed out and a closed slot all reach no driver operation. The reusable
// slots (backend/reusable_slots.h) are found through the same lookup.
#include "backend/slot_table.h"

#include "backend/reusable_slots.h"
#include "backend/system_error.h"

namespace drivercap {

adapter_slot adapter_slots[adapter_slot_capacity];
int slot_count = 0;

namespace {

constexpr std::uint32_t speed_100mbit = 100000000;
constexpr std::uint32_t speed_10mbit = 10000000;

// The slot at `slot` when it holds an open adapter, else null.
adapter_slot* open_slot(int slot) {
    if (is_reusable_descriptor(slot)) {
        adapter_slot* entry = reusable_slot_lookup(slot);
        return entry && entry->adapter ? entry : nullptr;
    }
    if (slot < 0 || slot >= slot_count || slot >= adapter_slot_capacity) return nullptr;
    adapter_slot& entry = adapter_slots[slot];
    return entry.adapter ? &entry : nullptr;
}

int link_type_of(const net_type& type) {
    if (type.medium == ndis_medium_802_3) {
        if (type.speed == speed_100mbit) return link_type_100mbit_ethernet;
        if (type.speed == speed_10mbit) return DLT_EN10MB;
        return link_type_wan;
    }
    if (type.medium == ndis_medium_wan) return link_type_wan;
    if (type.medium == medium_cooked_links) return DLT_LINUX_SLL;
    return DLT_EN10MB;
}

}  // namespace

int slot_open(const char* name) {
    if (reusable_slots_chosen()) return reusable_slot_open(name);
    // Capacity first: a full table must not leave a just-opened adapter behind.
    if (slot_count >= adapter_slot_capacity) return -1;
    ADAPTER* adapter = PacketOpenAdapter(name);
    if (!adapter) return -1;
    adapter_slots[slot_count] = adapter_slot{name, adapter, nullptr};
    return slot_count++;
}

int slot_table_reuses_slots() { return reusable_slots_chosen() ? 1 : 0; }

int slot_table_used_up() {
    if (reusable_slots_chosen()) return reusable_slots_full() ? 1 : 0;
    return slot_count >= adapter_slot_capacity ? 1 : 0;
}

int slot_is_open(int slot) { return open_slot(slot) ? 1 : 0; }

int slot_set_hw_filter(int slot, int promiscuous) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return 0;
    return PacketSetHwFilter(
        entry->adapter, promiscuous ? ndis_packet_type_promiscuous : ndis_packet_type_directed);
}

int slot_get_link_type(int slot, int* link_type) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return 0;
    net_type type{};
    if (!PacketGetNetType(entry->adapter, &type)) return 0;
    *link_type = link_type_of(type);
    return 1;
}

int slot_is_loopback(int slot) {
    adapter_slot* entry = open_slot(slot);
    net_type type{};
    if (!entry || !PacketGetNetType(entry->adapter, &type)) return 0;
    return type.medium == ndis_medium_loopback ? 1 : 0;
}

slot_init_code slot_init_packet(int slot, void* buffer, int length, int timeout_ms,
                                int driver_buffer_bytes) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return slot_init_code::no_adapter;
    entry->packet = PacketAllocatePacket();
    if (!entry->packet) return slot_init_code::no_packet;
    PacketInitPacket(entry->packet, buffer, static_cast<std::uint32_t>(length));
    if (!PacketSetBuff(entry->adapter, driver_buffer_bytes)) return slot_init_code::no_buffer;
    if (!PacketSetReadTimeout(entry->adapter, timeout_ms)) return slot_init_code::no_timeout;
    return slot_init_code::done;
}

int slot_receive(int slot, std::uint32_t* received_bytes, unsigned char** records) {
    adapter_slot* entry = open_slot(slot);
    // Without a packet descriptor there is no buffer for the driver to fill.
    if (!entry || !entry->packet) return 0;
    unsigned char* where = nullptr;
    if (!receive_records(entry->adapter, entry->packet, 1, records ? records : &where)) return 0;
    *received_bytes = entry->packet->received_bytes;
    return 1;
}

int slot_visit(int slot, std::uint32_t* received_bytes, unsigned char** records,
               record_visitor visit, void* context, std::uint32_t* visited) {
    adapter_slot* entry = open_slot(slot);
    if (!entry || !entry->packet) return 0;
    if (!visit_records(entry->adapter, entry->packet, 1, visit, context, visited, records))
        return 0;
    *received_bytes = entry->packet->received_bytes;
    return 1;
}

int slot_set_kernel_buffer(int slot, int size) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return 0;
    return PacketSetBuff(entry->adapter, size);
}

int slot_set_read_timeout(int slot, int timeout_ms) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return 0;
    return PacketSetReadTimeout(entry->adapter, timeout_ms);
}

int slot_get_stats(int slot, bpf_stat* stats) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return 0;
    return PacketGetStats(entry->adapter, stats);
}

int slot_set_filter(int slot, const ::bpf_program* program) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return 0;
    return PacketSetBpf(entry->adapter, program);
}

int slot_set_direction(int slot, capture_direction direction) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return 0;
    return set_capture_direction(entry->adapter, direction);
}

int slot_set_precision(int slot, timestamp_precision precision) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return 0;
    return set_timestamp_precision(entry->adapter, precision);
}

int slot_set_link_type(int slot, int link_type) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return 0;
    return set_link_type(entry->adapter, link_type);
}

slot_send_code slot_send(int slot, const void* frame, std::uint32_t length, int* system_error) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return slot_send_code::no_adapter;
    PACKET* packet = PacketAllocatePacket();
    if (!packet) return slot_send_code::no_packet;
    // The descriptor only carries the frame to the send, which does not write it.
    PacketInitPacket(packet, const_cast<void*>(frame), length);
    clear_system_error();
    const bool sent = PacketSendPacket(entry->adapter, packet, 1) != 0;
    // Read before the free, which may set an error of its own.
    if (!sent) *system_error = last_system_error();
    PacketFreePacket(packet);
    return sent ? slot_send_code::sent : slot_send_code::refused;
}

int slot_wake(int slot) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return 0;
    return wake_receive(entry->adapter);
}

read_event slot_get_read_event(int slot) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return no_read_event;
    return PacketGetReadEvent(entry->adapter);
}

void slot_close(int slot) {
    adapter_slot* entry = open_slot(slot);
    if (!entry) return;
    PacketFreePacket(entry->packet);
    PacketSetHwFilter(entry->adapter, 0);
    PacketCloseAdapter(entry->adapter);
    // The slot stays used up (slot_count is unchanged); clearing the driver
    // objects makes every later operation on it, a second close included, a no-op.
    entry->adapter = nullptr;
    entry->packet = nullptr;
    if (is_reusable_descriptor(slot)) reusable_slot_release(slot);
}

}  // namespace drivercap
