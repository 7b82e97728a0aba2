#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace drivercap::testing {
namespace {

// This process's environment with `changes` put over it ("NAME=value" sets,
// a bare "NAME" removes), built before the fork so that the child only calls
// exec.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool changed = false;
        for (const std::string& c : changes) changed = changed || name_of(c) == name_of(entry);
        if (!changed) entries.push_back(entry);
    }
    for (const std::string& c : changes)
        if (c.find('=') != std::string::npos) entries.push_back(c);
    return entries;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string temporary_path(const char* kind) {
    std::string name = std::string("/tmp/dc-run-") + kind + "-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::close(fd);
    return name;
}

}  // namespace

program_run::program_run(const std::vector<std::string>& argv, const launch& how)
    : out_path_(temporary_path("out")), err_path_(temporary_path("err")) {
    std::vector<char*> words;
    for (const auto& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    std::vector<std::string> entries = environment_with(how.environment);
    std::vector<char*> environment;
    for (std::string& entry : entries) environment.push_back(entry.data());
    environment.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_TRUNC);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_TRUNC);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(how.standard_output >= 0 ? how.standard_output : out, 1);
        ::dup2(err, 2);
        for (const int fd : {in, out, err, how.standard_output}) {
            if (fd > 2) ::close(fd);
        }
        if (!how.working_folder.empty() && ::chdir(how.working_folder.c_str()) != 0) ::_exit(126);
        if (how.closed_descriptor >= 0) ::close(how.closed_descriptor);
        // An ignored signal stays ignored across exec.
        if (how.ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);
        ::execvpe(words[0], words.data(), environment.data());
        ::_exit(127);
    }
}

program_run::~program_run() {
    if (pid_ > 0 && !has_ended()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    ::unlink(out_path_.c_str());
    ::unlink(err_path_.c_str());
}

bool program_run::has_ended() {
    if (reaped_ || pid_ <= 0) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

bool program_run::wait_until_polling(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_ended()) return false;
        // The first field is the number of the system call the process is
        // blocked in.
        std::ifstream in(path);
        long number = -1;
        if (in >> number && (number == SYS_poll || number == SYS_ppoll)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void program_run::send_signal(int signal) {
    if (!has_ended()) ::kill(pid_, signal);
}

program_result program_run::wait_until_ended(std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    program_result result;
    while (!has_ended() && std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (!has_ended()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    } else {
        result.ended = true;
    }
    if (WIFEXITED(status_)) result.exit_status = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    return result;
}

program_result run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    return run_program(argv, launch{}, limit);
}

program_result run_program(const std::vector<std::string>& argv, const launch& how,
                           std::chrono::milliseconds limit) {
    program_run run(argv, how);
    return run.wait_until_ended(limit);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace drivercap::testing
