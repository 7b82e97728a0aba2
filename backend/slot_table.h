// The adapter slot table: the only way the capture backend reaches open
// adapters of the packet driver. Slots are handed out once, in order, and
// never reused, unless the program chose reusable slots
// (slot_table_reuse_slots).
#pragma once

#include <cstdint>

#include "packet_driver/packet_driver.h"

namespace drivercap {

/// One entry of the table.
struct adapter_slot {
    const char* name = nullptr;  ///< the caller's device name, not a copy
    ADAPTER* adapter = nullptr;  ///< null when the slot holds no open adapter
    PACKET* packet = nullptr;    ///< made by slot_init_packet
};

inline constexpr int adapter_slot_capacity = 4;

extern adapter_slot adapter_slots[adapter_slot_capacity];
/// Slots handed out so far, and the index of the next free one.
extern int slot_count;

/// Link types beside DLT_EN10MB that slot_get_link_type maps a medium and
/// speed to: 802.3 at 100 Mbit/s, and 802.3 at any other speed but 10 Mbit/s
/// or a WAN medium. An adapter of medium_cooked_links maps to DLT_LINUX_SLL,
/// its records' first link header.
inline constexpr int link_type_100mbit_ethernet = 100;
inline constexpr int link_type_wan = 101;

/// What slot_init_packet did.
enum class slot_init_code : int {
    no_adapter = 0,  ///< the slot holds no open adapter; no driver call was made
    done = 1,        ///< packet descriptor made, driver buffer and read timeout set
    no_packet = 2,   ///< the driver gave no packet descriptor
    no_buffer = 3,   ///< the driver refused the driver buffer
    no_timeout = 4,  ///< the driver refused the read timeout
};

/// Opens the named adapter into the next slot: its index, or -1. After
/// slot_table_reuse_slots, into a reusable slot instead.
int slot_open(const char* name);
/// From now on slot_open hands out reusable slots, which slot_close gives
/// back: the process may then open and close for ever and hold as many
/// adapters at once as the system allows (up to 65536), as libpcap's
/// programs expect. Their descriptors carry a generation, so a closed slot's
/// descriptor never reaches an adapter opened after it. Opens and closes of
/// reusable slots may run on several threads (they take a lock; the other
/// operations take none). The ABI library chooses it when it loads; the C++
/// API keeps the fixed table. Slots already handed out stay as they are.
void slot_table_reuse_slots();
/// 1 once slot_table_reuse_slots was called, else 0.
int slot_table_reuses_slots();
/// 1 when slot_open would give -1 without asking the driver: every slot of
/// the fixed table handed out, or every reusable slot in use.
int slot_table_used_up();
int slot_is_open(int slot);
int slot_set_hw_filter(int slot, int promiscuous);
int slot_get_link_type(int slot, int* link_type);
/// 1 when the slot's adapter reports the loopback medium, else 0.
int slot_is_loopback(int slot);
/// Makes the slot's packet descriptor for `buffer`, then sets the driver's
/// buffer to `driver_buffer_bytes` and its read timeout, in that order.
slot_init_code slot_init_packet(int slot, void* buffer, int length, int timeout_ms,
                                int driver_buffer_bytes = default_driver_buffer_size);
/// Receives (receive_records): the driver copies into the slot's buffer or
/// lends records of its own; `*records`, when given, tells where they lie.
int slot_receive(int slot, std::uint32_t* received_bytes, unsigned char** records = nullptr);
/// Receives as visit_records: the driver hands records to `visit` where
/// they lie (`*visited` of them, nothing placed), or copies into the slot's
/// buffer or lends records of its own as slot_receive.
int slot_visit(int slot, std::uint32_t* received_bytes, unsigned char** records,
               record_visitor visit, void* context, std::uint32_t* visited);
int slot_set_kernel_buffer(int slot, int size);
/// Sets the driver's read timeout (PacketSetReadTimeout); a negative timeout
/// makes a receive return at once with what the driver holds.
int slot_set_read_timeout(int slot, int timeout_ms);
int slot_get_stats(int slot, bpf_stat* stats);
int slot_set_filter(int slot, const ::bpf_program* program);
/// Chooses the packets the slot's adapter takes by direction
/// (set_capture_direction); 0 when the slot holds no open adapter or the
/// driver cannot honour the direction.
int slot_set_direction(int slot, capture_direction direction);
/// Chooses the unit of the sub-second field of the records the slot's
/// adapter places from now on (set_timestamp_precision); 0 when the slot
/// holds no open adapter or the driver cannot honour the precision.
int slot_set_precision(int slot, timestamp_precision precision);
/// Chooses the link header of the records of a slot whose adapter reports
/// medium_cooked_links (set_link_type); 0 when the slot holds no open
/// adapter or the adapter does not offer the type.
int slot_set_link_type(int slot, int link_type);
void slot_close(int slot);
/// Ends a receive that waits on the slot's adapter, or else the next one's
/// wait, at once (wake_receive). Safe in a signal handler: no lock, no
/// allocation. 0 when the slot holds no open adapter.
int slot_wake(int slot);
/// The read event of the slot's adapter (PacketGetReadEvent); no_read_event
/// when the slot holds no open adapter or the driver has none.
read_event slot_get_read_event(int slot);

/// What slot_send did.
enum class slot_send_code : int {
    no_adapter = 0,  ///< the slot holds no open adapter; no driver call was made
    sent = 1,        ///< the driver sent the frame
    no_packet = 2,   ///< the driver gave no packet descriptor
    refused = 3,     ///< the driver refused the frame; its system error is in `*system_error`
};

/// Sends the `length` bytes at `frame` as one frame, through a packet
/// descriptor of its own (made, sent with, freed): the one that receives into
/// the handle's buffer is never touched, so records held there stay.
slot_send_code slot_send(int slot, const void* frame, std::uint32_t length, int* system_error);

}  // namespace drivercap
