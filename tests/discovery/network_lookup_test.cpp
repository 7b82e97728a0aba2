// The network lookup over a scripted host layer: the class boundaries, and
// the failures that the real C library on Linux cannot be made to give.
// The real resolver is exercised by the lookup tool's end-to-end tests.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstring>

#include "discovery/discovery.h"
#include "host/fake/fake_host.h"

namespace drivercap {
namespace {

constexpr char no_hostname[] = "pcap_lookupnet couldn't get hostname";
constexpr char no_host_address[] = "pcap_lookupnet couldn't get host address";
constexpr char no_netmask[] = "pcap_lookupnet couldn't get netmask";
constexpr std::uint32_t untouched = 0xDEADBEEFu;

struct outcome {
    int result;
    std::uint32_t network = untouched;
    std::uint32_t netmask = untouched;
    std::string error_text;
};

outcome lookup(const char* device = "eth0") {
    outcome o{};
    char error_text[PCAP_ERRBUF_SIZE];
    std::memset(error_text, '#', sizeof error_text);
    error_text[sizeof error_text - 1] = '\0';
    o.result = pcap_lookupnet(device, &o.network, &o.netmask, error_text);
    o.error_text = error_text;
    return o;
}

class NetworkLookup : public ::testing::Test {
  protected:
    void SetUp() override { fake_host::set({}); }
    void TearDown() override { fake_host::set({}); }
    static void address(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
        fake_host::script s;
        s.address = std::array<unsigned char, 4>{a, b, c, d};
        fake_host::set(s);
    }
};

TEST_F(NetworkLookup, MaskByAddressClass) {
    struct row {
        std::array<unsigned char, 4> address;
        std::uint32_t network;
        std::uint32_t netmask;  // 0: no class, the lookup fails
    };
    const row rows[] = {
        {{0, 0, 0, 0}, 0x00000000u, 0xff000000u},
        {{10, 0, 0, 5}, 0x0a000000u, 0xff000000u},
        {{127, 0, 0, 1}, 0x7f000000u, 0xff000000u},
        {{127, 255, 255, 255}, 0x7f000000u, 0xff000000u},
        {{128, 0, 0, 1}, 0x80000000u, 0xffff0000u},
        {{191, 255, 1, 1}, 0xbfff0000u, 0xffff0000u},
        {{192, 0, 2, 1}, 0xc0000200u, 0xffffff00u},
        {{192, 168, 1, 20}, 0xc0a80100u, 0xffffff00u},
        {{223, 1, 2, 3}, 0xdf010200u, 0xffffff00u},
        {{223, 255, 255, 255}, 0xdfffff00u, 0xffffff00u},
        {{224, 0, 0, 1}, 0, 0},
        {{239, 255, 255, 255}, 0, 0},
        {{240, 0, 0, 1}, 0, 0},
        {{255, 255, 255, 255}, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << int{r.address[0]} << '.' << int{r.address[1]} << '.'
                                        << int{r.address[2]} << '.' << int{r.address[3]});
        address(r.address[0], r.address[1], r.address[2], r.address[3]);
        const outcome o = lookup();
        if (r.netmask != 0) {
            EXPECT_EQ(o.result, 0);
            EXPECT_EQ(o.network, r.network);
            EXPECT_EQ(o.netmask, r.netmask);
            EXPECT_EQ(o.error_text, std::string(PCAP_ERRBUF_SIZE - 1, '#'));  // left as it was
        } else {
            EXPECT_EQ(o.result, -1);
            EXPECT_EQ(o.network, untouched);
            EXPECT_EQ(o.netmask, untouched);
            EXPECT_EQ(o.error_text, no_netmask);
        }
    }
}

TEST_F(NetworkLookup, FailuresLeaveTheOutputsAlone) {
    fake_host::script s;
    s.name_result = -1;
    fake_host::set(s);
    outcome o = lookup();
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error_text, no_hostname);
    EXPECT_EQ(o.network, untouched);
    EXPECT_EQ(o.netmask, untouched);
    EXPECT_TRUE(fake_host::resolved_name().empty());  // no resolving after that

    s = {};
    s.address.reset();  // no entry, or an entry without an address
    fake_host::set(s);
    o = lookup();
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.error_text, no_host_address);
    EXPECT_EQ(o.network, untouched);
    EXPECT_EQ(o.netmask, untouched);
    EXPECT_EQ(fake_host::resolved_name(), "testhost");
}

// A name that fills the whole 100-character area comes back without a
// terminator; the lookup ends it in the last character (ASan would report
// the read past the area otherwise).
TEST_F(NetworkLookup, NameFillingTheAreaIsTerminated) {
    fake_host::script s;
    s.name = "h";
    s.fill_area = true;
    fake_host::set(s);
    EXPECT_EQ(lookup().result, 0);
    EXPECT_EQ(fake_host::resolved_name(), std::string(99, 'h'));
}

TEST_F(NetworkLookup, DeviceIsNotUsed) {
    address(192, 168, 1, 20);
    for (const char* device : {"eth0", "no-such-device", "", static_cast<const char*>(nullptr)}) {
        const outcome o = lookup(device);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.network, 0xc0a80100u);
        EXPECT_EQ(o.netmask, 0xffffff00u);
    }
}

}  // namespace
}  // namespace drivercap
