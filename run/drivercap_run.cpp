// drivercap-run PROGRAM [ARG...]: runs a program built for libpcap over
// drivercap. The folder DRIVERCAP_RUN_LIBRARY_FOLDER, relative to this
// program's own folder (links resolved), holds libpcap.so.0.8, which is
// drivercap's libdrivercap-pcap.so; it goes first on LD_LIBRARY_PATH, so that
// a program linked against libpcap.so.0.8 and one that loads it by name both
// get drivercap's. See the manual, run/README.md.
//
// A program of its own rather than a shell script: it opens no descriptor, so
// it runs wherever PROGRAM can (a shell needs descriptors of its own, which a
// small limit such as `prlimit --nofile=8` does not leave it), and it needs no
// shell at all.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char usage[] = "usage: drivercap-run [--] PROGRAM [ARG...]\n";

// The folder of this program, links resolved: the kernel's name for the
// running file, or else the name it was started by.
std::string own_folder(const char* started_as) {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string resolved;
    if (length > 0) {
        resolved.assign(path, static_cast<std::size_t>(length));
    } else if (char* real = ::realpath(started_as, nullptr)) {
        resolved = real;
        ::free(real);
    } else {
        resolved = started_as;
    }
    const std::size_t slash = resolved.rfind('/');
    return slash == std::string::npos ? "." : resolved.substr(0, slash);
}

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "drivercap-run: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // As env and nice, "--" ends drivercap-run's own arguments.
    if (argc > 1 && std::strcmp(argv[1], "--") == 0) first = 2;
    if (first >= argc || argv[first][0] == '\0') {
        std::fputs(usage, stderr);
        return 2;
    }

    const std::string here = own_folder(argv[0]);
    const std::string named = here + "/" + DRIVERCAP_RUN_LIBRARY_FOLDER;
    char folder[PATH_MAX];
    struct stat library {};
    if (::realpath(named.c_str(), folder) == nullptr ||
        ::stat((std::string(folder) + "/libpcap.so.0.8").c_str(), &library) != 0) {
        return fail("no libpcap.so.0.8 in " + named, 127);
    }

    std::string path = folder;
    if (const char* theirs = std::getenv("LD_LIBRARY_PATH"); theirs != nullptr && *theirs != '\0') {
        path += ":";
        path += theirs;
    }
    if (::setenv("LD_LIBRARY_PATH", path.c_str(), 1) != 0) {
        return fail(std::string("LD_LIBRARY_PATH: ") + std::strerror(errno), 126);
    }
    ::execvp(argv[first], argv + first);
    // As a shell words it: 127 for a program not found, 126 for one found
    // that cannot be run.
    const int error = errno;
    if (error == ENOENT) return fail(std::string(argv[first]) + ": command not found", 127);
    return fail(std::string(argv[first]) + ": " + std::strerror(error), 126);
}
