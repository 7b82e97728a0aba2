// The read event over PACKET.DLL: the library's own PacketGetReadEvent, and
// our wake, which sets that event (SetEvent) so that a PacketReceivePacket
// waiting on it returns at once.
#include <windows.h>

#include "packet_driver/windows/packet_library.h"

namespace drivercap {

read_event PacketGetReadEvent(ADAPTER* adapter) {
    const packet_library* library = packet_library_get();
    if (!library || !library->get_read_event || !adapter) return no_read_event;
    void* event = library->get_read_event(adapter);
    return event ? reinterpret_cast<read_event>(event) : no_read_event;
}

// No lock and no allocation: the library was loaded by the open that made
// the adapter, and SetEvent is one system call.
driver_bool wake_receive(ADAPTER* adapter) {
    const read_event event = PacketGetReadEvent(adapter);
    if (event == no_read_event) return 0;
    return ::SetEvent(reinterpret_cast<HANDLE>(event)) ? 1 : 0;
}

}  // namespace drivercap
