// Runs the Windows build's programs under wine for the wine tests: the
// shared prefix (made by wine_test.sh), the Windows family, the PACKET.DLL
// of the system directory, and a work folder per case whose bin/ (the
// program's folder), cwd/ (the current folder) and path/ (a folder on PATH)
// may each hold a planted PACKET.DLL.
#pragma once

#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace drivercap::testing::wine {

/// The value of a variable that the test's CMakeLists sets; a failure when
/// it is missing.
std::string setting(const char* name);

/// True when the shared prefix exists (else a failure says who makes it).
bool have_prefix();

/// Runs wine_test.sh with `args`; true when it succeeded (else a failure
/// with its output).
bool script(const std::vector<std::string>& args);

/// Sets wine's Windows version: "win98" or "win10".
bool set_family(const std::string& family);

/// What the system directory holds: "none", "fake", "planted" or "incomplete".
bool install_library(const std::string& kind);

/// A fresh work folder for one case, `planted` with a PACKET.DLL that
/// answers "planted" in bin/, cwd/ and path/.
class work_folder {
  public:
    work_folder(const std::string& name, bool planted = false);
    const std::string& path() const { return path_; }
    /// Writes `text` into a file of the folder; its Windows path.
    std::string write(const std::string& name, const std::string& text) const;

  private:
    std::string path_;
};

/// The Windows path of a file of this machine.
std::string windows_path(const std::string& path);

/// How a program is run beyond its arguments.
struct run_options {
    std::vector<std::string> environment;  ///< added entries, as launch's
    std::vector<std::string> prefix;       ///< a command that runs wine (a namespace)
};

/// Copies `program` into the work folder's bin/ and runs it under wine from
/// cwd/, with path/ on PATH; DRIVERCAP_FAKE_SCRIPT is unset unless given.
program_result run(const work_folder& work, const std::string& program,
                   const std::vector<std::string>& args = {}, const run_options& options = {});

/// Runs a gtest program of the Windows build; a failure with its output
/// unless it passed.
void expect_gtest_passes(const work_folder& work, const std::string& program,
                         const std::vector<std::string>& args = {},
                         const std::vector<std::string>& environment = {});

/// The lines of the C run-time's output, without their CR LF.
std::vector<std::string> output_lines(const std::string& text);

/// A command prefix that runs wine in new UTS, network and mount namespaces
/// with only `address` ("10.0.0.5/8", or "none") on a veth pair, the host
/// name `host` and /etc/hosts holding localhost and `hosts_line` (or none),
/// so that the host's own name and address are known. wine resolves its own
/// host name to the addresses of the interfaces and, when there is none but
/// loopback, through the C library's resolver. Needs root.
std::vector<std::string> isolated(const work_folder& work, const std::string& address,
                                  const std::string& host, const std::string& hosts_line);

}  // namespace drivercap::testing::wine
