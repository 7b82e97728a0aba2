// The names of link types from libpcap's own table.
#include "apps/capture/link_type_names.h"
#include "core/core.h"

namespace drivercap::capture_app {

const char* link_type_name(int type) { return pcap_datalink_val_to_name(type); }

const char* link_type_description(int type) { return pcap_datalink_val_to_description(type); }

int link_type_of_name(const char* name) { return pcap_datalink_name_to_val(name); }

}  // namespace drivercap::capture_app
