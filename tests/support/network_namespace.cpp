#include "tests/support/network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/scratch_folder.h"

namespace drivercap::testing {

bool is_root() { return ::geteuid() == 0; }

int run_command(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

veth_namespace::veth_namespace() : name_("dc-test-" + std::to_string(::getpid())) {
    const std::string ns = " " + name_ + " ";
    run_command("ip netns del" + ns + "2>/dev/null");
    if (run_command("ip netns add" + ns) != 0) return;
    // IPv6 off before the links exist, so that no interface sends its own
    // neighbour or router messages into what the tests capture.
    const bool made =
        run_command("ip netns exec" + ns + "sysctl -qw net.ipv6.conf.all.disable_ipv6=1") == 0 &&
        run_command("ip netns exec" + ns + "sysctl -qw net.ipv6.conf.default.disable_ipv6=1") ==
            0 &&
        run_command("ip -n" + ns +
                    "link add vA address 02:dc:00:00:00:0a type veth peer name vB "
                    "address 02:dc:00:00:00:0b") == 0 &&
        run_command("ip -n" + ns + "link set vA up") == 0 &&
        run_command("ip -n" + ns + "link set vB up") == 0;
    own_namespace_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ready_ = made && own_namespace_ >= 0;
}

veth_namespace::~veth_namespace() {
    leave();
    if (own_namespace_ >= 0) ::close(own_namespace_);
    run_command("ip netns del " + name_ + " 2>/dev/null");
}

bool veth_namespace::enter() {
    const int target = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) return false;
    const bool entered = ::setns(target, CLONE_NEWNET) == 0;
    ::close(target);
    return entered;
}

void veth_namespace::leave() {
    if (own_namespace_ >= 0) ::setns(own_namespace_, CLONE_NEWNET);
}

std::vector<std::string> veth_namespace::inside(const std::vector<std::string>& argv) const {
    std::vector<std::string> words = {"ip", "netns", "exec", name_};
    words.insert(words.end(), argv.begin(), argv.end());
    return words;
}

bool enter_own_mount_namespace() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

program_result run_with_host_name(const std::string& program, const std::string& host_name,
                                  const std::optional<std::string>& hosts) {
    if (!hosts)
        return run_program({"unshare", "-u", "sh", "-c", "hostname \"$1\" && exec \"$2\"", "sh",
                            host_name, program});
    const scratch_file nsswitch("hosts: files\n");
    const scratch_file hosts_file(*hosts);
    return run_program({"unshare", "-m", "-u", "sh", "-c",
                        "mount --bind \"$1\" /etc/nsswitch.conf && mount --bind \"$2\" /etc/hosts"
                        " && hostname \"$3\" && exec \"$4\"",
                        "sh", nsswitch.path(), hosts_file.path(), host_name, program});
}

}  // namespace drivercap::testing
