// Placeholder: the interface list is written next.
#include "packet_driver/packet_driver.h"

namespace drivercap {

driver_bool PacketGetAdapterNames(void*, std::uint32_t*) { return 0; }

}  // namespace drivercap
