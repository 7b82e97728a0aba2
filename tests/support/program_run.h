// Runs a program as a child process, with its standard output and error
// kept, and watches it: until it waits in the kernel for packets, until it
// ends. Every test that starts a program (lookup, capture, wine) uses it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace drivercap::testing {

/// How a program ended.
struct program_result {
    bool ended = false;    ///< false: killed after its time ran out
    int exit_status = -1;  ///< when it exited
    int signal = 0;        ///< when a signal ended it
    std::string out;
    std::string err;
    std::chrono::milliseconds took{0};  ///< from wait_until_ended's call to the end
};

/// How the child starts, beyond its arguments.
struct launch {
    int closed_descriptor = -1;   ///< 0, 1 or 2: left closed in the child
    int standard_output = -1;     ///< a descriptor of the test's (a pipe) in place of the file
    bool ignore_sigpipe = false;  ///< SIGPIPE ignored, as a parent may leave it
    /// "NAME=value" entries added to (or replacing in) the test's
    /// environment; a bare "NAME" removes that variable.
    std::vector<std::string> environment;
    std::string working_folder;  ///< the child's current folder, when not empty
};

class program_run {
  public:
    /// Starts `argv` with standard input from /dev/null.
    explicit program_run(const std::vector<std::string>& argv, const launch& how = {});
    ~program_run();
    program_run(const program_run&) = delete;
    program_run& operator=(const program_run&) = delete;

    pid_t pid() const { return pid_; }
    /// True once the program is blocked in poll, which capture reaches only
    /// when its adapter, mode and filter are all set; false when it ended
    /// first or `limit` ran out.
    bool wait_until_polling(std::chrono::milliseconds limit);
    /// True once the program has ended (it is then reaped).
    bool has_ended();
    void send_signal(int signal);
    /// Waits up to `limit`, then kills it; the outcome and its output.
    program_result wait_until_ended(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string out_path_;
    std::string err_path_;
};

/// Runs `argv` to its end (at most `limit`).
program_result run_program(const std::vector<std::string>& argv,
                           std::chrono::milliseconds limit = std::chrono::seconds(20));
/// Runs `argv`, started as `how` says, to its end (at most `limit`).
program_result run_program(const std::vector<std::string>& argv, const launch& how,
                           std::chrono::milliseconds limit = std::chrono::seconds(20));

/// The lines of `text`, each without its '\n'; a last line without one is
/// kept as it is.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace drivercap::testing
