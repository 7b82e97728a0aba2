// The Windows host layer knows nothing of the interfaces beyond the driver's
// names: no flags, no addresses.
#include "host/host_interfaces.h"

namespace drivercap {

int host_list_interfaces(host_interface** interfaces, char* /*error_text*/) {
    *interfaces = nullptr;
    return 0;
}

}  // namespace drivercap
