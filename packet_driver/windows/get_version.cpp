// The Windows family comes from the system's own version word.
#include <windows.h>

#include "packet_driver/packet_driver.h"

namespace drivercap {

std::uint32_t GetVersion() { return ::GetVersion(); }

}  // namespace drivercap
