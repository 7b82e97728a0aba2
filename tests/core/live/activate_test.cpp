// libpcap's two-step open over the fake driver: pcap_create, the settings and
// their codes before and after activation, what pcap_activate asks of the
// driver, the link type it opens with, and pcap_setdirection.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "backend/slot_table.h"
#include "host/fake/fake_host.h"
#include "tests/core/live/live_core_fixture.h"

namespace drivercap::testing {
namespace {

constexpr char activated_message[] = "can't perform  operation on activated capture";

class Activate : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        fake_host::set({});  // the host knows no interface: none is down
    }

    pcap_t* create(const char* device = "eth0") {
        char error_text[PCAP_ERRBUF_SIZE] = {};
        pcap_t* handle = keep(pcap_create(device, error_text));
        EXPECT_NE(handle, nullptr) << error_text;
        return handle;
    }

    // The value of the last logged call of `operation`.
    static std::int64_t last_value(fake::op operation) {
        const std::vector<fake::call> logged = fake::calls_of(operation);
        return logged.empty() ? -1 : logged.back().value;
    }
};

struct setter_case {
    const char* name;
    std::function<int(pcap_t*)> set;
};

// Every setter takes its value before activation and gives libpcap's code and
// words after it; the handle's settings then stay as activated.
TEST_F(Activate, SettersAnswerZeroBeforeActivationAndActivatedAfter) {
    const std::vector<setter_case> setters = {
        {"snaplen", [](pcap_t* h) { return pcap_set_snaplen(h, 96); }},
        {"promisc", [](pcap_t* h) { return pcap_set_promisc(h, 1); }},
        {"timeout", [](pcap_t* h) { return pcap_set_timeout(h, 250); }},
        {"buffer_size", [](pcap_t* h) { return pcap_set_buffer_size(h, 4096 * 1024); }},
        {"immediate_mode", [](pcap_t* h) { return pcap_set_immediate_mode(h, 0); }},
        {"rfmon", [](pcap_t* h) { return pcap_set_rfmon(h, 0); }},
        {"tstamp_type", [](pcap_t* h) { return pcap_set_tstamp_type(h, PCAP_TSTAMP_HOST); }},
        {"tstamp_precision",
         [](pcap_t* h) { return pcap_set_tstamp_precision(h, PCAP_TSTAMP_PRECISION_MICRO); }},
    };
    pcap_t* handle = create();
    for (const setter_case& setter : setters) {
        SCOPED_TRACE(setter.name);
        EXPECT_EQ(setter.set(handle), 0);
    }
    ASSERT_EQ(pcap_activate(handle), 0) << pcap_geterr(handle);
    EXPECT_EQ(pcap_snapshot(handle), 96);
    for (const setter_case& setter : setters) {
        SCOPED_TRACE(setter.name);
        std::strcpy(pcap_geterr(handle), "");
        EXPECT_EQ(setter.set(handle), PCAP_ERROR_ACTIVATED);
        EXPECT_STREQ(pcap_geterr(handle), activated_message);
    }
    EXPECT_EQ(pcap_snapshot(handle), 96);
    EXPECT_EQ(pcap_activate(handle), PCAP_ERROR_ACTIVATED);
    EXPECT_EQ(fake::calls_of(fake::op::open_adapter).size(), 1u);
}

struct activation_case {
    const char* name;
    std::function<void(pcap_t*)> configure;
    std::uint32_t mode;         // PacketSetHwFilter's value
    std::int64_t timeout_ms;    // the driver's read timeout
    std::int64_t buffer_bytes;  // the last PacketSetBuff
    int snapshot;               // pcap_snapshot after activation
};

void PrintTo(const activation_case& c, std::ostream* out) { *out << c.name; }

class ActivateApplies : public Activate, public ::testing::WithParamInterface<activation_case> {};

