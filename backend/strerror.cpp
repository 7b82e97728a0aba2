// The C library's error text, through libpcap. A platform whose libpcap lacks
// pcap_strerror links its own version of this file.
#include "backend/live_capture.h"

namespace drivercap {

const char* pcap_strerror(int error) { return ::pcap_strerror(error); }

}  // namespace drivercap
