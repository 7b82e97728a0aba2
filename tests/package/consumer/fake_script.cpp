// Test builds link the fake driver: it answers as the script named by
// DRIVERCAP_FAKE_SCRIPT says, loaded before main runs.
#include <cstdio>
#include <string>

#include "packet_driver/fake/script.h"

namespace {

const bool scripted = [] {
    std::string error;
    if (drivercap::fake::load_script_from_env(error)) return true;
    std::fprintf(stderr, "fake driver script: %s\n", error.c_str());
    return false;
}();

}  // namespace