// pcap_activate opens the named adapter once and hands the driver the mode,
// read timeout and buffer of the settings; the snapshot length is libpcap's.
TEST_P(ActivateApplies, TheSettingsReachTheDriver) {
    const activation_case& c = GetParam();
    pcap_t* handle = create("eth7");
    c.configure(handle);
    ASSERT_EQ(pcap_activate(handle), 0) << pcap_geterr(handle);
    const std::vector<fake::call> opened = fake::calls_of(fake::op::open_adapter);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].name, "eth7");
    EXPECT_EQ(last_value(fake::op::set_hw_filter), c.mode);
    EXPECT_EQ(last_value(fake::op::set_read_timeout), c.timeout_ms);
    EXPECT_EQ(last_value(fake::op::set_buff), c.buffer_bytes);
    EXPECT_EQ(pcap_snapshot(handle), c.snapshot);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ActivateApplies,
    ::testing::Values(
        activation_case{"Defaults", [](pcap_t*) {}, ndis_packet_type_directed, 0, 2 * 1024 * 1024,
                        262144},
        activation_case{"Promiscuous",
                        [](pcap_t* h) {
                            pcap_set_promisc(h, 1);
                            pcap_set_timeout(h, 1000);
                        },
                        ndis_packet_type_promiscuous, 1000, 2 * 1024 * 1024, 262144},
        activation_case{"ImmediateOverridesTheTimeout",
                        [](pcap_t* h) {
                            pcap_set_timeout(h, 1000);
                            pcap_set_immediate_mode(h, 1);
                        },
                        ndis_packet_type_directed, 1, 2 * 1024 * 1024, 262144},
        activation_case{"BufferAndSnapshot",
                        [](pcap_t* h) {
                            pcap_set_buffer_size(h, 4096 * 1024);
                            pcap_set_snaplen(h, 96);
                        },
                        ndis_packet_type_directed, 0, 4096 * 1024, 96},
        activation_case{"DefaultDriverBufferIsNotSetTwice",
                        [](pcap_t* h) { pcap_set_buffer_size(h, default_driver_buffer_size); },
                        ndis_packet_type_directed, 0, default_driver_buffer_size, 262144},
        activation_case{"NonPositiveBufferIgnored",
                        [](pcap_t* h) {
                            pcap_set_buffer_size(h, 0);
                            pcap_set_buffer_size(h, -5);
                        },
                        ndis_packet_type_directed, 0, 2 * 1024 * 1024, 262144},
        activation_case{"SnapshotZero", [](pcap_t* h) { pcap_set_snaplen(h, 0); },
                        ndis_packet_type_directed, 0, 2 * 1024 * 1024, 262144},
        activation_case{"SnapshotNegative", [](pcap_t* h) { pcap_set_snaplen(h, -1); },
                        ndis_packet_type_directed, 0, 2 * 1024 * 1024, 262144},
        activation_case{"SnapshotBeyondLargest", [](pcap_t* h) { pcap_set_snaplen(h, 262145); },
                        ndis_packet_type_directed, 0, 2 * 1024 * 1024, 262144},
        activation_case{"SnapshotLargest", [](pcap_t* h) { pcap_set_snaplen(h, 262144); },
                        ndis_packet_type_directed, 0, 2 * 1024 * 1024, 262144}),
    [](const ::testing::TestParamInfo<activation_case>& tested) { return tested.param.name; });

// pcap_activate opens in pcap_open_live's order, and gives the driver its
// buffer in the open's own step, once, before the read timeout that ends the
// open: a driver then knows the buffer before its capture starts.
TEST_F(Activate, TheBufferGoesInTheOpensOwnStepOnce) {
    pcap_t* handle = create("eth7");
    pcap_set_buffer_size(handle, 4096 * 1024);
    pcap_set_timeout(handle, 250);
    ASSERT_EQ(pcap_activate(handle), 0) << pcap_geterr(handle);
    std::vector<fake::op> ops;
    std::vector<std::int64_t> buffers;
    for (const fake::call& c : fake::calls()) {
        ops.push_back(c.operation);
        if (c.operation == fake::op::set_buff) buffers.push_back(c.value);
    }
    const std::vector<fake::op> expected = {fake::op::open_adapter,    fake::op::set_hw_filter,
                                            fake::op::get_net_type,    fake::op::allocate_packet,
                                            fake::op::init_packet,     fake::op::set_buff,
                                            fake::op::set_read_timeout};
    ASSERT_GE(ops.size(), expected.size());
    EXPECT_EQ(std::vector<fake::op>(ops.begin(), ops.begin() + expected.size()), expected);
    EXPECT_EQ(buffers, std::vector<std::int64_t>{4096 * 1024});
}

