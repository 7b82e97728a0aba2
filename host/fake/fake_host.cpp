#include "host/fake/fake_host.h"

#include <algorithm>
#include <cstring>

#include "host/host_names.h"

namespace drivercap {
namespace fake_host {
namespace {

script current;
std::string last_name;

}  // namespace

void set(const script& s) {
    current = s;
    last_name.clear();
}

const std::string& resolved_name() { return last_name; }

}  // namespace fake_host

int host_name(char* area, std::size_t size) {
    const auto& s = fake_host::current;
    if (s.fill_area)
        std::memset(area, s.name.empty() ? 'h' : s.name[0], size);
    else
        std::memcpy(area, s.name.c_str(), std::min(size, s.name.size() + 1));
    return s.name_result;
}

bool host_first_ipv4(const char* name, unsigned char (&octets)[4]) {
    fake_host::last_name = name;  // reads up to the terminator: ASan sees a missing one
    if (!fake_host::current.address) return false;
    std::copy(fake_host::current.address->begin(), fake_host::current.address->end(), octets);
    return true;
}

}  // namespace drivercap
