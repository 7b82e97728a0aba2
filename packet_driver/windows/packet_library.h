// PACKET.DLL, loaded once from the Windows system directory.
#pragma once

#include "packet_driver/windows/packet_dll.h"

namespace drivercap {

/// The operations taken from PACKET.DLL, and its read-event query.
struct packet_library {
    decltype(&::PacketGetAdapterNames) get_adapter_names;
    decltype(&::PacketOpenAdapter) open_adapter;
    decltype(&::PacketSetHwFilter) set_hw_filter;
    decltype(&::PacketGetNetType) get_net_type;
    decltype(&::PacketAllocatePacket) allocate_packet;
    decltype(&::PacketInitPacket) init_packet;
    decltype(&::PacketSetBuff) set_buff;
    decltype(&::PacketSetReadTimeout) set_read_timeout;
    decltype(&::PacketReceivePacket) receive_packet;
    decltype(&::PacketGetStats) get_stats;
    decltype(&::PacketSetBpf) set_bpf;
    decltype(&::PacketFreePacket) free_packet;
    decltype(&::PacketCloseAdapter) close_adapter;

    /// Null when the library lacks it: it then captures as before, and only
    /// sending refuses.
    decltype(&::PacketSendPacket) send_packet;
    /// Null when the library lacks it: it then captures as before, but its
    /// receives cannot be woken.
    decltype(&::PacketGetReadEvent) get_read_event;
};

/// The library, loaded on the first call by its full path in the system
/// directory and never from anywhere else. Null, for the life of the
/// process, when it is not there or lacks one of the operations of capture.
const packet_library* packet_library_get();

}  // namespace drivercap
