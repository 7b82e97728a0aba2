// The fake driver's script: each command reaches the fake, and a malformed
// line is reported with its number and applies nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "packet_driver/fake/script.h"

namespace drivercap::fake {
namespace {

class FakeScript : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    // Applies a script text and gives PacketGetAdapterNames' bytes back.
    static std::array<std::uint8_t, 1000> names_after(std::string_view text) {
        std::string error;
        const auto s = parse_script(text, error);
        EXPECT_TRUE(s) << error;
        if (s) apply_script(*s);
        std::array<std::uint8_t, 1000> buffer{};
        std::uint32_t length = name_list_characters;
        EXPECT_EQ(PacketGetAdapterNames(buffer.data(), &length), 1);
        return buffer;
    }
};

TEST_F(FakeScript, NameListForms) {
    struct row {
        const char* text;
        std::vector<std::uint8_t> start;  // the first bytes of the buffer
    };
    const row rows[] = {
        {"version 0x80000004\nnames-bytes 61 20 62 00 00\n", {'a', ' ', 'b', 0, 0}},
        {"version 0x80000004\nnames-bytes 612062", {'a', ' ', 'b', 0}},
        // Spaces stay in wide names; \u gives characters above 0xFF.
        {"names-wide a b\\0\\u0163\\0\\0", {'a', 0, ' ', 0, 'b', 0, 0, 0, 0x63, 0x01, 0, 0}},
        {"names-wide \\\\\\0", {'\\', 0, 0, 0}},
        // names-text follows the version, wherever the version line stands.
        {"names-text alpha be\nversion 0x80000004\n", {'a', 'l', 'p', 'h', 'a', 0, 'b', 'e', 0, 0}},
        {"names-text lo eth0", {'l', 0, 'o', 0, 0, 0, 'e', 0, 't', 0, 'h', 0, '0', 0, 0, 0, 0, 0}},
        {"names-text", {0, 0}},
        {"# only a comment\n\n   \n", {0, 0}},
        // The last name-list command wins.
        {"names-wide x\nnames-text y", {'y', 0, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        reset();
        const auto buffer = names_after(r.text);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + r.start.size()),
                  r.start);
    }
}

TEST_F(FakeScript, RefusalsCountersAndBlocks) {
    std::string error;
    const auto s = parse_script(
        "version 10\n"
        "refuse PacketOpenAdapter 1\n"
        "refuse PacketGetStats\n"
        "refuse-name eth9\n"
        "net-type 0 0x989680\n"
        "stats 5 1\n"
        "block 0a0b 7\n"
        "block -\n",
        error);
    ASSERT_TRUE(s) << error;
    apply_script(*s);

    EXPECT_EQ(GetVersion(), 10u);
    EXPECT_EQ(PacketOpenAdapter("eth0"), nullptr);  // the one scripted refusal
    ADAPTER* adapter = PacketOpenAdapter("eth0");
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(PacketOpenAdapter("eth9"), nullptr);
    net_type type{};
    EXPECT_EQ(PacketGetNetType(adapter, &type), 1);
    EXPECT_EQ(type.medium, ndis_medium_802_3);
    EXPECT_EQ(type.speed, 10000000u);
    bpf_stat stats{};
    EXPECT_EQ(PacketGetStats(adapter, &stats), 0);
    EXPECT_EQ(PacketGetStats(adapter, &stats), 0);  // refused for ever

    ASSERT_EQ(queued_blocks(), 2u);
    PACKET* packet = PacketAllocatePacket();
    std::array<std::uint8_t, 4> buffer{};
    PacketInitPacket(packet, buffer.data(), buffer.size());
    EXPECT_EQ(PacketReceivePacket(adapter, packet, 1), 1);
    EXPECT_EQ(packet->received_bytes, 7u);
    EXPECT_EQ(buffer[0], 0x0a);
    EXPECT_EQ(buffer[1], 0x0b);
    EXPECT_EQ(PacketReceivePacket(adapter, packet, 1), 1);
    EXPECT_EQ(packet->received_bytes, 0u);
}

TEST_F(FakeScript, StatsCommand) {
    std::string error;
    const auto s = parse_script("stats 5 1", error);
    ASSERT_TRUE(s) << error;
    apply_script(*s);
    ADAPTER* adapter = PacketOpenAdapter("eth0");
    bpf_stat stats{};
    ASSERT_EQ(PacketGetStats(adapter, &stats), 1);
    EXPECT_EQ(stats.bs_recv, 5u);
    EXPECT_EQ(stats.bs_drop, 1u);
}

TEST_F(FakeScript, MalformedLinesNameTheirLine) {
    const char* const bad[] = {
        "frobnicate 1",
        "version",
        "version 0x1_0",
        "version 0x100000000",
        "names-bytes 6",
        "names-bytes zz",
        "names-wide a\\q",
        "names-wide \\u12",
        "refuse PacketFly",
        "refuse PacketOpenAdapter x",
        "refuse-name",
        "refuse-name a b",
        "net-type 1",
        "stats 1 2 3",
        "block",
        "block 0a 0b 1",
        "block 0a0",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        std::string error;
        EXPECT_FALSE(parse_script(std::string("names-text a\n") + line, error));
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    }
}

TEST_F(FakeScript, LoadsTheFileNamedByTheEnvironment) {
    std::string error;
    ::unsetenv(script_env_var);
    EXPECT_TRUE(load_script_from_env(error));  // nothing scripted

    char path[] = "/tmp/drivercap_scriptXXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path) << "version 0x80000004\nnames-text eth0\n";
    ::setenv(script_env_var, path, 1);
    EXPECT_TRUE(load_script_from_env(error)) << error;
    EXPECT_EQ(GetVersion(), version_9x);

    std::ofstream(path) << "version 0x0000000A\nbogus\n";
    reset();
    EXPECT_FALSE(load_script_from_env(error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_EQ(GetVersion(), version_nt);

    std::remove(path);
    EXPECT_FALSE(load_script_from_env(error));  // named but missing
    ::unsetenv(script_env_var);
}

}  // namespace
}  // namespace drivercap::fake
