// pcap_get_selectable_fd and pcap_fileno on Windows: an adapter's read event
// is an event object there, which no descriptor stands for, so every handle
// gives -1 (there are no capture files in this build).
#include "core/live/core_live.h"

namespace drivercap {

int pcap_get_selectable_fd(pcap_t*) { return PCAP_ERROR; }

int pcap_fileno(pcap_t*) { return PCAP_ERROR; }

}  // namespace drivercap
