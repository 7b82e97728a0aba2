// Where capture writes a capture file. A regular file is written under a
// temporary name beside it and takes its name only when the capture ended
// well, so no partial file is ever left claiming to be a capture (and an
// older file of that name survives a failed run). Anything else (a device
// such as /dev/null, a pipe, "-" for standard output) is written directly.
#pragma once

#include <string>

namespace drivercap::capture_app {

class capture_file {
  public:
    capture_file() = default;
    capture_file(const capture_file&) = delete;
    capture_file& operator=(const capture_file&) = delete;
    /// Removes the temporary file unless commit() succeeded.
    ~capture_file();

    /// Prepares to write `path`; false with the reason in `error` (naming
    /// the path) when its folder takes no new file.
    bool prepare(const std::string& path, std::string& error);
    /// The path to hand to the capture-file writer.
    const std::string& write_path() const { return write_path_; }
    /// Gives the finished file its name; false with the reason in `error`.
    bool commit(std::string& error);

  private:
    std::string path_;
    std::string write_path_;
    bool temporary_ = false;
};

}  // namespace drivercap::capture_app
