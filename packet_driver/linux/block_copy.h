// The copy from a TPACKET_V3 ring block into the caller's buffer as capture
// records (packet_driver/capture_record.h): a pure function over the block's
// bytes, so that tests and fuzzers can feed it blocks of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packet_driver/capture_record.h"
#include "packet_driver/packet_driver.h"

namespace drivercap::linux_driver {

/// Where the copy stands inside one block that the kernel handed over.
struct block_cursor {
    std::uint32_t packets_left = 0;  ///< packets of the block not yet copied
    std::uint32_t offset = 0;        ///< offset of the next packet from the block start
};

/// How the copy writes its records: the unit of their time stamps, and for a
/// cooked socket (the "any" adapter, whose packets start at their network
/// layer) the cooked header of libpcap's that it puts before each packet.
struct record_format {
    bool nanoseconds = false;  ///< the kernel's tp_nsec whole, else in microseconds
    int cooked_link_type = 0;  ///< DLT_LINUX_SLL or DLT_LINUX_SLL2; 0 for a raw socket
    /// Records carry their direction (capture_record.h), from the frame's
    /// packet type; else unknown (loopback, which takes each packet once
    /// whatever the direction).
    bool directions = false;
};

/// The caller's buffer as the copy fills it.
struct record_sink {
    unsigned char* data = nullptr;
    std::size_t capacity = 0;     ///< usable bytes, a multiple of 4 and at least 20
    std::size_t used = 0;         ///< bytes of whole records written so far, a multiple of 4
    std::uint64_t records = 0;    ///< records written so far
    std::uint64_t discarded = 0;  ///< packets the judge refused, taken from the ring unwritten
    record_format format{};
    /// Packets up to this length on the wire the ring holds whole.
    std::uint32_t whole_length = UINT32_MAX;
    /// A packet longer than `whole_length` came cut by the kernel.
    bool long_cut = false;
};

/// What the copy knows of a packet when it asks a judge about it.
struct judged_packet {
    const unsigned char* data = nullptr;  ///< the record's packet bytes, tag rebuilt
    std::uint32_t captured = 0;
    std::uint32_t wire_length = 0;
    unsigned char packet_type = 0;  ///< the kernel's sll_pkttype
    bool tagged = false;            ///< the kernel had taken a VLAN tag off
    std::uint64_t stamp_ns = 0;     ///< the kernel's time stamp, in ns since the epoch
};

/// The packets a judge is asked about; the others are kept whole.
enum class judged_packets { none, tagged, every };

/// Judges packets in user space, as they are copied.
class record_judge {
  public:
    virtual ~record_judge() = default;
    /// The bytes of the packet to keep: 0 discards it, a value of at least
    /// its captured length keeps it whole.
    virtual std::uint32_t keep(const judged_packet& packet) = 0;
    /// The packets keep() is asked about in the copy about to start, asked
    /// once at its start: most copies need no judgement at all.
    virtual judged_packets asks_about() const { return judged_packets::every; }
};

/// The cursor at the first packet of `block` (its block descriptor's packet count
/// and first-packet offset). A block descriptor that does not fit in `block_size`
/// bytes gives a cursor with no packets.
block_cursor first_packet(const unsigned char* block, std::size_t block_size);

/// Copies the block's packets from `cursor` on into `sink`, each as one
/// record with a header of aligned_record_header_length bytes and zeroed padding, until the block
/// is used up (true) or the next record does not fit (false; the cursor stays on that packet for
/// the next receive). A packet whose record is larger than the sink's whole capacity, met while the
/// sink is empty, is cut to fit. A packet whose frame does not lie inside the block ends the block.
/// Nothing is written past `sink.capacity` bytes.
///
/// A VLAN tag the kernel took off (TP_STATUS_VLAN_VALID, or a non-zero tp_vlan_tci) is put back
/// after the two addresses, as it was on the wire: the tag protocol (tp_vlan_tpid, 0x8100 when the
/// kernel gives none) and tp_vlan_tci, with both lengths 4 bytes longer. A packet shorter than the
/// two addresses is left as it is. With a `judge`, every record it asks about (asks_about) is
/// judged once written: one it refuses is taken back and counted in `sink.discarded`, one it cuts
/// is shortened. A packet the kernel cut that was longer than `sink.whole_length` sets
/// `sink.long_cut`.
///
/// With a cooked link type in `sink.format` every record starts with that header, built from the
/// frame's sockaddr_ll (cooked_header.h) and counted in both lengths; as libpcap, a tag goes into a
/// LINUX_SLL header before its protocol field (the field then reads the tag protocol, and the
/// packet's protocol follows the tag), and none into LINUX_SLL2.
bool copy_records(const unsigned char* block, std::size_t block_size, block_cursor& cursor,
                  record_sink& sink, record_judge* judge = nullptr);

/// Records a receive lends in place: `length` bytes of records from `data`
/// on, inside a ring block, laid out as copy_records lays them out but for
/// their header lengths (capture_record.h).
struct lent_run {
    unsigned char* data = nullptr;
    std::size_t length = 0;
};

/// As copy_records, but the block's frames become records where they lie,
/// with no copy: each record's header is written over what precedes its
/// packet (the kernel's frame header, read first), starting where the
/// record before it ends, so that its header length reaches the packet.
/// The records are those copy_records would write, but for their header
/// lengths and their padding, which is not zeroed. The run stops, the cursor
/// on the frame, before the block's last frame, a frame whose record must be
/// rebuilt (a VLAN tag to put back), one that would take the run past
/// `sink.capacity` bytes, or one whose header would be longer than a header
/// length holds: copy_records then takes that frame, or the next receive
/// lends from it. So a block is used up by a lend only when it lends nothing
/// (every packet judged away): true then. Only for a raw socket's blocks (no
/// cooked header), and only while `run` is empty on entry; frames judged
/// away become part of the next record's header.
bool lend_records(unsigned char* block, std::size_t block_size, block_cursor& cursor,
                  record_sink& sink, lent_run& run, record_judge* judge = nullptr);

/// How a visiting walk (visit_block) ended.
enum class visit_end {
    used_up,    ///< no packet of the block is left
    stopped,    ///< a visit said stop; the cursor is on the next packet
    must_copy,  ///< the next packet's record must be rebuilt (a VLAN tag to put back)
    changed,    ///< `*changes` moved during the last visit: nothing was touched after it
};

/// As copy_records, but each packet's record goes to `visit` where the
/// packet lies, with its header on the stack, and nothing is written into
/// the block: the records are those copy_records would write into a buffer
/// that holds them whole, but for their header lengths (20) and the place of
/// their data. Before each visit the
/// walk stores where it stands (`cursor`, on the next packet, and `taken`,
/// counting every packet taken, judged away or visited), so that a visit
/// that changes the adapter (which may move the rest of the block elsewhere)
/// leaves them right; when `changes` is given and moved during a visit, the
/// walk returns at once without touching anything more. The walk stops
/// before a packet whose record must be rebuilt (a VLAN tag to put back),
/// which copy_records then takes. Only for a raw socket's blocks (no cooked
/// header). `sink` gives the format and the whole length, and takes the
/// counts (`records`: the packets visited) and `long_cut`; its data is
/// untouched.
visit_end visit_block(const unsigned char* block, std::size_t block_size, block_cursor& cursor,
                      std::uint64_t& taken, record_sink& sink, record_visitor visit, void* context,
                      record_judge* judge = nullptr, const std::uint64_t* changes = nullptr);

/// Bytes of a VLAN tag, and of the two addresses before it.
inline constexpr std::uint32_t vlan_tag_length = 4;
inline constexpr std::uint32_t vlan_tag_offset = 12;

}  // namespace drivercap::linux_driver