// A buffer the driver refuses fails the activation with the open's words,
// and leaves the handle unactivated.
TEST_F(Activate, ABufferTheDriverRefusesFailsTheActivation) {
    pcap_t* handle = create("eth7");
    fake::refuse(fake::op::set_buff, 1);
    EXPECT_EQ(pcap_activate(handle), PCAP_ERROR);
    EXPECT_STREQ(pcap_geterr(handle), "pcap_open_live(): couldn't alloc packet buffer");
    EXPECT_EQ(pcap_set_snaplen(handle, 96), 0) << "the handle is still to activate";
}

struct link_case {
    const char* name;
    std::uint32_t medium;
    std::uint32_t speed;
    std::vector<int> types;  // as listed; the first is the one it opens with
};

void PrintTo(const link_case& c, std::ostream* out) { *out << c.name; }

class ActivateLinks : public Activate, public ::testing::WithParamInterface<link_case> {};

// An adapter that maps to 100 or 101 opens as Ethernet and lists Ethernet
// first; its own type can still be chosen, and Ethernet again.
TEST_P(ActivateLinks, OpensAsEthernetWithTheAdaptersTypeSecond) {
    const link_case& c = GetParam();
    fake::set_net_type(c.medium, c.speed);
    pcap_t* handle = create();
    ASSERT_EQ(pcap_activate(handle), 0) << pcap_geterr(handle);
    EXPECT_EQ(pcap_datalink(handle), DLT_EN10MB);
    EXPECT_EQ(listed_datalinks(handle), c.types);
    for (auto type = c.types.rbegin(); type != c.types.rend(); ++type) {
        EXPECT_EQ(pcap_set_datalink(handle, *type), 0);
        EXPECT_EQ(pcap_datalink(handle), *type);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, ActivateLinks,
    ::testing::Values(link_case{"Ethernet10Mbit", ndis_medium_802_3, 10000000, {DLT_EN10MB}},
                      link_case{"Ethernet100Mbit", ndis_medium_802_3, 100000000, {DLT_EN10MB, 100}},
                      link_case{
                          "Ethernet10Gbit", ndis_medium_802_3, 0xFFFFFFFFu, {DLT_EN10MB, 101}},
                      link_case{"Wan", ndis_medium_wan, 0, {DLT_EN10MB, 101}},
                      link_case{"Loopback", ndis_medium_loopback, 0, {DLT_EN10MB}}),
    [](const ::testing::TestParamInfo<link_case>& tested) { return tested.param.name; });

// What cannot be honoured is refused with libpcap's codes, and a refused
// setting changes nothing.
TEST_F(Activate, MonitorModeAndTimeStampsBeyondTheHostsAreRefused) {
    pcap_t* handle = create();
    EXPECT_EQ(pcap_can_set_rfmon(handle), 0);
    EXPECT_EQ(pcap_set_tstamp_type(handle, PCAP_TSTAMP_ADAPTER), PCAP_WARNING_TSTAMP_TYPE_NOTSUP);
    EXPECT_EQ(pcap_set_tstamp_type(handle, -1), PCAP_WARNING_TSTAMP_TYPE_NOTSUP);
    EXPECT_EQ(pcap_set_tstamp_precision(handle, 2), PCAP_ERROR_TSTAMP_PRECISION_NOTSUP);
    EXPECT_EQ(pcap_set_tstamp_precision(handle, -1), PCAP_ERROR_TSTAMP_PRECISION_NOTSUP);
    EXPECT_EQ(pcap_get_tstamp_precision(handle), PCAP_TSTAMP_PRECISION_MICRO);
    int* types = nullptr;
    ASSERT_EQ(pcap_list_tstamp_types(handle, &types), 1);
    EXPECT_EQ(types[0], PCAP_TSTAMP_HOST);
    std::free(types);

    ASSERT_EQ(pcap_set_rfmon(handle, 1), 0);
    EXPECT_EQ(pcap_activate(handle), PCAP_ERROR_RFMON_NOTSUP);
    EXPECT_TRUE(fake::calls_of(fake::op::open_adapter).empty());
    // Still not activated: monitor mode off, it opens.
    ASSERT_EQ(pcap_set_rfmon(handle, 0), 0);
    EXPECT_EQ(pcap_activate(handle), 0) << pcap_geterr(handle);
}

// The fake driver stamps in nanoseconds and builds both cooked headers; the
// Windows loader does neither, as its library has no such choice.
#ifdef _WIN32
constexpr bool driver_chooses_formats = false;
#else
constexpr bool driver_chooses_formats = true;
#endif

// Nanoseconds are the driver's to give: asked for before activation, they are
// set on the adapter at the open; a driver that refuses them fails the
// activation with libpcap's code, and leaves no adapter open.
TEST_F(Activate, NanosecondsAreAskedOfTheDriver) {
    pcap_t* micro = create();
    ASSERT_EQ(pcap_activate(micro), 0) << pcap_geterr(micro);
    EXPECT_TRUE(fake::calls_of(fake::op::set_timestamp_precision).empty());
    EXPECT_EQ(pcap_get_tstamp_precision(micro), PCAP_TSTAMP_PRECISION_MICRO);

    const int open_before = fake::open_adapters();
    pcap_t* nano = create();
    ASSERT_EQ(pcap_set_tstamp_precision(nano, PCAP_TSTAMP_PRECISION_NANO), 0);
    EXPECT_EQ(pcap_get_tstamp_precision(nano), PCAP_TSTAMP_PRECISION_NANO);
    if (driver_chooses_formats) fake::refuse(fake::op::set_timestamp_precision, 1);
    EXPECT_EQ(pcap_activate(nano), PCAP_ERROR_TSTAMP_PRECISION_NOTSUP);
    EXPECT_STREQ(pcap_geterr(nano), "That device doesn't support that time stamp precision");
    EXPECT_EQ(fake::open_adapters(), open_before);
    if (!driver_chooses_formats) return;

    ASSERT_EQ(pcap_activate(nano), 0) << pcap_geterr(nano);
    const std::vector<fake::call> set = fake::calls_of(fake::op::set_timestamp_precision);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.back().value, PCAP_TSTAMP_PRECISION_NANO);
    EXPECT_EQ(pcap_get_tstamp_precision(nano), PCAP_TSTAMP_PRECISION_NANO);
    EXPECT_EQ(pcap_set_tstamp_precision(nano, PCAP_TSTAMP_PRECISION_MICRO), PCAP_ERROR_ACTIVATED);
}

