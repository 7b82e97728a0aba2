// Packet descriptors: the caller's buffer tied to a record the driver makes.
#include <new>

#include "packet_driver/packet_driver.h"

namespace drivercap {

PACKET* PacketAllocatePacket() { return new (std::nothrow) PACKET{}; }

void PacketInitPacket(PACKET* packet, void* buffer, std::uint32_t length) {
    if (packet == nullptr) return;
    packet->buffer = buffer;
    packet->length = length;
    packet->received_bytes = 0;
}

void PacketFreePacket(PACKET* packet) { delete packet; }

}  // namespace drivercap
