// Runs a program as a child process and collects what it writes.
#pragma once

#include <string>
#include <vector>

namespace drivercap::testing_support {

struct program_run {
    std::string out;  ///< standard output
    std::string err;  ///< standard error
    int status = -1;  ///< exit status, or -1 when it did not exit normally
};

/// Runs `argv` (argv[0] is the program's path) with `env` added to this
/// process's environment ("NAME=value" entries).
program_run run_program(const std::vector<std::string>& argv,
                        const std::vector<std::string>& env = {});

/// The lines of a text, each without its '\n'; a last line without one is
/// returned as it is.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace drivercap::testing_support
