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

namespace {

// rwxr-xr-x: every user may enter a folder, or read and run a file.
constexpr auto everyone = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                          std::filesystem::perms::others_exec;

// Makes the folders from `root` down to `path`'s own, each enterable and
// readable by every user; false on failure.
bool open_folders_to(const std::filesystem::path& root, const std::filesystem::path& path) {
    std::error_code failed;
    std::filesystem::create_directories(path.parent_path(), failed);
    if (failed) return false;
    for (std::filesystem::path folder = path.parent_path();; folder = folder.parent_path()) {
        std::filesystem::permissions(folder, everyone, failed);
        if (failed) return false;
        if (folder == root || folder == folder.parent_path()) return true;
    }
}

}  // namespace

std::string scratch_folder::copy_for_everyone(const std::string& from, const std::string& name) {
    if (path_.empty()) return "";
    const std::filesystem::path copy = std::filesystem::path(path_) / name;
    if (!open_folders_to(path_, copy)) return "";
    std::error_code failed;
    std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing,
                               failed);
    if (failed) return "";
    std::filesystem::permissions(copy, everyone, failed);
    return failed ? "" : copy.string();
}

std::string scratch_folder::link_for_everyone(const std::string& target, const std::string& name) {
    if (path_.empty()) return "";
    const std::filesystem::path link = std::filesystem::path(path_) / name;
    if (!open_folders_to(path_, link)) return "";
    std::error_code failed;
    std::filesystem::create_symlink(target, link, failed);
    return failed ? "" : link.string();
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
