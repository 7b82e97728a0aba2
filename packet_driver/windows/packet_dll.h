// The C interface of PACKET.DLL as this system calls it: the driver
// operations with C linkage and the argument types of the driver seam
// (one-byte booleans, and the seam's PACKET, net_type and bpf_stat records).
// The Windows loader takes them from the DLL by name; a PACKET.DLL built from
// this tree (the fake driver's) defines them against these declarations, so
// the two sides cannot disagree on a type.
#pragma once

#include "packet_driver/packet_driver.h"

#if defined(DRIVERCAP_PACKET_DLL_EXPORTS)
#define DRIVERCAP_PACKET_DLL_API __declspec(dllexport)
#else
#define DRIVERCAP_PACKET_DLL_API
#endif

extern "C" {

DRIVERCAP_PACKET_DLL_API drivercap::driver_bool PacketGetAdapterNames(void* buffer,
                                                                      std::uint32_t* length);
DRIVERCAP_PACKET_DLL_API drivercap::ADAPTER* PacketOpenAdapter(const char* name);
DRIVERCAP_PACKET_DLL_API drivercap::driver_bool PacketSetHwFilter(drivercap::ADAPTER* adapter,
                                                                  std::uint32_t filter);
DRIVERCAP_PACKET_DLL_API drivercap::driver_bool PacketGetNetType(drivercap::ADAPTER* adapter,
                                                                 drivercap::net_type* type);
DRIVERCAP_PACKET_DLL_API drivercap::PACKET* PacketAllocatePacket();
DRIVERCAP_PACKET_DLL_API void PacketInitPacket(drivercap::PACKET* packet, void* buffer,
                                               std::uint32_t length);
DRIVERCAP_PACKET_DLL_API drivercap::driver_bool PacketSetBuff(drivercap::ADAPTER* adapter,
                                                              int size);
DRIVERCAP_PACKET_DLL_API drivercap::driver_bool PacketSetReadTimeout(drivercap::ADAPTER* adapter,
                                                                     int timeout_ms);
DRIVERCAP_PACKET_DLL_API drivercap::driver_bool PacketReceivePacket(drivercap::ADAPTER* adapter,
                                                                    drivercap::PACKET* packet,
                                                                    drivercap::driver_bool sync);
DRIVERCAP_PACKET_DLL_API drivercap::driver_bool PacketGetStats(drivercap::ADAPTER* adapter,
                                                               drivercap::bpf_stat* stats);
DRIVERCAP_PACKET_DLL_API drivercap::driver_bool PacketSetBpf(drivercap::ADAPTER* adapter,
                                                             const ::bpf_program* program);
DRIVERCAP_PACKET_DLL_API void PacketFreePacket(drivercap::PACKET* packet);
DRIVERCAP_PACKET_DLL_API void PacketCloseAdapter(drivercap::ADAPTER* adapter);
/// The adapter's read event, an event object (a HANDLE): set while data is
/// ready, and by anyone who calls SetEvent on it, which ends a waiting
/// PacketReceivePacket.
DRIVERCAP_PACKET_DLL_API void* PacketGetReadEvent(drivercap::ADAPTER* adapter);

DRIVERCAP_PACKET_DLL_API drivercap::driver_bool PacketSendPacket(drivercap::ADAPTER* adapter,
                                                                 drivercap::PACKET* packet,
                                                                 drivercap::driver_bool sync);

}  // extern "C"
