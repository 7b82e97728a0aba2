// Linux reports the NT family, so discovery asks for the wide name list.
#include "packet_driver/packet_driver.h"

namespace drivercap {

std::uint32_t GetVersion() { return 0x0000000Au; }

}  // namespace drivercap
