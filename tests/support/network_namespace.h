// Namespaces of a test's own: a network namespace with a veth pair, a
// mount namespace, and programs run with a host name (and host table) of
// their own. Most need root; the callers skip without it (is_root).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace drivercap::testing {

/// True when the process may capture and make namespaces (it runs as root).
bool is_root();

/// Runs a shell command; its exit status, or -1.
int run_command(const std::string& command);

/// A network namespace with a veth pair (vA and vB, both up, IPv6 off so the
/// kernel sends nothing of its own), made at construction and removed at
/// destruction. enter() moves the calling thread into it, leave() back.
class veth_namespace {
  public:
    veth_namespace();
    ~veth_namespace();
    veth_namespace(const veth_namespace&) = delete;
    veth_namespace& operator=(const veth_namespace&) = delete;

    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    bool enter();
    void leave();
    /// `argv` run inside the namespace (through `ip netns exec`).
    std::vector<std::string> inside(const std::vector<std::string>& argv) const;

    /// MAC addresses the test gave the two ends.
    static constexpr std::uint8_t mac_a[6] = {0x02, 0xdc, 0, 0, 0, 0x0a};
    static constexpr std::uint8_t mac_b[6] = {0x02, 0xdc, 0, 0, 0, 0x0b};
    /// A MAC address no interface has.
    static constexpr std::uint8_t mac_foreign[6] = {0x02, 0xdc, 0, 0, 0, 0x99};

  private:
    std::string name_;
    int own_namespace_ = -1;
    bool ready_ = false;
};

/// Moves the calling process into a mount namespace of its own in which no
/// mount propagates back, so that what a test mounts goes with the process.
bool enter_own_mount_namespace();

/// Runs `program` with the host name set to `host_name` in a private UTS
/// namespace. With `hosts` given, a private mount namespace also puts that
/// text in place of /etc/hosts and "hosts: files" in place of
/// /etc/nsswitch.conf, so that the resolver never asks the network.
program_result run_with_host_name(const std::string& program, const std::string& host_name,
                                  const std::optional<std::string>& hosts = std::nullopt);

}  // namespace drivercap::testing
