// The lookup tool linked with the fake driver, for end-to-end tests: the
// fake is scripted from DRIVERCAP_FAKE_SCRIPT before the report runs.
#include <cstdio>
#include <string>

#include "packet_driver/fake/script.h"
#include "tool/lookup_report.h"

int main() {
    std::string error;
    if (!drivercap::fake::load_script_from_env(error)) {
        // Only a broken test script gets here; the tests see it on stderr.
        std::fprintf(stderr, "lookup_fake: %s\n", error.c_str());
        return 2;
    }
    drivercap::report_lookups();
    return 0;
}
