// The lookup report: the default capture device and this host's network
// number and netmask, one line each on standard output.
#pragma once

namespace drivercap {

/// Makes each lookup once and prints its line; always exactly two lines.
void report_lookups();

}  // namespace drivercap
