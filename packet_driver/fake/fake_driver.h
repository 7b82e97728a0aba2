// Control of the fake packet driver: tests script what each operation gives
// back, tell operations to refuse, and read the log of every call made.
// Call reset() in each test's SetUp().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packet_driver/packet_driver.h"

namespace drivercap::fake {

/// The driver operations, as they appear in the call log.
enum class op {
    get_adapter_names,
    open_adapter,
    set_hw_filter,
    get_net_type,
    allocate_packet,
    init_packet,
    set_buff,
    set_read_timeout,
    receive_packet,
    get_stats,
    set_bpf,
    free_packet,
    close_adapter,
    send_packet,
    set_capture_direction,
    set_timestamp_precision,  ///< both precisions are honoured (the value logged)
    set_link_type,  ///< DLT_LINUX_SLL and DLT_LINUX_SLL2, while the net type is medium_cooked_links
};
inline constexpr int op_count = 17;

/// The operation's name as the driver library spells it ("PacketOpenAdapter"),
/// ours as the seam does ("set_capture_direction").
const char* op_name(op operation);

/// One logged call, with its arguments in order.
struct call {
    op operation;
    const ADAPTER* adapter = nullptr;  ///< the adapter argument, when there is one
    const PACKET* packet =
        nullptr;  ///< the packet descriptor argument, or the result of PacketAllocatePacket
    const void* pointer = nullptr;  ///< a buffer, record or program argument
    std::int64_t value = 0;  ///< the integer argument: filter, size, timeout, length, sync flag
    std::string name;        ///< PacketOpenAdapter's device name
};

/// Forgets every script, refusal, adapter and logged call. Adapters and
/// packet descriptors still open are reported by open_adapters()/live_packets()
/// before the reset and then dropped.
void reset();
/// As reset(), but the adapters and packet descriptors stay as they are, open
/// or closed, so that a caller may keep one open from one reset to the next
/// (a fuzzer's handle, whose open costs more than a run).
void reset_keeping_adapters();

/// GetVersion's answer. The default is the NT family (0x0000000A).
void set_version(std::uint32_t version);
inline constexpr std::uint32_t version_nt = 0x0000000Au;  // NT family
inline constexpr std::uint32_t version_9x = 0x80000004u;  // 95/98/Me family

/// The adapter-name list that PacketGetAdapterNames copies into the caller's
/// buffer: raw bytes, or 16-bit characters. The copy stops at the buffer's
/// size (500 bytes for the 95/98/Me family, 1000 bytes otherwise, as the
/// reported version decides); the rest of the buffer is left as it was.
void set_adapter_names_bytes(const std::vector<std::uint8_t>& bytes);
void set_adapter_names_wide(const std::u16string& characters);

/// Makes the next `times` calls of an operation refuse (null, 0, or nothing
/// done); a negative `times` refuses for ever. refuse(op, 0) clears it. A
/// refused PacketGetAdapterNames still writes the scripted list, as a driver
/// failing part-way may.
void refuse(op operation, int times = -1);

/// Device names that PacketOpenAdapter refuses (every other name opens).
void refuse_name(const std::string& name);

/// What PacketGetNetType reports. The default is medium 0 at 10 Mbit/s.
void set_net_type(std::uint32_t medium, std::uint32_t speed);

/// What PacketGetStats reports.
void set_stats(std::uint32_t received, std::uint32_t dropped);

/// Queues a block for PacketReceivePacket: the bytes are copied to the start
/// of the packet descriptor's buffer (cut at its length) and `received_bytes` is set
/// to `reported`, or to the bytes' size when `reported` is negative. With no
/// block queued a receive succeeds with 0 bytes, as a timeout does.
void queue_block(const std::vector<std::uint8_t>& bytes, std::int64_t reported = -1);
/// Blocks still queued.
std::size_t queued_blocks();

/// Makes a receive that finds no block queued and may wait (sync non-zero)
/// wait up to `timeout_ms` for the adapter's read event, as a driver waits for
/// data; 0, the default, returns at once. Either way such a receive takes a
/// wake back (clears the event), and one with a block leaves the event as it is.
void set_receive_wait(int timeout_ms);
/// Makes receive_records lend its records (from the fake's memory) instead
/// of copying them, and spoil the packet's buffer. A loan ends, its bytes
/// overwritten with `spoiled_byte` (they stay allocated), at the next
/// receive, PacketSetBuff, PacketSetReadTimeout or PacketCloseAdapter, as a
/// driver reuses what it lent. Off by default and after reset(). False, with
/// nothing changed, where the fake is reached through the Windows loader,
/// whose receive copies.
bool set_lending(bool lending);
inline constexpr unsigned char spoiled_byte = 0xDD;
/// Makes visit_records hand the records of each queued block to the visitor
/// (from the fake's memory, each record spoiled once its visit returned)
/// instead of placing them; what a visit's stop left goes back to the front
/// of the queue. A block that starts with a malformed record is placed. Off
/// by default and after reset(); false, with nothing changed, through the
/// Windows loader, which visits nothing.
bool set_visiting(bool visiting);
/// Whether the adapter's read event is set (wake_receive, or SetEvent on the
/// value PacketGetReadEvent gave); false for a null or closed adapter. Each
/// adapter's event is made at PacketOpenAdapter and released at
/// PacketCloseAdapter. PacketGetReadEvent and wake_receive are not logged and
/// never refuse: they may run on another thread or in a signal handler while
/// the test's thread is inside the fake.
bool read_event_is_set(const ADAPTER* adapter);
/// Receives that took a wake back: their wait, or their start, found the read
/// event set.
int woken_receives();

/// Every call made since the last reset, in order.
const std::vector<call>& calls();
/// The logged calls of one operation.
std::vector<call> calls_of(op operation);
/// Adapters opened and not closed, packet descriptors allocated and not freed.
int open_adapters();
int live_packets();
/// The last receive mode set on an adapter (0 when never set or unknown).
std::uint32_t hw_filter(const ADAPTER* adapter);
/// The last direction set on an adapter (both when never set or unknown).
capture_direction direction_of(const ADAPTER* adapter);
/// Calls made with a null, unknown or closed adapter, or with a packet descriptor
/// that is unknown or already freed (a null PacketFreePacket is no misuse).
int misuse_count();

// Sending.

/// Every frame PacketSendPacket sent since the last reset, in order: the
/// bytes of each packet descriptor's buffer as the call found them. Refused
/// sends are logged calls (calls_of(op::send_packet)) but no frames.
std::vector<std::vector<std::uint8_t>> sent_frames();
/// The system error number a refused PacketSendPacket leaves as the thread's
/// last error (errno; GetLastError in the fake PACKET.DLL). 0, the default,
/// leaves none.
void set_send_error(int error);

}  // namespace drivercap::fake
