// The thread's last system error around a driver call (internal to the
// backend): errno (system_error.cpp), or GetLastError on Windows
// (windows/system_error.cpp), where the driver library leaves its reason.
#pragma once

namespace drivercap {

/// Clears the last system error, so that a refusal that sets none reads 0.
void clear_system_error();
/// The last system error; 0 for none.
int last_system_error();
/// Sets the last system error back to `error`, kept across a clean-up.
void restore_system_error(int error);
/// Writes "`prefix`: the system's text for `error`" into `error_text`
/// (PCAP_ERRBUF_SIZE characters), or `prefix` alone when `error` is 0.
void write_system_error(char* error_text, const char* prefix, int error);

}  // namespace drivercap
