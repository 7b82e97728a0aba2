// A scripted host layer for the network lookup's tests: it stands in for the
// C library where the real one cannot be made to fail (a name that fills the
// area, a failing gethostname, a host entry without an address). A test links
// drivercap::host_fake in place of the real host layer.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace drivercap::fake_host {

struct script {
    int name_result = 0;            ///< what host_name returns
    std::string name = "testhost";  ///< what host_name writes
    bool fill_area = false;         ///< write `name`'s first character over the whole area, no zero
    std::optional<std::array<unsigned char, 4>> address = std::array<unsigned char, 4>{10, 0, 0, 5};
};

/// Sets what the next lookups see; also forgets the last resolved name.
void set(const script& s);

/// The name that the last host_first_ipv4 call was given.
const std::string& resolved_name();

}  // namespace drivercap::fake_host