// An adapter of the cooked medium opens as libpcap's "any" device does: as
// DLT_LINUX_SLL, offering DLT_LINUX_SLL2 too, which the driver is told of;
// promiscuous mode is ignored with libpcap's words.
TEST_F(Activate, TheCookedMediumOpensAsLinuxCookedWithBothHeaders) {
    fake::set_net_type(medium_cooked_links, 0);
    pcap_t* handle = create("any");
    ASSERT_EQ(pcap_set_promisc(handle, 1), 0);
    ASSERT_EQ(pcap_activate(handle), 0) << pcap_geterr(handle);
    EXPECT_STREQ(pcap_geterr(handle), "Promiscuous mode not supported on the \"any\" device");
    EXPECT_EQ(pcap_datalink(handle), DLT_LINUX_SLL);
    EXPECT_EQ(listed_datalinks(handle), (std::vector<int>{DLT_LINUX_SLL, DLT_LINUX_SLL2}));
    EXPECT_TRUE(fake::calls_of(fake::op::set_link_type).empty());
    EXPECT_EQ(pcap_set_datalink(handle, DLT_EN10MB), PCAP_ERROR);

    // A driver that refuses the header leaves the handle's type as it was.
    if (driver_chooses_formats) fake::refuse(fake::op::set_link_type, 1);
    EXPECT_EQ(pcap_set_datalink(handle, DLT_LINUX_SLL2), PCAP_ERROR);
    EXPECT_STREQ(pcap_geterr(handle), "pcap_set_datalink(): the driver refused DLT 276");
    EXPECT_EQ(pcap_datalink(handle), DLT_LINUX_SLL);
    if (!driver_chooses_formats) return;

    ASSERT_EQ(pcap_set_datalink(handle, DLT_LINUX_SLL2), 0) << pcap_geterr(handle);
    const std::vector<fake::call> set = fake::calls_of(fake::op::set_link_type);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.back().value, DLT_LINUX_SLL2);
    EXPECT_EQ(pcap_datalink(handle), DLT_LINUX_SLL2);
    EXPECT_EQ(pcap_set_datalink(handle, DLT_EN10MB), PCAP_ERROR);
    EXPECT_EQ(pcap_datalink(handle), DLT_LINUX_SLL2);
}

