// The fake's refusals leave their error where a Windows caller reads it.
#include "packet_driver/fake/system_error.h"

#include <windows.h>

namespace drivercap::fake {

void set_system_error(int error) { ::SetLastError(static_cast<DWORD>(error)); }

}  // namespace drivercap::fake
