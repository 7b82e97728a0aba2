// Fuzzes the Linux driver's copy of TPACKET_V3 ring blocks into capture
// records (packet_driver/linux/block_copy.h), the one place that parses
// memory the kernel wrote: any frame layout, any field value, any sink size.
//
// Input:
//   u16 sink capacity: 20 + (value % 4096), down to a multiple of 4
//   u8  flags: bit 0 copies through a judge, with its two parameters as two
//       u32 after the flags: it refuses every packet whose captured length
//       (as the judge sees it) is below the first modulo 2^16, and cuts the
//       others to the second when that is not 0 and shorter; bit 1 writes
//       nanoseconds; bits 2 and 3 a cooked header, 1 LINUX_SLL, 2 LINUX_SLL2
//       (3 none); bits 4 and 5 the packets the judge asks about, 1 the
//       tagged ones, 2 none (0 and 3 every one); the second u32 is also the
//       length beyond which a packet the kernel cut is reported; bit 6
//       writes each record's direction
//   u8  frame count n, then n frames of: u16 snaplen, u32 wire length,
//       u32 seconds, u32 nanoseconds, u8 extra bytes between the frame's
//       header and its packet (tp_mac beyond the header), and the frame's
//       packet bytes (snaplen of them, as far as the input lasts)
//   u16 slack: bytes of the block after its last frame
//   the rest: patches, each u16 offset and u32 value written into the block
//       (wrapped to its size), so that any field may hold anything
//
// The block lies in an allocation of exactly its size and the sink in one of
// exactly its capacity, so the address sanitizer reports a read outside the
// block or a write past the sink. A model walks the frames as the kernel's
// layout defines them and predicts every record of every receive: whole,
// 4-byte aligned, header length 20, the direction of the frame's packet type
// (when asked) and zero padding, the frame's stamp and
// bytes (with a VLAN tag the frame header gives put back after the two
// addresses, or into a LINUX_SLL header; a cooked header built from the
// frame's sockaddr_ll by the header builder, which its own tests check byte
// for byte), captured length at most the wire length and cut only to fit an
// empty sink or by the judge; a record that does not fit waits for the next
// receive, and a packet the judge refuses takes no room. Receives that lend
// the records in place (lend_records) must give the records the copies give,
// each run inside the block and the capacity, never the block's last frame;
// so must receives that visit them (visit_block), writing nothing into the
// block, whether each visit goes on or stops.
#include <linux/if_packet.h>
#include <pcap/dlt.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/input.h"
#include "packet_driver/capture_record.h"
#include "packet_driver/linux/block_copy.h"
#include "packet_driver/linux/cooked_header.h"

namespace drivercap::fuzz {
namespace {

using linux_driver::block_cursor;
using linux_driver::record_sink;

constexpr std::size_t frame_header = sizeof(tpacket3_hdr);
constexpr std::size_t first_frame = (sizeof(tpacket_block_desc) + 15) & ~std::size_t{15};

template <typename T>
T load(const unsigned char* base, std::size_t at) {
    T value;
    std::memcpy(&value, base + at, sizeof value);
    return value;
}

template <typename T>
void put(std::vector<unsigned char>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A block laid out as the kernel lays one out, before any patch.
std::vector<unsigned char> build_block(input& in) {
    std::vector<unsigned char> block(first_frame, 0);
    const std::uint8_t frames = in.byte();
    std::size_t previous = 0;
    for (std::uint8_t i = 0; i < frames; ++i) {
        const std::uint16_t snaplen = in.u16();
        const std::uint32_t wire = in.u32();
        const std::uint32_t seconds = in.u32();
        const std::uint32_t nanoseconds = in.u32();
        const std::size_t mac = frame_header + in.byte();
        const std::uint8_t* data = nullptr;
        const std::size_t present = in.take(snaplen, &data);
        const std::size_t frame = block.size();
        block.resize(frame + ((mac + present + 15) & ~std::size_t{15}), 0);
        if (present > 0) std::memcpy(block.data() + frame + mac, data, present);
        put<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_snaplen),
                           static_cast<std::uint32_t>(present));
        put<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_len), wire);
        put<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_sec), seconds);
        put<std::uint32_t>(block, frame + offsetof(tpacket3_hdr, tp_nsec), nanoseconds);
        put<std::uint16_t>(block, frame + offsetof(tpacket3_hdr, tp_mac),
                           static_cast<std::uint16_t>(mac));
        if (i > 0)
            put<std::uint32_t>(block, previous + offsetof(tpacket3_hdr, tp_next_offset),
                               static_cast<std::uint32_t>(frame - previous));
        previous = frame;
        if (in.empty()) {
            put<std::uint32_t>(block, offsetof(tpacket_block_desc, hdr.bh1.num_pkts), i + 1u);
            break;
        }
        if (i + 1 == frames)
            put<std::uint32_t>(block, offsetof(tpacket_block_desc, hdr.bh1.num_pkts), frames);
    }
    put<std::uint32_t>(block, offsetof(tpacket_block_desc, hdr.bh1.offset_to_first_pkt),
                       static_cast<std::uint32_t>(first_frame));
    block.resize(block.size() + in.u16() % 4096, 0);
    while (in.size >= 6) {
        const std::size_t at = in.u16() % block.size();
        const std::uint32_t value = in.u32();
        const std::size_t n = std::min<std::size_t>(sizeof value, block.size() - at);
        std::memcpy(block.data() + at, &value, n);
    }
    return block;
}

