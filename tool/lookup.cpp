// lookup: prints the default capture device and this host's network number
// and netmask. Arguments are ignored; the exit status is always 0.
#include "tool/lookup_report.h"
#include "startup/standard_streams.h"

int main() {
    // Without its streams the report has nowhere safe to go.
    if (!drivercap::open_standard_streams()) return 0;
    drivercap::report_lookups();
    return 0;
}
