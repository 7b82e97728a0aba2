// The Linux driver's visit of a ring block (visit_block) per packet, beside
// the bare walk a TPACKET_V3 reader does at the least over the same block:
// each frame's header read, a libpcap-shaped header built on the stack, the
// handler called through a pointer. The block is laid out as the kernel lays
// it out and stays in the cache, so the figures are the walks' own
// instructions, without the cache misses a ring the kernel just wrote costs
// both of them alike.
#include <benchmark/benchmark.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/micro/counting_handler.h"
#include "packet_driver/capture_record.h"
#include "packet_driver/linux/block_copy.h"

namespace drivercap {
namespace {

constexpr std::size_t block_size = 256 * 1024;
// Where the kernel puts an Ethernet packet in a TPACKET_V3 frame: its network
// header 16-aligned after the frame header and the sockaddr_ll.
constexpr std::uint16_t mac_offset =
    TPACKET_ALIGN(TPACKET_ALIGN(sizeof(tpacket3_hdr)) + sizeof(sockaddr_ll) + 14) - 14;

// A block the kernel handed over, full of frames of `packet_bytes` each.
std::vector<unsigned char> kernel_block(std::uint32_t packet_bytes) {
    std::vector<unsigned char> block(block_size, 0);
    const std::uint32_t first = TPACKET_ALIGN(sizeof(tpacket_block_desc));
    const std::uint32_t frame = TPACKET_ALIGN(mac_offset + packet_bytes);
    const std::uint32_t count = static_cast<std::uint32_t>((block_size - first) / frame);
    tpacket_block_desc desc{};
    desc.version = TPACKET_V3;
    desc.hdr.bh1.block_status = TP_STATUS_USER;
    desc.hdr.bh1.num_pkts = count;
    desc.hdr.bh1.offset_to_first_pkt = first;
    desc.hdr.bh1.blk_len = first + count * frame;
    std::memcpy(block.data(), &desc, sizeof desc);
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char* at = block.data() + first + std::size_t{i} * frame;
        tpacket3_hdr header{};
        header.tp_next_offset = i + 1 < count ? frame : 0;
        header.tp_sec = 1700000000 + i;
        header.tp_nsec = 123456789;
        header.tp_snaplen = packet_bytes;
        header.tp_len = packet_bytes;
        header.tp_status = TP_STATUS_USER;
        header.tp_mac = mac_offset;
        header.tp_net = mac_offset + 14;
        std::memcpy(at, &header, sizeof header);
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_pkttype = PACKET_HOST;
        std::memcpy(at + TPACKET_ALIGN(sizeof(tpacket3_hdr)), &link, sizeof link);
        std::memset(at + mac_offset, 0x5A, packet_bytes);
    }
    return block;
}

struct handler_call {
    pcap_handler handler;
    unsigned char* user;
};

// The read loop's share of a visit at the least: the record's header as the
// handler's, the handler through a pointer.
bool hand_to_handler(void* context, unsigned char* header, const unsigned char* packet) {
    const auto* call = static_cast<const handler_call*>(context);
    call->handler(call->user, reinterpret_cast<const pcap_pkthdr*>(header), packet);
    return true;
}

void BM_visit_block(benchmark::State& state) {
    const std::vector<unsigned char> block =
        kernel_block(static_cast<std::uint32_t>(state.range(0)));
    bench::tally t;
    const pcap_handler handler = bench::opaque_count_record();
    handler_call call{handler, reinterpret_cast<unsigned char*>(&t)};
    linux_driver::record_sink sink;
    sink.format.directions = true;  // as on an Ethernet interface
    for (auto _ : state) {
        linux_driver::block_cursor cursor = linux_driver::first_packet(block.data(), block.size());
        std::uint64_t taken = 0;
        benchmark::DoNotOptimize(linux_driver::visit_block(block.data(), block.size(), cursor,
                                                           taken, sink, hand_to_handler, &call,
                                                           nullptr, nullptr));
    }
    bench::report_per_record(state, t);
}

// The floor: each frame's header read once, a header built on the stack, the
// handler through a pointer; no bounds checks, no direction, no judge.
void BM_bare_frame_walk(benchmark::State& state) {
    const std::vector<unsigned char> block =
        kernel_block(static_cast<std::uint32_t>(state.range(0)));
    bench::tally t;
    const pcap_handler handler = bench::opaque_count_record();
    for (auto _ : state) {
        tpacket_block_desc desc;
        std::memcpy(&desc, block.data(), sizeof desc);
        const unsigned char* frame = block.data() + desc.hdr.bh1.offset_to_first_pkt;
        for (std::uint32_t left = desc.hdr.bh1.num_pkts; left > 0; --left) {
            tpacket3_hdr header;
            std::memcpy(&header, frame, sizeof header);
            const pcap_pkthdr record{
                {header.tp_sec, header.tp_nsec / 1000}, header.tp_snaplen, header.tp_len};
            handler(reinterpret_cast<unsigned char*>(&t), &record, frame + header.tp_mac);
            frame += header.tp_next_offset;
        }
        benchmark::ClobberMemory();
    }
    bench::report_per_record(state, t);
}

BENCHMARK(BM_bare_frame_walk)->Arg(64)->Arg(1400);
BENCHMARK(BM_visit_block)->Arg(64)->Arg(1400);

}  // namespace
}  // namespace drivercap
