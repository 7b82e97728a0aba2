// The main of the live-test programs: as root, each test process first moves
// into a network namespace of its own, with a private loopback interface up,
// so that no other program's traffic on the host can change what a test
// counts, and tests need not take turns. Namespaces and veth pairs that a test
// makes are made from inside it. Without root the tests skip as before.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool bring_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) != 0 || !bring_loopback_up()) {
            std::fprintf(stderr, "own network namespace: %s\n", std::strerror(errno));
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
