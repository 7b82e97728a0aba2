// The packet driver seam: the operations of the packet driver library that
// capture and sending need and its read-event query, the platform's
// version query that tells the name-list encoding apart, and operations of
// our own: two receive in place (receive_records lends the records,
// visit_records hands them over one by one), one wakes a waiting receive,
// one chooses the direction of the packets a capture takes, one the unit of
// the records' time stamps, one the link header of an adapter that offers
// more than one. Exactly one implementation is linked into a program (the
// Linux driver, the fake driver for tests, or the Windows loader of
// PACKET.DLL). Nothing outside those implementations sees a socket, a file
// or a platform call of the driver.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>

namespace drivercap {

/// The driver's one-byte boolean: 0 refused, non-zero done.
using driver_bool = std::uint8_t;

/// An open adapter; opaque to everyone but the driver.
struct ADAPTER;

/// A packet descriptor. The driver allocates it and ties a caller's buffer to
/// it; callers read only `received_bytes` after a receive.
struct PACKET {
    void* buffer = nullptr;            ///< the caller's buffer, set by PacketInitPacket
    std::uint32_t length = 0;          ///< its length in bytes
    std::uint32_t received_bytes = 0;  ///< bytes the last receive placed at `buffer`
    void* driver_data = nullptr;       ///< the driver's own state
};

/// The adapter's medium and link speed, as PacketGetNetType fills them.
struct net_type {
    std::uint32_t medium;  ///< NDIS medium: 0 is 802.3, 3 is WAN, 17 loopback
    std::uint32_t speed;   ///< link speed in bits per second, 0 when unknown
};

/// The driver's packet counters, as PacketGetStats fills them.
struct bpf_stat {
    std::uint32_t bs_recv;  ///< packets received
    std::uint32_t bs_drop;  ///< packets dropped
};

/// NDIS medium numbers. The slot table maps 802.3 and WAN; every other
/// medium is taken as Ethernet.
inline constexpr std::uint32_t ndis_medium_802_3 = 0;
inline constexpr std::uint32_t ndis_medium_802_5 = 1;
inline constexpr std::uint32_t ndis_medium_fddi = 2;
inline constexpr std::uint32_t ndis_medium_wan = 3;
inline constexpr std::uint32_t ndis_medium_arcnet_raw = 6;
inline constexpr std::uint32_t ndis_medium_atm = 8;
inline constexpr std::uint32_t ndis_medium_irda = 10;
inline constexpr std::uint32_t ndis_medium_1394 = 13;
inline constexpr std::uint32_t ndis_medium_infiniband = 14;
inline constexpr std::uint32_t ndis_medium_tunnel = 15;
inline constexpr std::uint32_t ndis_medium_native_802_11 = 16;
inline constexpr std::uint32_t ndis_medium_loopback = 17;

/// A medium of the drivers' own, beyond NDIS's numbers: an adapter that
/// captures on every link of the host at once. Its records begin with a
/// cooked link header of libpcap's, which names the link each packet came
/// by, before the packet from its network layer on: DLT_LINUX_SLL (the
/// default) or DLT_LINUX_SLL2, as set_link_type chooses.
inline constexpr std::uint32_t medium_cooked_links = 0x10000;

/// NDIS packet filter values: the receive modes.
inline constexpr std::uint32_t ndis_packet_type_directed = 0x1;
inline constexpr std::uint32_t ndis_packet_type_promiscuous = 0x20;

/// Characters in an adapter-name list buffer (8-bit or 16-bit), and the
/// length value passed with it.
inline constexpr std::uint32_t name_list_characters = 500;

/// Bytes of the driver's own buffer for an adapter that the backend sets at
/// every open, and that the Linux driver starts with before any PacketSetBuff.
inline constexpr int default_driver_buffer_size = 512000;

/// Fills `buffer` with the adapter-name list: 8-bit names ended by a space or
/// a zero byte when GetVersion reports the 95/98/Me family, else 16-bit names
/// ended by a zero character; the list ends at the first empty name. At most
/// `*length` characters are written.
driver_bool PacketGetAdapterNames(void* buffer, std::uint32_t* length);
/// Opens the named adapter; null when it cannot be opened.
ADAPTER* PacketOpenAdapter(const char* name);
/// Sets the receive mode (an NDIS packet filter value; 0 delivers nothing).
driver_bool PacketSetHwFilter(ADAPTER* adapter, std::uint32_t filter);
driver_bool PacketGetNetType(ADAPTER* adapter, net_type* type);
/// A new packet descriptor; null when none can be made.
PACKET* PacketAllocatePacket();
void PacketInitPacket(PACKET* packet, void* buffer, std::uint32_t length);
/// Sets the size in bytes of the driver's own buffer for the adapter.
driver_bool PacketSetBuff(ADAPTER* adapter, int size);
/// Sets the receive timeout in milliseconds.
driver_bool PacketSetReadTimeout(ADAPTER* adapter, int timeout_ms);
/// Places a block of capture records at the start of the packet descriptor's buffer
/// and its length in `received_bytes`; with `sync` non-zero it waits until
/// data arrives or the timeout runs out.
driver_bool PacketReceivePacket(ADAPTER* adapter, PACKET* packet, driver_bool sync);
/// Ours, not the library's: a receive that may lend its records instead of
/// copying them, as a reader that walks the driver's own memory saves a copy
/// per packet. As PacketReceivePacket, and `*records` then points at the
/// `received_bytes` bytes of records: the packet descriptor's buffer, or
/// memory of the driver's, in the same layout (capture_record.h), at most
/// the buffer's length, 4-byte aligned and writable. Lent records stay
/// valid and the driver's until the adapter's next receive, PacketSetBuff,
/// PacketSetReadTimeout or PacketCloseAdapter. A driver that lends nothing
/// copies, as PacketReceivePacket.
driver_bool receive_records(ADAPTER* adapter, PACKET* packet, driver_bool sync,
                            unsigned char** records);
/// receive_records for a driver that lends nothing.
inline driver_bool receive_records_by_copy(ADAPTER* adapter, PACKET* packet, driver_bool sync,
                                           unsigned char** records) {
    if (records == nullptr || !PacketReceivePacket(adapter, packet, sync)) return 0;
    *records = static_cast<unsigned char*>(packet->buffer);
    return 1;
}
/// What a visiting receive (visit_records) hands over for each record:
/// `header`, the record's 20-byte header (capture_record.h: 4-byte aligned,
/// header length 20, writable: the visitor may cut the captured length), and
/// `packet`, its captured bytes. Both are valid only during the call. False
/// stops the receive after this record.
using record_visitor = bool (*)(void* context, unsigned char* header, const unsigned char* packet);
/// Ours, not the library's: a receive that may hand the records to `visit`
/// one by one where they lie, instead of placing them, as a reader that
/// takes each packet once saves a record per packet. As receive_records, or
/// else with `*visited` the records visited (at least one) and nothing placed
/// (`received_bytes` 0): the records after one whose visit said stop, or
/// that the receive left for a later one, stay the driver's and come first
/// at the next receive of any kind. A visit may call the driver for the same
/// adapter, but for a receive or PacketCloseAdapter: the receive then
/// returns after that visit. A driver that visits nothing receives as
/// receive_records, with `*visited` 0.
driver_bool visit_records(ADAPTER* adapter, PACKET* packet, driver_bool sync, record_visitor visit,
                          void* context, std::uint32_t* visited, unsigned char** records);
/// visit_records for a driver that visits nothing.
inline driver_bool visit_records_by_receive(ADAPTER* adapter, PACKET* packet, driver_bool sync,
                                            unsigned char** records, std::uint32_t* visited) {
    if (visited == nullptr) return 0;
    *visited = 0;
    return receive_records(adapter, packet, sync, records);
}
driver_bool PacketGetStats(ADAPTER* adapter, bpf_stat* stats);
/// Installs a filter program in the driver.
driver_bool PacketSetBpf(ADAPTER* adapter, const ::bpf_program* program);
/// Frees a descriptor; null is accepted and ignored.
void PacketFreePacket(PACKET* packet);
void PacketCloseAdapter(ADAPTER* adapter);

/// Sends one whole frame, link header included: the `length` bytes at the
/// packet descriptor's `buffer` (PacketInitPacket), which the send does not
/// write. With `sync` non-zero it waits for room to send; with 0 a driver
/// that has none at once refuses. The frame goes whole or not at all. On a
/// refusal (0) the reason is the calling thread's last system error (errno;
/// GetLastError on Windows), or 0 when the driver knows none.
driver_bool PacketSendPacket(ADAPTER* adapter, PACKET* packet, driver_bool sync);
/// An adapter's read event: what a waiting PacketReceivePacket waits on. The
/// driver sets it while data is ready, and wake_receive sets it to end a wait.
/// On Windows the library's event object (a HANDLE), elsewhere a file
/// descriptor that poll reports readable while the event is set; held in a
/// pointer-sized integer so that the seam reads the same everywhere.
using read_event = std::intptr_t;
/// No read event: a null adapter, or a driver that has none.
inline constexpr read_event no_read_event = -1;

/// The adapter's read event, valid until PacketCloseAdapter.
read_event PacketGetReadEvent(ADAPTER* adapter);

/// Ours, not the library's, whose read event the platform sets (SetEvent on
/// Windows): sets the adapter's read event, so that a PacketReceivePacket
/// waiting on it returns at once, successfully, with what the driver holds
/// (0 bytes when nothing). A wake that finds no receive waiting ends the next
/// receive's wait instead, so one that comes just before a wait begins is not
/// lost. Safe in a signal handler and from any thread: it takes no lock and
/// allocates nothing. 0 for a null adapter or one that cannot be woken.
driver_bool wake_receive(ADAPTER* adapter);

/// The packets a capture takes by their direction on the adapter's link: those
/// the host receives (in), those it sends (out), or both. The values are
/// libpcap's pcap_direction_t.
enum class capture_direction : std::uint32_t {
    both = PCAP_D_INOUT,
    in = PCAP_D_IN,
    out = PCAP_D_OUT,
};

/// Ours, not the library's, which has no such operation: chooses the packets
/// the adapter's capture takes by direction, beside its receive mode (a packet
/// is taken when both accept it); every open starts with both. A driver that
/// cannot tell the directions apart accepts only `both`. A change judges the
/// packets waiting for the reads as a new filter does. 0, with nothing
/// changed, for a null adapter, a value that is no direction, or a direction
/// the driver cannot honour.
driver_bool set_capture_direction(ADAPTER* adapter, capture_direction direction);

/// The unit of the sub-second field of a record's time stamp. The values are
/// libpcap's PCAP_TSTAMP_PRECISION_*.
enum class timestamp_precision : std::uint32_t {
    micro = PCAP_TSTAMP_PRECISION_MICRO,  ///< microseconds, below 1000000
    nano = PCAP_TSTAMP_PRECISION_NANO,    ///< nanoseconds, below 1000000000
};

/// Ours, not the library's, whose records carry microseconds: chooses the
/// unit of the sub-second field of the records that receives place from now
/// on; every open starts with micro. A driver whose clock gives only
/// microseconds accepts only micro. 0, with nothing changed, for a null
/// adapter, a value that is no precision, or one the driver cannot honour.
driver_bool set_timestamp_precision(ADAPTER* adapter, timestamp_precision precision);

/// Ours, not the library's, which has no such operation: chooses the link
/// header of the records that receives place from now on, for an adapter of
/// medium_cooked_links: DLT_LINUX_SLL (every open starts with it) or
/// DLT_LINUX_SLL2. An adapter of any other medium delivers its frames as they
/// are and accepts no value. 0, with nothing changed, for a null adapter or a
/// link type the adapter does not offer.
driver_bool set_link_type(ADAPTER* adapter, int link_type);

/// The platform's version word: bit 31 set with a major version (low byte)
/// above 3 is the 95/98/Me family; anything else is the NT family.
std::uint32_t GetVersion();

/// Whether a version word is of the 95/98/Me family, whose driver lists
/// 8-bit adapter names (the NT family lists 16-bit ones).
constexpr bool is_9x_family(std::uint32_t version) {
    return (version & 0x80000000u) != 0 && (version & 0xFFu) > 3;
}

}  // namespace drivercap