// Where the kernel puts a frame's sockaddr_ll.
constexpr std::size_t address_at = TPACKET_ALIGN(sizeof(tpacket3_hdr));

// One frame as the model finds it.
struct frame_view {
    std::uint32_t seconds, nanoseconds, snaplen, wire;
    std::size_t data;  // offset of the packet in the block
    std::uint32_t status, tci;
    std::uint16_t tpid;
    std::size_t frame;     // offset of the frame in the block
    int cooked_link_type;  // 0: the frame as it is

    std::uint32_t cooked() const { return linux_driver::cooked_header_length(cooked_link_type); }
    bool tagged() const {
        const bool tag = (status & TP_STATUS_VLAN_VALID) != 0 || tci != 0;
        if (cooked_link_type != 0) return tag && cooked_link_type == DLT_LINUX_SLL;
        return tag && snaplen >= linux_driver::vlan_tag_offset;
    }
    std::uint32_t added() const {
        return cooked() + (tagged() ? linux_driver::vlan_tag_length : 0);
    }
    // The record's direction byte: out for the kernel's PACKET_OUTGOING, in
    // for every other type (PACKET_HOST when no sockaddr_ll fits).
    std::uint8_t direction(const unsigned char* block) const {
        sockaddr_ll from{};
        from.sll_pkttype = PACKET_HOST;
        if (data - frame >= address_at + sizeof from)
            std::memcpy(&from, block + frame + address_at, sizeof from);
        return from.sll_pkttype == PACKET_OUTGOING ? record_direction_out : record_direction_in;
    }
    // The packet as delivered whole.
    std::vector<unsigned char> bytes(const unsigned char* block) const {
        std::vector<unsigned char> out(block + data, block + data + snaplen);
        const std::uint16_t protocol =
            tpid != 0 || (status & TP_STATUS_VLAN_TPID_VALID) != 0 ? tpid : 0x8100;
        const unsigned char tag[] = {
            static_cast<unsigned char>(protocol >> 8), static_cast<unsigned char>(protocol),
            static_cast<unsigned char>(tci >> 8), static_cast<unsigned char>(tci)};
        if (cooked_link_type != 0) {
            sockaddr_ll from{};
            from.sll_pkttype = PACKET_HOST;
            if (data - frame >= address_at + sizeof from)
                std::memcpy(&from, block + frame + address_at, sizeof from);
            std::vector<unsigned char> header(cooked());
            linux_driver::write_cooked_header(header.data(), cooked_link_type, from);
            if (tagged())
                header.insert(header.begin() + linux_driver::sll_protocol_offset, tag, tag + 4);
            out.insert(out.begin(), header.begin(), header.end());
        } else if (tagged()) {
            out.insert(out.begin() + linux_driver::vlan_tag_offset, tag, tag + 4);
        }
        return out;
    }
};

// The judge of flag bit 0.
class fuzz_judge : public linux_driver::record_judge {
  public:
    fuzz_judge(std::uint32_t refuse_below, std::uint32_t cut, linux_driver::judged_packets asks)
        : refuse_below_(refuse_below % 65536), cut_(cut), asks_(asks) {}
    std::uint32_t keep(const linux_driver::judged_packet& packet) override {
        return kept(packet.captured);
    }
    linux_driver::judged_packets asks_about() const override { return asks_; }
    bool judges(bool tagged) const {
        return asks_ == linux_driver::judged_packets::every ||
               (tagged && asks_ == linux_driver::judged_packets::tagged);
    }
    std::uint32_t kept(std::uint32_t captured) const {
        if (captured < refuse_below_) return 0;
        return cut_ != 0 && cut_ < captured ? cut_ : captured;
    }

  private:
    std::uint32_t refuse_below_;
    std::uint32_t cut_;
    linux_driver::judged_packets asks_;
};

