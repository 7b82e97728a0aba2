// The fake packet driver: every operation logs its call, honours scripted
// refusals and answers from the script. Adapters and packet descriptors are kept
// until reset() so that a call on a closed adapter or a freed packet descriptor is
// counted as misuse instead of touching freed memory.
#include "packet_driver/fake/fake_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

#include "packet_driver/capture_record.h"
#include "packet_driver/fake/event_object.h"
#include "packet_driver/fake/system_error.h"

namespace drivercap {

struct ADAPTER {
    std::string name;
    std::uint32_t filter = 0;
    capture_direction direction = capture_direction::both;
    bool open = true;
    fake::event_object event;  ///< the read event, while the adapter is open
};

namespace fake {
namespace {

struct packet_record {
    std::unique_ptr<PACKET> packet = std::make_unique<PACKET>();
    bool live = true;
};

struct queued_block {
    std::vector<std::uint8_t> bytes;
    std::int64_t reported;
};

struct state {
    std::uint32_t version = version_nt;
    bool names_wide = false;
    std::vector<std::uint8_t> name_bytes;
    std::u16string name_wide;
    std::array<int, op_count> refusals{};
    std::set<std::string> refused_names;
    net_type type{ndis_medium_802_3, 10000000};
    bpf_stat stats{0, 0};
    std::deque<queued_block> blocks;
    int receive_wait_ms = 0;
    int woken_receives = 0;
    bool lending = false;
    bool visiting = false;
    /// Records lent, the last one first; the ones before it ended their loan
    /// and were spoiled, but stay allocated (a stale reader reads garbage).
    std::deque<std::vector<unsigned char>> loans;
    std::vector<call> log;
    std::deque<std::unique_ptr<ADAPTER>> adapters;
    std::deque<packet_record> packets;
    int misuse = 0;
    std::vector<std::vector<std::uint8_t>> sent;
    int send_error = 0;
};

state& the() {
    static state s;
    return s;
}

call logged(op operation, const ADAPTER* adapter = nullptr, const PACKET* packet = nullptr,
            const void* pointer = nullptr, std::int64_t value = 0) {
    call c{};
    c.operation = operation;
    c.adapter = adapter;
    c.packet = packet;
    c.pointer = pointer;
    c.value = value;
    return c;
}

// Logs the call and tells whether a scripted refusal applies to it.
bool refused(call c) {
    state& s = the();
    int& left = s.refusals[static_cast<int>(c.operation)];
    s.log.push_back(std::move(c));
    if (left == 0) return false;
    if (left > 0) --left;
    return true;
}

bool adapter_usable(const ADAPTER* adapter) {
    state& s = the();
    const bool known = std::any_of(s.adapters.begin(), s.adapters.end(),
                                   [&](const auto& a) { return a.get() == adapter; });
    if (known && adapter->open) return true;
    ++s.misuse;
    return false;
}

packet_record* find_packet(const PACKET* packet) {
    for (auto& record : the().packets)
        if (record.packet.get() == packet) return &record;
    return nullptr;
}

bool packet_usable(const PACKET* packet) {
    const packet_record* record = find_packet(packet);
    if (record && record->live) return true;
    ++the().misuse;
    return false;
}

}  // namespace

const char* op_name(op operation) {
    static constexpr std::array<const char*, op_count> names{
        "PacketGetAdapterNames",   "PacketOpenAdapter",    "PacketSetHwFilter",
        "PacketGetNetType",        "PacketAllocatePacket", "PacketInitPacket",
        "PacketSetBuff",           "PacketSetReadTimeout", "PacketReceivePacket",
        "PacketGetStats",          "PacketSetBpf",         "PacketFreePacket",
        "PacketCloseAdapter",      "PacketSendPacket",     "set_capture_direction",
        "set_timestamp_precision", "set_link_type"};
    return names[static_cast<int>(operation)];
}

// The log keeps its room from reset to reset, so that a caller resetting
// often (a fuzzer, at every run) does not pay for its growth each time.
void reset() {
    std::vector<call> log = std::move(the().log);
    log.clear();
    the() = state{};
    the().log = std::move(log);
}

void reset_keeping_adapters() {
    std::deque<std::unique_ptr<ADAPTER>> adapters = std::move(the().adapters);
    std::deque<packet_record> packets = std::move(the().packets);
    reset();
    the().adapters = std::move(adapters);
    the().packets = std::move(packets);
}
void set_version(std::uint32_t version) { the().version = version; }

void set_adapter_names_bytes(const std::vector<std::uint8_t>& bytes) {
    the().names_wide = false;
    the().name_bytes = bytes;
}

void set_adapter_names_wide(const std::u16string& characters) {
    the().names_wide = true;
    the().name_wide = characters;
}

void refuse(op operation, int times) { the().refusals[static_cast<int>(operation)] = times; }
void refuse_name(const std::string& name) { the().refused_names.insert(name); }
void set_net_type(std::uint32_t medium, std::uint32_t speed) { the().type = {medium, speed}; }
void set_stats(std::uint32_t received, std::uint32_t dropped) { the().stats = {received, dropped}; }

void queue_block(const std::vector<std::uint8_t>& bytes, std::int64_t reported) {
    the().blocks.push_back(
        {bytes, reported < 0 ? static_cast<std::int64_t>(bytes.size()) : reported});
}

std::size_t queued_blocks() { return the().blocks.size(); }
void set_receive_wait(int timeout_ms) { the().receive_wait_ms = timeout_ms; }
bool set_lending(bool lending) {
    the().lending = lending;
    return true;
}
bool set_visiting(bool visiting) {
    the().visiting = visiting;
    return true;
}

// A loan ends: its bytes no longer hold records.
void end_loan() {
    state& s = the();
    if (!s.loans.empty()) std::fill(s.loans.front().begin(), s.loans.front().end(), spoiled_byte);
}

bool read_event_is_set(const ADAPTER* adapter) {
    return adapter && adapter->open && adapter->event.is_set();
}

int woken_receives() { return the().woken_receives; }
const std::vector<call>& calls() { return the().log; }

std::vector<call> calls_of(op operation) {
    std::vector<call> out;
    for (const call& c : the().log)
        if (c.operation == operation) out.push_back(c);
    return out;
}

int open_adapters() {
    const auto& a = the().adapters;
    return static_cast<int>(
        std::count_if(a.begin(), a.end(), [](const auto& x) { return x->open; }));
}

int live_packets() {
    const auto& p = the().packets;
    return static_cast<int>(
        std::count_if(p.begin(), p.end(), [](const auto& x) { return x.live; }));
}

std::uint32_t hw_filter(const ADAPTER* adapter) { return adapter ? adapter->filter : 0; }
capture_direction direction_of(const ADAPTER* adapter) {
    return adapter ? adapter->direction : capture_direction::both;
}
int misuse_count() { return the().misuse; }

std::vector<std::vector<std::uint8_t>> sent_frames() { return the().sent; }
void set_send_error(int error) { the().send_error = error; }

}  // namespace fake

using fake::call;
using fake::op;

std::uint32_t GetVersion() { return fake::the().version; }

driver_bool PacketGetAdapterNames(void* buffer, std::uint32_t* length) {
    // The list is written even when the call refuses: a driver that fails
    // part-way may leave one behind, and callers must not trust it.
    const bool refusing = fake::refused(
        fake::logged(op::get_adapter_names, nullptr, nullptr, buffer, length ? *length : 0));
    const fake::state& s = fake::the();
    const bool family_9x = is_9x_family(s.version);
    // The caller's buffer holds `*length` characters of the family's width.
    const std::size_t capacity = std::size_t{*length} * (family_9x ? 1 : 2);
    if (s.names_wide) {
        const std::size_t bytes = std::min(capacity, s.name_wide.size() * 2);
        std::memcpy(buffer, s.name_wide.data(), bytes);
    } else {
        // An empty vector's data() may be null, which memcpy must not be given.
        if (!s.name_bytes.empty())
            std::memcpy(buffer, s.name_bytes.data(), std::min(capacity, s.name_bytes.size()));
    }
    return refusing ? 0 : 1;
}

ADAPTER* PacketOpenAdapter(const char* name) {
    call c = fake::logged(op::open_adapter);
    c.name = name ? name : "";
    if (fake::refused(c) || !name || fake::the().refused_names.count(name)) return nullptr;
    auto adapter = std::make_unique<ADAPTER>();
    if (!adapter->event.open()) return nullptr;
    adapter->name = name;
    fake::the().adapters.push_back(std::move(adapter));
    return fake::the().adapters.back().get();
}

driver_bool PacketSetHwFilter(ADAPTER* adapter, std::uint32_t filter) {
    if (fake::refused(fake::logged(op::set_hw_filter, adapter, nullptr, nullptr, filter))) return 0;
    if (!fake::adapter_usable(adapter)) return 0;
    adapter->filter = filter;
    return 1;
}

// Every direction is honoured, and recorded for the tests.
driver_bool set_capture_direction(ADAPTER* adapter, capture_direction direction) {
    const auto value = static_cast<std::uint32_t>(direction);
    if (fake::refused(fake::logged(op::set_capture_direction, adapter, nullptr, nullptr, value)))
        return 0;
    if (!fake::adapter_usable(adapter)) return 0;
    if (direction != capture_direction::both && direction != capture_direction::in &&
        direction != capture_direction::out)
        return 0;
    adapter->direction = direction;
    return 1;
}

// Both precisions are honoured; the log records which.
driver_bool set_timestamp_precision(ADAPTER* adapter, timestamp_precision precision) {
    const auto value = static_cast<std::uint32_t>(precision);
    if (fake::refused(fake::logged(op::set_timestamp_precision, adapter, nullptr, nullptr, value)))
        return 0;
    if (!fake::adapter_usable(adapter)) return 0;
    return precision == timestamp_precision::micro || precision == timestamp_precision::nano ? 1
                                                                                             : 0;
}

// The cooked headers, on an adapter of the cooked medium alone.
driver_bool set_link_type(ADAPTER* adapter, int link_type) {
    if (fake::refused(fake::logged(op::set_link_type, adapter, nullptr, nullptr, link_type)))
        return 0;
    if (!fake::adapter_usable(adapter)) return 0;
    const bool cooked = fake::the().type.medium == medium_cooked_links;
    return cooked && (link_type == DLT_LINUX_SLL || link_type == DLT_LINUX_SLL2) ? 1 : 0;
}

driver_bool PacketGetNetType(ADAPTER* adapter, net_type* type) {
    if (fake::refused(fake::logged(op::get_net_type, adapter, nullptr, type))) return 0;
    if (!fake::adapter_usable(adapter)) return 0;
    *type = fake::the().type;
    return 1;
}

PACKET* PacketAllocatePacket() {
    if (fake::refused(fake::logged(op::allocate_packet))) return nullptr;
    auto& packets = fake::the().packets;
    packets.emplace_back();
    PACKET* packet = packets.back().packet.get();
    fake::the().log.back().packet = packet;
    return packet;
}

void PacketInitPacket(PACKET* packet, void* buffer, std::uint32_t length) {
    if (fake::refused(fake::logged(op::init_packet, nullptr, packet, buffer, length))) return;
    if (!fake::packet_usable(packet)) return;
    packet->buffer = buffer;
    packet->length = length;
}

driver_bool PacketSetBuff(ADAPTER* adapter, int size) {
    fake::end_loan();
    if (fake::refused(fake::logged(op::set_buff, adapter, nullptr, nullptr, size))) return 0;
    return fake::adapter_usable(adapter) ? 1 : 0;
}

driver_bool PacketSetReadTimeout(ADAPTER* adapter, int timeout_ms) {
    fake::end_loan();
    if (fake::refused(fake::logged(op::set_read_timeout, adapter, nullptr, nullptr, timeout_ms)))
        return 0;
    return fake::adapter_usable(adapter) ? 1 : 0;
}

driver_bool PacketReceivePacket(ADAPTER* adapter, PACKET* packet, driver_bool sync) {
    if (fake::refused(fake::logged(op::receive_packet, adapter, packet, nullptr, sync))) return 0;
    if (!fake::adapter_usable(adapter) || !fake::packet_usable(packet)) return 0;
    auto& blocks = fake::the().blocks;
    if (blocks.empty()) {
        const int wait_ms = fake::the().receive_wait_ms;
        if (sync != 0 && wait_ms > 0) adapter->event.wait(wait_ms);
        // A wake is taken back by the receive it ends.
        if (adapter->event.is_set()) ++fake::the().woken_receives;
        adapter->event.clear();
        packet->received_bytes = 0;
        return 1;
    }
    const fake::queued_block block = std::move(blocks.front());
    blocks.pop_front();
    if (!block.bytes.empty())
        std::memcpy(packet->buffer, block.bytes.data(),
                    std::min<std::size_t>(block.bytes.size(), packet->length));
    packet->received_bytes = static_cast<std::uint32_t>(block.reported);
    return 1;
}

// Lending, the fake moves what its receive copied into a loan of its own and
// spoils the buffer, so that a reader of the buffer reads garbage.
driver_bool receive_records(ADAPTER* adapter, PACKET* packet, driver_bool sync,
                            unsigned char** records) {
    fake::end_loan();
    if (!receive_records_by_copy(adapter, packet, sync, records)) return 0;
    if (!fake::the().lending || packet->received_bytes == 0) return 1;
    auto* buffer = static_cast<unsigned char*>(packet->buffer);
    const std::uint32_t length = std::min(packet->received_bytes, packet->length);
    auto& loans = fake::the().loans;
    loans.emplace_front(buffer, buffer + length);
    std::fill(buffer, buffer + packet->length, fake::spoiled_byte);
    packet->received_bytes = length;
    *records = loans.front().data();
    return 1;
}

namespace fake {
namespace {

// The length of the well-formed record at `at` with `left` bytes from it on
// to the block's end (its span, cut to the end), or 0 for a malformed one.
std::size_t well_formed(const unsigned char* at, std::size_t left) {
    if (left < capture_record_header_size) return 0;
    const record_header h = read_record_header(at);
    if (h.header_length < capture_record_header_size ||
        std::uint64_t{h.header_length} + h.captured > left)
        return 0;
    return std::min<std::size_t>(record_span(h.header_length, h.captured), left);
}

}  // namespace
}  // namespace fake

// Visiting, the fake receives as it copies, then visits the well-formed
// records of the block from its own memory, each spoiled once its visit
// returned; what the visits left (after a stop, or from a malformed record
// on) goes back to the front of the queue, for the next receive. A block
// that starts malformed, or holds nothing, is placed as receive_records
// places it.
driver_bool visit_records(ADAPTER* adapter, PACKET* packet, driver_bool sync, record_visitor visit,
                          void* context, std::uint32_t* visited, unsigned char** records) {
    if (!fake::the().visiting || visit == nullptr)
        return visit_records_by_receive(adapter, packet, sync, records, visited);
    if (visited == nullptr || records == nullptr) return 0;
    *visited = 0;
    fake::end_loan();
    if (!PacketReceivePacket(adapter, packet, sync)) return 0;
    auto* buffer = static_cast<unsigned char*>(packet->buffer);
    *records = buffer;
    const std::size_t length = std::min(packet->received_bytes, packet->length);
    if (fake::well_formed(buffer, length) == 0) return 1;
    std::vector<unsigned char> block(buffer, buffer + length);
    std::fill(buffer, buffer + packet->length, fake::spoiled_byte);
    std::size_t position = 0;
    bool go_on = true;
    while (go_on && position < length) {
        unsigned char* const record = block.data() + position;
        const std::size_t span = fake::well_formed(record, length - position);
        if (span == 0) break;
        const std::uint16_t own_length = read_record_header(record).header_length;
        alignas(4) unsigned char header[aligned_record_header_length] = {};
        std::memcpy(header, record, capture_record_header_size);
        if (own_length > record_direction_at)
            header[record_direction_at] = record[record_direction_at];
        const std::uint16_t header_length = aligned_record_header_length;
        std::memcpy(header + record_header_length_at, &header_length, sizeof header_length);
        go_on = visit(context, header, record + own_length);
        std::fill(record, record + span, fake::spoiled_byte);
        position += span;
        ++*visited;
    }
    if (position < length) {
        fake::the().blocks.push_front(
            {{block.begin() + static_cast<std::ptrdiff_t>(position), block.end()},
             static_cast<std::int64_t>(length - position)});
    }
    packet->received_bytes = 0;
    return 1;
}

driver_bool PacketGetStats(ADAPTER* adapter, bpf_stat* stats) {
    if (fake::refused(fake::logged(op::get_stats, adapter, nullptr, stats))) return 0;
    if (!fake::adapter_usable(adapter)) return 0;
    *stats = fake::the().stats;
    return 1;
}

driver_bool PacketSetBpf(ADAPTER* adapter, const ::bpf_program* program) {
    if (fake::refused(
            fake::logged(op::set_bpf, adapter, nullptr, program, program ? program->bf_len : 0)))
        return 0;
    return fake::adapter_usable(adapter) ? 1 : 0;
}

void PacketFreePacket(PACKET* packet) {
    if (fake::refused(fake::logged(op::free_packet, nullptr, packet))) return;
    if (!packet) return;
    if (fake::packet_usable(packet)) fake::find_packet(packet)->live = false;
}

void PacketCloseAdapter(ADAPTER* adapter) {
    fake::end_loan();
    if (fake::refused(fake::logged(op::close_adapter, adapter))) return;
    if (!fake::adapter_usable(adapter)) return;
    adapter->open = false;
    adapter->event.close();
}

// Neither is logged nor refuses: the log is the test thread's, and these may
// run on another thread or in a signal handler. They touch the adapter alone.
read_event PacketGetReadEvent(ADAPTER* adapter) {
    if (!adapter || !adapter->open) return no_read_event;
    return adapter->event.value();
}

driver_bool wake_receive(ADAPTER* adapter) {
    if (!adapter || !adapter->open) return 0;
    return adapter->event.set() ? 1 : 0;
}

driver_bool PacketSendPacket(ADAPTER* adapter, PACKET* packet, driver_bool sync) {
    const bool refusing = fake::refused(
        fake::logged(op::send_packet, adapter, packet, packet ? packet->buffer : nullptr, sync));
    if (refusing || !fake::adapter_usable(adapter) || !fake::packet_usable(packet)) {
        fake::set_system_error(fake::the().send_error);
        return 0;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(packet->buffer);
    fake::the().sent.emplace_back(bytes, bytes + (bytes ? packet->length : 0));
    return 1;
}

}  // namespace drivercap
