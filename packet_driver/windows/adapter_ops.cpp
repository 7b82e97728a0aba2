// The driver seam over PACKET.DLL. Without the library every operation
// refuses: null, 0, or nothing done.
#include <windows.h>

#include "packet_driver/windows/packet_library.h"

namespace drivercap {

driver_bool PacketGetAdapterNames(void* buffer, std::uint32_t* length) {
    const packet_library* library = packet_library_get();
    return library ? library->get_adapter_names(buffer, length) : 0;
}

ADAPTER* PacketOpenAdapter(const char* name) {
    const packet_library* library = packet_library_get();
    return library ? library->open_adapter(name) : nullptr;
}

driver_bool PacketSetHwFilter(ADAPTER* adapter, std::uint32_t filter) {
    const packet_library* library = packet_library_get();
    return library ? library->set_hw_filter(adapter, filter) : 0;
}

driver_bool PacketGetNetType(ADAPTER* adapter, net_type* type) {
    const packet_library* library = packet_library_get();
    return library ? library->get_net_type(adapter, type) : 0;
}

PACKET* PacketAllocatePacket() {
    const packet_library* library = packet_library_get();
    return library ? library->allocate_packet() : nullptr;
}

void PacketInitPacket(PACKET* packet, void* buffer, std::uint32_t length) {
    if (const packet_library* library = packet_library_get())
        library->init_packet(packet, buffer, length);
}

driver_bool PacketSetBuff(ADAPTER* adapter, int size) {
    const packet_library* library = packet_library_get();
    return library ? library->set_buff(adapter, size) : 0;
}

driver_bool PacketSetReadTimeout(ADAPTER* adapter, int timeout_ms) {
    const packet_library* library = packet_library_get();
    return library ? library->set_read_timeout(adapter, timeout_ms) : 0;
}

driver_bool PacketReceivePacket(ADAPTER* adapter, PACKET* packet, driver_bool sync) {
    const packet_library* library = packet_library_get();
    return library ? library->receive_packet(adapter, packet, sync) : 0;
}

driver_bool PacketGetStats(ADAPTER* adapter, bpf_stat* stats) {
    const packet_library* library = packet_library_get();
    return library ? library->get_stats(adapter, stats) : 0;
}

driver_bool PacketSetBpf(ADAPTER* adapter, const ::bpf_program* program) {
    const packet_library* library = packet_library_get();
    return library ? library->set_bpf(adapter, program) : 0;
}

void PacketFreePacket(PACKET* packet) {
    if (const packet_library* library = packet_library_get()) library->free_packet(packet);
}

void PacketCloseAdapter(ADAPTER* adapter) {
    if (const packet_library* library = packet_library_get()) library->close_adapter(adapter);
}

// The library sets the thread's last error when it refuses; without the
// library there is none to set, and a library that cannot send refuses as
// not supported.
driver_bool PacketSendPacket(ADAPTER* adapter, PACKET* packet, driver_bool sync) {
    const packet_library* library = packet_library_get();
    if (!library) return 0;
    if (!library->send_packet) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return library->send_packet(adapter, packet, sync);
}

// The library has no direction of its own and delivers what its receive mode
// lets through: both directions, which is all it can honour.
driver_bool set_capture_direction(ADAPTER* adapter, capture_direction direction) {
    const bool both = direction == capture_direction::both;
    return packet_library_get() && adapter != nullptr && both ? 1 : 0;
}

// The library's records carry microseconds, which is all it can honour.
driver_bool set_timestamp_precision(ADAPTER* adapter, timestamp_precision precision) {
    const bool micro = precision == timestamp_precision::micro;
    return packet_library_get() && adapter != nullptr && micro ? 1 : 0;
}

// The library's adapters deliver their frames as they are: none offers a
// choice of link header.
driver_bool set_link_type(ADAPTER*, int) { return 0; }

// The library's receive copies: it lends nothing.
driver_bool receive_records(ADAPTER* adapter, PACKET* packet, driver_bool sync,
                            unsigned char** records) {
    return receive_records_by_copy(adapter, packet, sync, records);
}

// Nor does it visit.
driver_bool visit_records(ADAPTER* adapter, PACKET* packet, driver_bool sync, record_visitor, void*,
                          std::uint32_t* visited, unsigned char** records) {
    return visit_records_by_receive(adapter, packet, sync, records, visited);
}

}  // namespace drivercap
