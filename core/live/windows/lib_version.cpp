// pcap_lib_version where there is no libpcap (Windows): our name and version
// alone, as there is no libpcap text to add.
#include "core/live/core_live.h"

namespace drivercap {

const char* pcap_lib_version() { return "drivercap version " DRIVERCAP_VERSION; }

}  // namespace drivercap
