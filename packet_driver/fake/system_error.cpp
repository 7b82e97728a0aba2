// The fake's refusals leave their error where a POSIX caller reads it.
#include "packet_driver/fake/system_error.h"

#include <cerrno>

namespace drivercap::fake {

void set_system_error(int error) { errno = error; }

}  // namespace drivercap::fake
