// A PACKET.DLL that must never be loaded from where it is planted (the
// current folder, the program's folder, PATH). It names one adapter,
// "planted", in the encoding of the system's family, so a program that
// loaded it would show it at once. It has neither PacketGetReadEvent nor
// PacketSendPacket, which capture does without. Built without
// PacketCloseAdapter (DRIVERCAP_PLANTED_INCOMPLETE) it is a library that
// lacks an operation capture needs.
#include <windows.h>

#include <cstring>

#include "packet_driver/windows/packet_dll.h"

namespace {

drivercap::PACKET planted_packet;
int planted_adapter;

drivercap::ADAPTER* adapter() { return reinterpret_cast<drivercap::ADAPTER*>(&planted_adapter); }

}  // namespace

extern "C" {

drivercap::driver_bool PacketGetAdapterNames(void* buffer, std::uint32_t* length) {
    const DWORD version = ::GetVersion();
    const bool family_9x = (version & 0x80000000u) && (version & 0xFFu) > 3;
    if (family_9x) {
        static constexpr char names[] = "planted\0";
        if (*length >= sizeof names) std::memcpy(buffer, names, sizeof names);
    } else {
        static constexpr char16_t names[] = u"planted\0";
        if (*length >= sizeof names / 2) std::memcpy(buffer, names, sizeof names);
    }
    return 1;
}

drivercap::ADAPTER* PacketOpenAdapter(const char*) { return adapter(); }
drivercap::driver_bool PacketSetHwFilter(drivercap::ADAPTER*, std::uint32_t) { return 1; }
drivercap::driver_bool PacketGetNetType(drivercap::ADAPTER*, drivercap::net_type* type) {
    *type = {drivercap::ndis_medium_802_3, 10000000};
    return 1;
}
drivercap::PACKET* PacketAllocatePacket() { return &planted_packet; }
void PacketInitPacket(drivercap::PACKET* packet, void* buffer, std::uint32_t length) {
    packet->buffer = buffer;
    packet->length = length;
}
drivercap::driver_bool PacketSetBuff(drivercap::ADAPTER*, int) { return 1; }
drivercap::driver_bool PacketSetReadTimeout(drivercap::ADAPTER*, int) { return 1; }
drivercap::driver_bool PacketReceivePacket(drivercap::ADAPTER*, drivercap::PACKET* packet,
                                           drivercap::driver_bool) {
    packet->received_bytes = 0;
    return 1;
}
drivercap::driver_bool PacketGetStats(drivercap::ADAPTER*, drivercap::bpf_stat* stats) {
    *stats = {7, 7};
    return 1;
}
drivercap::driver_bool PacketSetBpf(drivercap::ADAPTER*, const ::bpf_program*) { return 1; }
void PacketFreePacket(drivercap::PACKET*) {}
#if !defined(DRIVERCAP_PLANTED_INCOMPLETE)
void PacketCloseAdapter(drivercap::ADAPTER*) {}
#endif
}  // extern "C"
