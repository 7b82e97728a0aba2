#include "apps/capture/capture_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace drivercap::capture_app {

capture_file::~capture_file() {
    if (temporary_) ::unlink(write_path_.c_str());
}

bool capture_file::prepare(const std::string& path, std::string& error) {
    path_ = path;
    write_path_ = path;
    struct stat existing {};
    if (path == "-" || (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))) {
        return true;
    }

    // A hidden name in the same folder, so that rename() replaces the file
    // in one step.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string name = folder + "." + base + ".capture-XXXXXX";
    std::vector<char> writable(name.begin(), name.end());
    writable.push_back('\0');
    const int fd = ::mkstemp(writable.data());
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; a capture file gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    write_path_ = writable.data();
    temporary_ = true;
    return true;
}

bool capture_file::commit(std::string& error) {
    if (!temporary_) return true;
    if (::rename(write_path_.c_str(), path_.c_str()) != 0) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    temporary_ = false;
    return true;
}

}  // namespace drivercap::capture_app
