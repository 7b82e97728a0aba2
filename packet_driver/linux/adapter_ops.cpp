// Placeholder: until the AF_PACKET driver lands, every operation refuses.
#include "packet_driver/packet_driver.h"

namespace drivercap {

ADAPTER* PacketOpenAdapter(const char*) { return nullptr; }
driver_bool PacketSetHwFilter(ADAPTER*, std::uint32_t) { return 0; }
driver_bool PacketGetNetType(ADAPTER*, net_type*) { return 0; }
PACKET* PacketAllocatePacket() { return nullptr; }
void PacketInitPacket(PACKET*, void*, std::uint32_t) {}
driver_bool PacketSetBuff(ADAPTER*, int) { return 0; }
driver_bool PacketSetReadTimeout(ADAPTER*, int) { return 0; }
driver_bool PacketReceivePacket(ADAPTER*, PACKET*, driver_bool) { return 0; }
driver_bool PacketGetStats(ADAPTER*, bpf_stat*) { return 0; }
driver_bool PacketSetBpf(ADAPTER*, const ::bpf_program*) { return 0; }
void PacketFreePacket(PACKET*) {}
void PacketCloseAdapter(ADAPTER*) {}

}  // namespace drivercap