struct failure_case {
    const char* name;
    const char* device;
    std::function<void()> script;
    int status;
    const char* message;
};

void PrintTo(const failure_case& c, std::ostream* out) { *out << c.name; }

class ActivateFails : public Activate, public ::testing::WithParamInterface<failure_case> {};

// Why an open failed, in libpcap's code and words: the driver does not list
// the device, or lists it and refuses it, or the host reports it down (asked
// before the driver is); without the driver's list, the backend's message.
// The handle stays unactivated and holds nothing, not even a used-up slot,
// for pcap_close (TearDown checks that nothing stays open).
TEST_P(ActivateFails, WithTheCauseAndLeavesTheHandleUnactivated) {
    using namespace std::string_literals;
    const failure_case& c = GetParam();
    fake::set_adapter_names_wide(u"eth0\0lo\0\0"s);
    c.script();
    pcap_t* handle = create(c.device);
    const int slots_before = slot_count;
    EXPECT_EQ(pcap_activate(handle), c.status);
    EXPECT_EQ(slot_count, slots_before);
    EXPECT_STREQ(pcap_geterr(handle), c.message);
    EXPECT_EQ(handle->descriptor, -1);
    EXPECT_EQ(pcap_set_snaplen(handle, 100), 0);
    EXPECT_EQ(fake::open_adapters(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ActivateFails,
    ::testing::Values(
        failure_case{"NotListed", "gone0", [] { fake::refuse_name("gone0"); },
                     PCAP_ERROR_NO_SUCH_DEVICE, "No such device exists"},
        failure_case{"ListedAndRefused", "eth0", [] { fake::refuse_name("eth0"); },
                     PCAP_ERROR_PERM_DENIED, "socket: Operation not permitted"},
        failure_case{"Down", "lo",
                     [] {
                         fake_host::script host;
                         host.interfaces = {{"eth0", PCAP_IF_UP, {}}, {"lo", PCAP_IF_LOOPBACK, {}}};
                         fake_host::set(host);
                     },
                     PCAP_ERROR_IFACE_NOT_UP, "That device is not up"},
        failure_case{"SlotsUsedUp", "eth0",
                     [] {
                         for (int i = 0; i < adapter_slot_capacity; ++i) {
                             char error_text[PCAP_ERRBUF_SIZE] = {};
                             pcap_t* opened = pcap_open_live("eth0", 100, 0, 10, error_text);
                             ASSERT_NE(opened, nullptr) << error_text;
                             pcap_close(opened);
                         }
                     },
                     PCAP_ERROR,
                     "no adapter slot left: this process has used every one, and the slot of a "
                     "closed handle is not used again"},
        failure_case{"NoList", "eth0",
                     [] {
                         fake::refuse_name("eth0");
                         fake::refuse(fake::op::get_adapter_names);
                     },
                     PCAP_ERROR, "pcap_open_live(): couldn't open adapter"}),
    [](const ::testing::TestParamInfo<failure_case>& tested) { return tested.param.name; });

// A program that retries on a device that is down, more often than the
// table has slots, opens on the first slot once the device is up.
TEST_F(Activate, RetriesOnADownDeviceUseNoSlotUp) {
    fake_host::script host;
    host.interfaces = {{"eth0", 0, {}}};
    fake_host::set(host);
    pcap_t* handle = create("eth0");
    for (int attempt = 0; attempt < 2 * adapter_slot_capacity; ++attempt)
        EXPECT_EQ(pcap_activate(handle), PCAP_ERROR_IFACE_NOT_UP);
    EXPECT_TRUE(fake::calls_of(fake::op::open_adapter).empty());
    host.interfaces = {{"eth0", PCAP_IF_UP, {}}};
    fake_host::set(host);
    EXPECT_EQ(pcap_activate(handle), 0) << pcap_geterr(handle);
    EXPECT_EQ(handle->descriptor, 0);
}

// Up on the host, it opens.
TEST_F(Activate, ADeviceTheHostReportsUpOpens) {
    fake_host::script host;
    host.interfaces = {{"eth0", PCAP_IF_UP | PCAP_IF_RUNNING, {}}};
    fake_host::set(host);
    EXPECT_EQ(pcap_activate(create("eth0")), 0);
}

TEST_F(Activate, NoDeviceNameIsTheAnyDevice) {
    pcap_t* handle = create(nullptr);
    EXPECT_EQ(pcap_activate(handle), 0);
    EXPECT_EQ(fake::calls_of(fake::op::open_adapter).at(0).name, "any");
}

// The fake driver honours every direction; the Windows loader only both, as
// its library has no direction of its own.
#ifdef _WIN32
constexpr bool driver_takes_directions = false;
#else
constexpr bool driver_takes_directions = true;
#endif

struct direction_case {
    const char* name;
    int direction;
    bool driver_refuses;
    bool set;  // the driver takes it (on Windows: both alone)
};

void PrintTo(const direction_case& c, std::ostream* out) { *out << c.name; }

class Direction : public Activate, public ::testing::WithParamInterface<direction_case> {};

TEST_P(Direction, IsTheDriversToHonourOnEveryLiveHandle) {
    const direction_case& c = GetParam();
    pcap_t* handle = create();
    ASSERT_EQ(pcap_activate(handle), 0);
    if (c.driver_refuses) fake::refuse(fake::op::set_capture_direction, 1);
    const bool set = c.set && (driver_takes_directions || c.direction == PCAP_D_INOUT);
    EXPECT_EQ(pcap_setdirection(handle, static_cast<pcap_direction_t>(c.direction)),
              set ? 0 : PCAP_ERROR);
    if (!set) {
        EXPECT_STREQ(pcap_geterr(handle), "Setting direction is not supported on this device");
    }
    if (driver_takes_directions) {
        EXPECT_EQ(last_value(fake::op::set_capture_direction), c.direction);
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, Direction,
                         ::testing::Values(direction_case{"Both", PCAP_D_INOUT, false, true},
                                           direction_case{"In", PCAP_D_IN, false, true},
                                           direction_case{"Out", PCAP_D_OUT, false, true},
                                           direction_case{"InRefused", PCAP_D_IN, true, false},
                                           direction_case{"OutRefused", PCAP_D_OUT, true, false}),
                         [](const ::testing::TestParamInfo<direction_case>& tested) {
                             return tested.param.name;
                         });

// libpcap's order: the direction is judged first, whatever the handle.
TEST_F(Activate, DirectionNeedsAValidDirectionAndAnActivatedLiveHandle) {
    pcap_t* handle = create();
    for (const int invalid : {3, -1}) {
        SCOPED_TRACE(invalid);
        EXPECT_EQ(pcap_setdirection(handle, static_cast<pcap_direction_t>(invalid)), -1);
        EXPECT_STREQ(pcap_geterr(handle), "Invalid direction");
    }
    EXPECT_EQ(pcap_setdirection(handle, PCAP_D_IN), PCAP_ERROR_NOT_ACTIVATED);
    EXPECT_STREQ(pcap_geterr(handle), "This handle hasn't been activated yet");
    ASSERT_EQ(pcap_activate(handle), 0);
    EXPECT_EQ(pcap_setdirection(handle, static_cast<pcap_direction_t>(3)), -1);
    EXPECT_STREQ(pcap_geterr(handle), "Invalid direction");

    pcap_t* dead = keep(pcap_open_dead(DLT_EN10MB, 65535));
    EXPECT_EQ(pcap_setdirection(dead, PCAP_D_INOUT), -1);
    EXPECT_STREQ(pcap_geterr(dead),
                 "The packet direction cannot be set on a pcap_open_dead pcap_t");
    EXPECT_EQ(pcap_setdirection(dead, static_cast<pcap_direction_t>(3)), -1);
    EXPECT_STREQ(pcap_geterr(dead), "Invalid direction");

    pcap_close_adapter(handle);
    EXPECT_EQ(pcap_setdirection(handle, PCAP_D_INOUT), -1);
    EXPECT_STREQ(pcap_geterr(handle), "pcap_setdirection(): no adapter");
    EXPECT_TRUE(fake::calls_of(fake::op::set_capture_direction).empty());
}

}  // namespace
}  // namespace drivercap::testing
