// PacketSendPacket on a veth pair in a network namespace of the test's own,
// an adapter of the driver on vB as the receiver: a send works in every
// receive mode, before and after the first receive, waiting or not; a refused
// one leaves the system's reason and puts nothing on the wire.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/linux_driver/live_fixture.h"

namespace drivercap::testing {
namespace {

class LiveSend : public veth_test_base {
  protected:
    void SetUp() override {
        veth_test_base::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(receiver.open("vB", ndis_packet_type_promiscuous));
        ASSERT_TRUE(receiver.start());
        ASSERT_TRUE(sender.open("vA", 0));
    }

    void TearDown() override {
        sender.close();
        receiver.close();
        veth_test_base::TearDown();
    }

    // Sends `frame` from vA; the driver's answer, and errno after it.
    std::pair<driver_bool, int> send(const std::vector<std::uint8_t>& frame, driver_bool sync = 1) {
        PACKET* packet = PacketAllocatePacket();
        if (packet == nullptr) return {0, ENOMEM};
        PacketInitPacket(packet, const_cast<std::uint8_t*>(frame.data()),
                         static_cast<std::uint32_t>(frame.size()));
        errno = 0;
        const driver_bool sent = PacketSendPacket(sender.adapter(), packet, sync);
        const int error = errno;
        PacketFreePacket(packet);
        return {sent, error};
    }

    // The frames vB received; those of vB's own sending are not there.
    std::vector<std::vector<std::uint8_t>> received(std::size_t wanted) {
        std::vector<std::vector<std::uint8_t>> frames;
        for (const record& r : receiver.receive(wanted, 3)) frames.push_back(r.data);
        return frames;
    }

    live_adapter receiver;
    live_adapter sender;
};

TEST_F(LiveSend, EveryReceiveModeSendsBeforeAndAfterTheFirstReceive) {
    struct mode_case {
        const char* what;
        std::uint32_t mode;
        bool started;
        driver_bool sync;
    };
    const mode_case cases[] = {
        {"no mode, before any receive", 0, false, 1},
        {"directed, not waiting", ndis_packet_type_directed, false, 0},
        {"promiscuous", ndis_packet_type_promiscuous, false, 1},
        {"promiscuous, after the first receive", ndis_packet_type_promiscuous, true, 1},
        {"no mode, after the first receive", 0, true, 0},
    };
    std::vector<std::vector<std::uint8_t>> sent;
    std::uint8_t marker = 1;
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(PacketSetHwFilter(sender.adapter(), c.mode), 0);
        if (c.started) {
            ASSERT_TRUE(sender.start());
        }
        sent.push_back(ethernet_frame(veth_namespace::mac_b, 60 + marker, marker));
        ++marker;
        const auto [result, error] = send(sent.back(), c.sync);
        EXPECT_EQ(result, 1) << "errno " << error;
    }
    EXPECT_EQ(received(sent.size()), sent);
    // A sender's own frames are not its capture's.
    EXPECT_TRUE(sender.receive(1, 2).empty());
}

TEST_F(LiveSend, RefusalsLeaveTheSystemsReasonAndSendNothing) {
    errno = 0;
    const driver_bool no_adapter = PacketSendPacket(nullptr, nullptr, 1);
    const int no_adapter_error = errno;
    EXPECT_EQ(no_adapter, 0);
    EXPECT_EQ(no_adapter_error, EINVAL);

    struct refusal {
        const char* what;
        std::vector<std::uint8_t> frame;
        int error;
    };
    const refusal cases[] = {
        {"empty", {}, EINVAL},
        {"shorter than the header", std::vector<std::uint8_t>(13, 0xFF), EINVAL},
        {"one byte past the MTU and the header", ethernet_frame(veth_namespace::mac_b, 1515, 1),
         EMSGSIZE},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [result, error] = send(c.frame);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, c.error);
    }

    // The kernel's own refusal: a link that is down.
    ASSERT_EQ(run_command("ip -n " + ns.name() + " link set vA down"), 0);
    const auto [down_result, down_error] = send(ethernet_frame(veth_namespace::mac_b, 60, 2));
    EXPECT_EQ(down_result, 0);
    EXPECT_EQ(down_error, ENETDOWN);
    ASSERT_EQ(run_command("ip -n " + ns.name() + " link set vA up"), 0);

    const std::vector<std::uint8_t> last = ethernet_frame(veth_namespace::mac_b, 60, 3);
    EXPECT_EQ(send(last).first, 1);
    EXPECT_EQ(received(2), std::vector<std::vector<std::uint8_t>>{last});
}

TEST_F(LiveSend, AnInterfaceDeletedUnderTheAdapterRefuses) {
    // Once after a send, when the driver knows the link.
    ASSERT_EQ(send(ethernet_frame(veth_namespace::mac_b, 60, 1)).first, 1);
    receiver.close();  // vB goes with vA
    ASSERT_EQ(run_command("ip -n " + ns.name() + " link del vA"), 0);
    const auto [result, error] = send(ethernet_frame(veth_namespace::mac_b, 60, 2));
    EXPECT_EQ(result, 0);
    EXPECT_NE(error, 0);
}

}  // namespace
}  // namespace drivercap::testing
