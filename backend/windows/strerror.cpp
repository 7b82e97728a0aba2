// The C library's error text. The Windows build has no libpcap to ask, so
// the C run-time's own strerror gives it.
#include <cstring>

#include "backend/live_capture.h"

namespace drivercap {

const char* pcap_strerror(int error) { return std::strerror(error); }

}  // namespace drivercap
