// Scratch space for a test: a fresh folder, and a file, each removed with
// what it holds when the object goes.
#pragma once

#include <string>
#include <vector>

namespace drivercap::testing {

/// A fresh folder under /tmp, removed with what it holds.
class scratch_folder {
  public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    /// Empty when no folder could be made.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    /// The names in the folder, sorted.
    std::vector<std::string> names() const;

    /// Copies the file `from` to `name` in the folder (folders in `name`
    /// made), and opens the folder, those folders and the copy to every
    /// user: a test that runs a program as another user runs a copy made
    /// here, since the build tree may lie under a folder only its owner can
    /// enter (a clone in root's home). The copy's path, or empty on failure.
    std::string copy_for_everyone(const std::string& from, const std::string& name);
    /// A link named `name` to `target`, as copy_for_everyone places it.
    std::string link_for_everyone(const std::string& target, const std::string& name);

  private:
    std::string path_;
};

/// A file under /tmp holding `content`, removed with the object.
class scratch_file {
  public:
    explicit scratch_file(const std::string& content);
    ~scratch_file();
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace drivercap::testing
