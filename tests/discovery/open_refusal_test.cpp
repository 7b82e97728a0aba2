// Why an adapter cannot be captured on: the system error the driver left
// (each cause, and one that is no missing right), else the fake driver's list
// and the scripted host layer: not listed, listed and down, listed (so
// refused for want of the right), the list refused; down, up, unknown to the
// host, the host's list refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "discovery/discovery.h"
#include "host/fake/fake_host.h"
#include "packet_driver/fake/fake_driver.h"

namespace drivercap {
namespace {

using namespace std::string_literals;

class OpenRefusal : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        fake::set_adapter_names_wide(u"eth0\0lo\0\0"s);
        fake_host::script host;
        host.interfaces = {
            {"eth0", PCAP_IF_UP | PCAP_IF_RUNNING, {}},
            // Down: the loopback and connection-status flags stay.
            {"lo", PCAP_IF_LOOPBACK | PCAP_IF_CONNECTION_STATUS_NOT_APPLICABLE, {}},
            {"dummy0", 0, {}},
        };
        fake_host::set(host);
        errno = 0;  // no refused open left a reason
    }
};

TEST_F(OpenRefusal, ListedDeviceIsRefusedForWantOfTheRightElseItDoesNotExist) {
    struct row {
        const char* device;
        int status;
    };
    const row rows[] = {
        {"eth0", PCAP_ERROR_PERM_DENIED},
        {"lo", PCAP_ERROR_IFACE_NOT_UP},  // down: the driver refuses it for that
        {"nosuch", PCAP_ERROR_NO_SUCH_DEVICE},
        {"dummy0", PCAP_ERROR_NO_SUCH_DEVICE},  // the host knows it, the driver does not
        {"eth", PCAP_ERROR_NO_SUCH_DEVICE},     // a part of a name is no name
        {"", PCAP_ERROR_NO_SUCH_DEVICE},
    };
    for (const row& r : rows) EXPECT_EQ(pcap_open_refusal(r.device), r.status) << r.device;
    // Nothing was opened to find out.
    EXPECT_TRUE(fake::calls_of(fake::op::open_adapter).empty());
}

// The driver's own reason comes first, whatever the lists say, and stays the
// caller's to name: a descriptor limit or a refused ring is no missing right.
TEST_F(OpenRefusal, TheDriversReasonNamesTheCauseAndIsKept) {
    struct row {
        int error;
        const char* device;
        int status;
    };
    const row rows[] = {
        {EPERM, "eth0", PCAP_ERROR_PERM_DENIED},
        {EACCES, "eth0", PCAP_ERROR_PERM_DENIED},
        {ENODEV, "eth0", PCAP_ERROR_NO_SUCH_DEVICE},
        {ENXIO, "eth0", PCAP_ERROR_NO_SUCH_DEVICE},
        {ENETDOWN, "eth0", PCAP_ERROR_IFACE_NOT_UP},  // up on the host a moment ago
        {EMFILE, "eth0", PCAP_ERROR},
        {ENFILE, "lo", PCAP_ERROR},
        {ENOMEM, "eth0", PCAP_ERROR},
        {EMFILE, "nosuch", PCAP_ERROR},
    };
    for (const row& r : rows) {
        errno = r.error;
        EXPECT_EQ(pcap_open_refusal(r.device), r.status) << r.error << " " << r.device;
        EXPECT_EQ(errno, r.error) << "the reason stays for the caller";
    }
}

TEST_F(OpenRefusal, UnreadableListsTellNothing) {
    fake::refuse(fake::op::get_adapter_names, 1);
    EXPECT_EQ(pcap_open_refusal("eth0"), PCAP_ERROR);
    EXPECT_EQ(pcap_open_refusal("eth0"), PCAP_ERROR_PERM_DENIED);

    fake_host::script host;
    host.list_fails = true;
    host.interfaces = {{"lo", 0, {}}};
    fake_host::set(host);
    EXPECT_EQ(pcap_open_refusal("eth0"), PCAP_ERROR);  // the whole list fails with the host
    EXPECT_FALSE(pcap_device_is_down("lo"));
}

TEST_F(OpenRefusal, DownOnlyWhenTheHostKnowsTheInterfaceAndItIsNotUp) {
    struct row {
        const char* device;
        bool down;
    };
    const row rows[] = {
        {"eth0", false},
        {"lo", true},
        {"dummy0", true},   // known with no flags at all: not up
        {"nosuch", false},  // unknown to the host (as every name on Windows)
    };
    for (const row& r : rows) EXPECT_EQ(pcap_device_is_down(r.device), r.down) << r.device;
}

}  // namespace
}  // namespace drivercap
