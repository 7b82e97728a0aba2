// The second table behind the slot operations: slots that come back when
// they are closed, for programs built for libpcap, which may open and close
// for ever and hold as many handles at once as the system allows. The fixed
// table of slot_table.h keeps its rule (four slots, each handed out once) for
// every program that does not ask for this one (slot_table_reuse_slots).
// Internal to the backend: the slot operations reach it.
#pragma once

#include "backend/slot_table.h"

namespace drivercap {

/// A reusable slot's descriptor: bit 30 set, the entry's generation in bits
/// 16 to 29 and its index in bits 0 to 15. A closed slot's entry is handed
/// out again under the next generation, so a descriptor kept after its close
/// never names the adapter opened after it; an entry whose generations are
/// used up is not handed out again at all, so no descriptor is ever repeated.
inline constexpr int reusable_slot_flag = 1 << 30;
inline constexpr int reusable_slot_index_bits = 16;
inline constexpr int reusable_slot_entries = 1 << reusable_slot_index_bits;
inline constexpr int reusable_slot_generations = 1 << (30 - reusable_slot_index_bits);

/// Whether slot_open hands out reusable slots.
bool reusable_slots_chosen();

/// True when `slot` has the form of a reusable slot's descriptor.
constexpr bool is_reusable_descriptor(int slot) {
    return slot >= 0 && (slot & reusable_slot_flag) != 0;
}

/// True when every entry is in use, so that an open would ask no driver.
bool reusable_slots_full();

/// Opens the named adapter into a free entry: its descriptor, or -1 (the
/// driver refused, or every entry is in use). Takes the table's lock.
int reusable_slot_open(const char* name);

/// The slot `descriptor` names while that very open holds it, else null (a
/// free entry, an entry of a later open, an index never handed out). No lock
/// and no allocation: a signal handler's pcap_breakloop reaches it.
adapter_slot* reusable_slot_lookup(int descriptor);

/// Gives a closed slot's entry back (its adapter already closed), under the
/// next generation. Nothing for a descriptor that holds no entry. Takes the
/// table's lock.
void reusable_slot_release(int descriptor);

/// Forgets every entry and the choice, as in a fresh process (the driver is
/// not called): slot_table_reset_for_testing's half for this table.
void reusable_slots_reset();

}  // namespace drivercap