// The frames a walk from the block descriptor reaches, in order, as far as
// they lie inside the block.
struct frame_walk {
    const unsigned char* block;
    std::size_t size;
    std::uint32_t left = 0;
    std::size_t offset = 0;

    int cooked_link_type = 0;

    frame_walk(const unsigned char* b, std::size_t s, int cooked)
        : block(b), size(s), cooked_link_type(cooked) {
        if (size < sizeof(tpacket_block_desc)) return;
        left = load<std::uint32_t>(block, offsetof(tpacket_block_desc, hdr.bh1.num_pkts));
        offset =
            load<std::uint32_t>(block, offsetof(tpacket_block_desc, hdr.bh1.offset_to_first_pkt));
    }

    bool header_inside() const { return offset <= size && size - offset >= frame_header; }

    frame_view view() const {
        return {load<std::uint32_t>(block, offset + offsetof(tpacket3_hdr, tp_sec)),
                load<std::uint32_t>(block, offset + offsetof(tpacket3_hdr, tp_nsec)),
                load<std::uint32_t>(block, offset + offsetof(tpacket3_hdr, tp_snaplen)),
                load<std::uint32_t>(block, offset + offsetof(tpacket3_hdr, tp_len)),
                offset + load<std::uint16_t>(block, offset + offsetof(tpacket3_hdr, tp_mac)),
                load<std::uint32_t>(block, offset + offsetof(tpacket3_hdr, tp_status)),
                load<std::uint32_t>(block, offset + offsetof(tpacket3_hdr, hv1.tp_vlan_tci)),
                load<std::uint16_t>(block, offset + offsetof(tpacket3_hdr, hv1.tp_vlan_tpid)),
                offset,
                cooked_link_type};
    }

    bool packet_inside(const frame_view& f) const {
        const std::size_t mac = f.data - offset;
        return mac <= size - offset && f.snaplen <= size - offset - mac;
    }

    // Moves on; false when the block ends here.
    bool next() {
        const auto step =
            load<std::uint32_t>(block, offset + offsetof(tpacket3_hdr, tp_next_offset));
        --left;
        if (left == 0 || step == 0 || step > size - offset) return false;
        offset += step;
        return true;
    }
};

// A record as a reader sees it, whatever its header length.
struct seen_record {
    record_header header;
    std::uint8_t direction;
    std::vector<unsigned char> bytes;
    bool operator==(const seen_record& o) const {
        return header.seconds == o.header.seconds && header.microseconds == o.header.microseconds &&
               header.captured == o.header.captured && header.wire == o.header.wire &&
               direction == o.direction && bytes == o.bytes;
    }
};

void read_records(const unsigned char* at, std::size_t length, std::vector<seen_record>& out) {
    std::size_t offset = 0;
    while (offset < length) {
        DRIVERCAP_FUZZ_CHECK(length - offset >= aligned_record_header_length);
        const record_header h = read_record_header(at + offset);
        DRIVERCAP_FUZZ_CHECK(h.header_length >= aligned_record_header_length);
        const std::size_t span = record_span(h.header_length, h.captured);
        DRIVERCAP_FUZZ_CHECK(span <= length - offset);
        const unsigned char* data = at + offset + h.header_length;
        out.push_back({h, read_record_direction(at + offset, h.header_length),
                       std::vector<unsigned char>(data, data + h.captured)});
        offset += span;
    }
}

enum class taking { copy, lend, visit, visit_stopping };

// A visitor that reads each record it is handed, and stops after each one
// when asked to.
struct visits {
    std::vector<seen_record>* seen;
    bool stop;
};

bool read_visited(void* context, unsigned char* header, const unsigned char* packet) {
    auto& v = *static_cast<visits*>(context);
    const record_header h = read_record_header(header);
    DRIVERCAP_FUZZ_CHECK(h.header_length == aligned_record_header_length);
    v.seen->push_back({h, read_record_direction(header, h.header_length),
                       std::vector<unsigned char>(packet, packet + h.captured)});
    return !v.stop;
}

