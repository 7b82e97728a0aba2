// The platform's last system error, as the fake's refusals leave it (internal
// to the fake): errno (system_error.cpp), or GetLastError on Windows
// (windows/system_error.cpp).
#pragma once

namespace drivercap::fake {

void set_system_error(int error);

}  // namespace drivercap::fake
