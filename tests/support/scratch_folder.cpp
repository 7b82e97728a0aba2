#include "tests/support/scratch_folder.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace drivercap::testing {

scratch_folder::scratch_folder() {
    std::string name = "/tmp/dc-test-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
}

scratch_folder::~scratch_folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> scratch_folder::names() const {
    std::vector<std::string> found;
    if (DIR* folder = ::opendir(path_.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") found.push_back(name);
        }
        ::closedir(folder);
    }
    std::sort(found.begin(), found.end());
    return found;
}

scratch_file::scratch_file(const std::string& content) {
    std::string name = "/tmp/dc-test-file-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::close(fd);
    path_ = name;
    std::ofstream(path_) << content;
}

scratch_file::~scratch_file() { std::remove(path_.c_str()); }

}  // namespace drivercap::testing
