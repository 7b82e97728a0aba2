// lookup: prints the default capture device and this host's network number
// and netmask. Arguments are ignored; the exit status is always 0.
#include "tool/lookup_report.h"

int main() {
    drivercap::report_lookups();
    return 0;
}
