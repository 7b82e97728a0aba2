#include "tests/windows/wine/wine_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace drivercap::testing::wine {
namespace {

using namespace std::chrono_literals;

// wine's first start in a prefix takes seconds; a generous bound only
// against a hang.
constexpr auto wine_limit = 180s;

std::string system32() { return setting("WINEPREFIX") + "/drive_c/windows/system32"; }

// Every run of wine: no debug channels, no prompt for the .NET and HTML
// engines, and the fake's script only where a case sets it.
std::vector<std::string> wine_environment() {
    return {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", "DRIVERCAP_FAKE_SCRIPT"};
}

bool ran(const program_result& result, const std::string& what) {
    if (result.ended && result.exit_status == 0) return true;
    ADD_FAILURE() << what << " failed (status " << result.exit_status << ", signal "
                  << result.signal << (result.ended ? "" : ", killed after its time") << ")\n"
                  << result.out << result.err;
    return false;
}

bool wait_for_server() {
    return ran(run_program({setting("DRIVERCAP_WINESERVER"), "-w"}, wine_limit), "wineserver -w");
}

}  // namespace

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name << " is not set (the Windows build's ctest sets it)";
        return {};
    }
    return value;
}

bool have_prefix() {
    const bool ready = std::filesystem::is_directory(system32()) &&
                       std::filesystem::exists(setting("WINEPREFIX") + "/system.reg");
    if (!ready)
        ADD_FAILURE() << "no wine prefix at " << setting("WINEPREFIX")
                      << " (the windows.prefix test makes it)";
    return ready;
}

bool script(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"bash", setting("DRIVERCAP_WINE_SCRIPT")};
    argv.insert(argv.end(), args.begin(), args.end());
    return ran(run_program(argv, wine_limit), "wine_test.sh " + args.at(0));
}

bool set_family(const std::string& family) {
    launch how;
    how.environment = wine_environment();
    const program_result result =
        run_program({setting("DRIVERCAP_WINE"), "reg.exe", "add", "HKCU\\Software\\Wine", "/v",
                     "Version", "/d", family, "/f"},
                    how, wine_limit);
    // The registry is saved, and no server is left for a namespace to inherit.
    return ran(result, "wine cannot start (reg add of Version=" + family + ")") &&
           wait_for_server();
}

bool install_library(const std::string& kind) { return script({"install", kind}); }

work_folder::work_folder(const std::string& name, bool planted)
    : path_(setting("DRIVERCAP_WORK") + "/" + name) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    for (const char* dir : {"bin", "cwd", "path"}) {
        std::filesystem::create_directories(path_ + "/" + dir);
        if (planted)
            std::filesystem::copy_file(setting("DRIVERCAP_PLANTED_DLL"),
                                       path_ + "/" + dir + "/PACKET.DLL");
    }
}

std::string work_folder::write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << text;
    return windows_path(path_ + "/" + name);
}

std::string windows_path(const std::string& path) { return "Z:" + path; }

program_result run(const work_folder& work, const std::string& program,
                   const std::vector<std::string>& args, const run_options& options) {
    // The program is copied into bin/ so that its folder is ours to plant in.
    const std::string copy =
        work.path() + "/bin/" + std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> argv = options.prefix;
    argv.push_back(setting("DRIVERCAP_WINE"));
    argv.push_back(copy);
    argv.insert(argv.end(), args.begin(), args.end());
    launch how;
    how.working_folder = work.path() + "/cwd";
    how.environment = wine_environment();
    how.environment.push_back("WINEPATH=" + windows_path(work.path() + "/path"));
    how.environment.insert(how.environment.end(), options.environment.begin(),
                           options.environment.end());
    return run_program(argv, how, wine_limit);
}

void expect_gtest_passes(const work_folder& work, const std::string& program,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
    const program_result result = run(work, program, args, {environment, {}});
    EXPECT_TRUE(result.ended) << "killed after its time";
    EXPECT_EQ(result.exit_status, 0)
        << std::filesystem::path(program).filename().string() << " failed under wine:\n"
        << result.out << result.err;
}

std::vector<std::string> output_lines(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    for (std::string& line : lines)
        if (line.ends_with('\r')) line.pop_back();
    return lines;
}

std::vector<std::string> isolated(const work_folder& work, const std::string& address,
                                  const std::string& host, const std::string& hosts_line) {
    // A wine server left running would serve the namespace from outside it.
    wait_for_server();
    const std::string hosts = work.path() + "/hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost\n"
                         << (hosts_line == "none" ? "" : hosts_line + "\n");
    static const std::string inner = R"(
    set -e
    ip link set lo up
    if [[ $1 != none ]]; then
      ip link add dcw0 type veth peer name dcw1
      ip addr add "$1" dev dcw0
      ip link set dcw0 up
      ip link set dcw1 up
    fi
    hostname "$2"
    mount --bind "$3" /etc/hosts
    shift 3
    rc=0
    "$@" || rc=$?
    "$DRIVERCAP_WINESERVER" -w
    exit $rc)";
    return {"unshare", "--uts",    "--net", "--mount", "bash", "-c",
            inner,     "isolated", address, host,      hosts};
}

}  // namespace drivercap::testing::wine