// Every record receives of `capacity` bytes take from a fresh copy of the
// block: by copies alone, or lending where the driver lends (a run in place,
// else the rest of the block copied), or visiting where the driver visits
// (else the rest of the block copied), which writes nothing into the block.
std::vector<seen_record> take_all(const std::vector<unsigned char>& built, std::size_t capacity,
                                  const linux_driver::record_format& format,
                                  std::uint32_t whole_length, linux_driver::record_judge* judge,
                                  taking how) {
    const bool lend = how == taking::lend;
    std::uint64_t taken = 0;
    auto* block = static_cast<unsigned char*>(std::malloc(built.size()));
    auto* sink_area = static_cast<unsigned char*>(std::malloc(capacity));
    DRIVERCAP_FUZZ_CHECK(block != nullptr && sink_area != nullptr);
    std::memcpy(block, built.data(), built.size());
    std::vector<seen_record> seen;
    block_cursor cursor = linux_driver::first_packet(block, built.size());
    bool done = false;
    for (std::size_t receive = 0; !done; ++receive) {
        DRIVERCAP_FUZZ_CHECK(receive <= built.size() + 1);
        record_sink sink{sink_area, capacity, 0};
        sink.format = format;
        sink.whole_length = whole_length;
        if (how == taking::visit || how == taking::visit_stopping) {
            visits v{&seen, how == taking::visit_stopping};
            const std::size_t before = seen.size();
            const linux_driver::visit_end end = linux_driver::visit_block(
                block, built.size(), cursor, taken, sink, read_visited, &v, judge);
            DRIVERCAP_FUZZ_CHECK(sink.records == seen.size() - before && sink.used == 0);
            if (end == linux_driver::visit_end::used_up) break;
            if (end == linux_driver::visit_end::stopped) continue;
            DRIVERCAP_FUZZ_CHECK(end == linux_driver::visit_end::must_copy);
        }
        if (lend) {
            linux_driver::lent_run run;
            done = linux_driver::lend_records(block, built.size(), cursor, sink, run, judge);
            if (run.length > 0) {
                // Never the block's last frame; inside the block and the capacity.
                DRIVERCAP_FUZZ_CHECK(!done && run.length <= capacity && run.data >= block &&
                                     run.length <=
                                         built.size() - static_cast<std::size_t>(run.data - block));
                DRIVERCAP_FUZZ_CHECK((run.data - block) % capture_record_alignment == 0);
                read_records(run.data, run.length, seen);
                continue;
            }
            if (done) break;
        }
        done = linux_driver::copy_records(block, built.size(), cursor, sink, judge);
        read_records(sink_area, sink.used, seen);
    }
    if (!lend) DRIVERCAP_FUZZ_CHECK(std::memcmp(block, built.data(), built.size()) == 0);
    std::free(sink_area);
    std::free(block);
    return seen;
}

}  // namespace
}  // namespace drivercap::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace drivercap;
    using namespace drivercap::fuzz;
    input in{data, size};
    const std::size_t capacity = (aligned_record_header_length + in.u16() % 4096) &
                                 ~std::size_t{capture_record_alignment - 1};
    const std::uint8_t flags = in.byte();
    const std::uint32_t refuse_below = in.u32();
    const std::uint32_t cut = in.u32();
    constexpr linux_driver::judged_packets asked[] = {
        linux_driver::judged_packets::every, linux_driver::judged_packets::tagged,
        linux_driver::judged_packets::none, linux_driver::judged_packets::every};
    fuzz_judge judge(refuse_below, cut, asked[(flags >> 4) & 3]);
    fuzz_judge* const judging = (flags & 1) != 0 ? &judge : nullptr;
    const bool nanoseconds = (flags & 2) != 0;
    constexpr int cooked_types[] = {0, DLT_LINUX_SLL, DLT_LINUX_SLL2, 0};
    const int cooked = cooked_types[(flags >> 2) & 3];
    const bool directions = (flags & 64) != 0;
    const std::vector<unsigned char> built = build_block(in);

    // Exact allocations, so that the sanitizer sees one byte past either.
    auto* block = static_cast<unsigned char*>(std::malloc(built.size()));
    auto* sink_area = static_cast<unsigned char*>(std::malloc(capacity));
    DRIVERCAP_FUZZ_CHECK(block != nullptr && sink_area != nullptr);
    std::memcpy(block, built.data(), built.size());
    const std::size_t block_size = built.size();

    frame_walk model(block, block_size, cooked);
    block_cursor cursor = linux_driver::first_packet(block, block_size);
    DRIVERCAP_FUZZ_CHECK(cursor.packets_left == model.left);

    // Receives until the block is used up: each starts with an empty sink.
    bool done = false;
    for (int receive = 0; !done; ++receive) {
        // Every receive but the last takes a record or discards a packet, and
        // frames move forward.
        DRIVERCAP_FUZZ_CHECK(static_cast<std::size_t>(receive) <= block_size);
        record_sink sink{sink_area, capacity, 0};
        sink.format = {nanoseconds, cooked, directions};
        sink.whole_length = cut;
        done = linux_driver::copy_records(block, block_size, cursor, sink, judging);
        DRIVERCAP_FUZZ_CHECK(sink.used <= capacity && sink.used % capture_record_alignment == 0);
        // The model's copy of the same receive.
        std::size_t at = 0;
        std::uint64_t records = 0;
        std::uint64_t discarded = 0;
        bool stopped = false;
        bool long_cut = false;
        while (model.left > 0 && model.header_inside()) {
            const frame_view f = model.view();
            if (!model.packet_inside(f)) break;
            if (f.snaplen < f.wire && f.wire > cut) long_cut = true;
            std::size_t captured = f.snaplen + std::size_t{f.added()};
            if (record_span(aligned_record_header_length, captured) > capacity - at) {
                if (at != 0) {
                    stopped = true;  // waits for the next receive
                    break;
                }
                captured = capacity - aligned_record_header_length;
            }
            if (judging != nullptr && judge.judges(f.tagged())) {
                const std::uint32_t kept = judge.kept(static_cast<std::uint32_t>(captured));
                if (kept == 0) {
                    ++discarded;
                    if (!model.next()) model.left = 0;
                    continue;
                }
                captured = std::min<std::size_t>(captured, kept);
            }
            DRIVERCAP_FUZZ_CHECK(sink.used - at >= aligned_record_header_length);
            const record_header h = read_record_header(sink_area + at);
            DRIVERCAP_FUZZ_CHECK(h.header_length == aligned_record_header_length);
            DRIVERCAP_FUZZ_CHECK(sink_area[at + record_direction_at] ==
                                 (directions ? f.direction(block) : record_direction_unknown));
            for (std::size_t i = record_direction_at + 1; i < aligned_record_header_length; ++i)
                DRIVERCAP_FUZZ_CHECK(sink_area[at + i] == 0);
            DRIVERCAP_FUZZ_CHECK(h.seconds == f.seconds &&
                                 h.microseconds ==
                                     (nanoseconds ? f.nanoseconds : f.nanoseconds / 1000));
            DRIVERCAP_FUZZ_CHECK(h.captured == captured);
            const std::uint64_t wire = std::uint64_t{std::max(f.wire, f.snaplen)} + f.added();
            DRIVERCAP_FUZZ_CHECK(h.captured <= h.wire &&
                                 h.wire == std::min<std::uint64_t>(wire, UINT32_MAX));
            const std::size_t span = record_span(aligned_record_header_length, h.captured);
            DRIVERCAP_FUZZ_CHECK(span <= sink.used - at);
            const std::vector<unsigned char> expected = f.bytes(block);
            DRIVERCAP_FUZZ_CHECK(std::equal(expected.begin(), expected.begin() + h.captured,
                                            sink_area + at + aligned_record_header_length));
            for (std::size_t i = aligned_record_header_length + h.captured; i < span; ++i)
                DRIVERCAP_FUZZ_CHECK(sink_area[at + i] == 0);
            at += span;
            ++records;
            if (!model.next()) model.left = 0;
        }
        DRIVERCAP_FUZZ_CHECK(at == sink.used && records == sink.records &&
                             discarded == sink.discarded);
        DRIVERCAP_FUZZ_CHECK(done == !stopped);
        DRIVERCAP_FUZZ_CHECK(sink.long_cut == long_cut);
        if (stopped) DRIVERCAP_FUZZ_CHECK(cursor.packets_left == model.left);
    }
    // The block ended where the model's walk ends: no frame left inside it.
    DRIVERCAP_FUZZ_CHECK(cursor.packets_left == 0);
    DRIVERCAP_FUZZ_CHECK(model.left == 0 || !model.header_inside() ||
                         !model.packet_inside(model.view()));

    std::free(sink_area);
    std::free(block);

    // Receives that lend or visit (a raw socket's) give what the copies give.
    if (cooked == 0) {
        const linux_driver::record_format format{nanoseconds, 0, directions};
        const std::vector<seen_record> copied =
            take_all(built, capacity, format, cut, judging, taking::copy);
        DRIVERCAP_FUZZ_CHECK(take_all(built, capacity, format, cut, judging, taking::lend) ==
                             copied);
        // A visit hands records over whole, where the copy cuts one larger
        // than its buffer: the copies to match, and those that take what a
        // visit leaves, have room for the block.
        const std::size_t room =
            (built.size() + aligned_record_header_length + capture_record_alignment) &
            ~std::size_t{capture_record_alignment - 1};
        const taking visiting = (flags & 128) != 0 ? taking::visit_stopping : taking::visit;
        DRIVERCAP_FUZZ_CHECK(take_all(built, room, format, cut, judging, visiting) ==
                             take_all(built, room, format, cut, judging, taking::copy));
    }
    return 0;
}
