// On Windows sockets and driver handles are system handles, never C run-time
// descriptors, so a closed standard stream cannot be taken by one; nothing to
// do.
#include "startup/standard_streams.h"

namespace drivercap {

bool open_standard_streams() { return true; }

}  // namespace drivercap
