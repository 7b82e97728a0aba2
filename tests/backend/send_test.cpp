// The backend's send over the fake driver (under wine, across the fake
// PACKET.DLL too): the driver gets exactly the caller's bytes through a
// packet descriptor of the send's own, the handle's receive side is left as
// it was, and every refusal names the operation and reaches no further.
#include <string>

#include "tests/backend/backend_fixture.h"

namespace drivercap::testing {
namespace {

using fake::op;

class Send : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        handle = open_handle();
        ASSERT_NE(handle, nullptr);
    }

    pcap_t* handle = nullptr;
};

// Bytes counting down from `first`, so that no two frames of a test match.
std::vector<std::uint8_t> frame_of(std::size_t size, std::uint8_t first) {
    std::vector<std::uint8_t> frame(size);
    for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(first - i);
    return frame;
}

TEST_F(Send, TheDriverGetsExactlyTheBytesThroughADescriptorOfItsOwn) {
    struct sent_case {
        const char* what;
        std::size_t size;
    };
    // The driver judges lengths; the backend hands on whatever it is given.
    const sent_case cases[] = {{"one byte", 1},
                               {"a minimal frame", 60},
                               {"a full frame", 1514},
                               {"a loopback-sized frame", 65550}};
    std::vector<std::vector<std::uint8_t>> expected;
    for (const sent_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> frame = frame_of(c.size, static_cast<std::uint8_t>(c.size));
        const std::size_t before = mark();
        EXPECT_EQ(send_frame(handle, frame.data(), static_cast<int>(frame.size()), "pcap_inject"),
                  static_cast<int>(frame.size()));
        expected.push_back(frame);

        const std::vector<fake::call> made = calls_since(before);
        ASSERT_EQ(made.size(), 4u);
        EXPECT_EQ(made[0].operation, op::allocate_packet);
        EXPECT_NE(made[0].packet, adapter_slots[0].packet);
        EXPECT_EQ(made[1].operation, op::init_packet);
        EXPECT_EQ(made[1].packet, made[0].packet);
        EXPECT_EQ(made[1].pointer, frame.data());
        EXPECT_EQ(made[1].value, static_cast<std::int64_t>(frame.size()));
        EXPECT_EQ(made[2].operation, op::send_packet);
        EXPECT_EQ(made[2].adapter, adapter_slots[0].adapter);
        EXPECT_EQ(made[2].packet, made[0].packet);
        EXPECT_EQ(made[2].value, 1) << "the send waits for room";
        EXPECT_EQ(made[3].operation, op::free_packet);
        EXPECT_EQ(made[3].packet, made[0].packet);
    }
    EXPECT_EQ(fake::sent_frames(), expected);
    EXPECT_STREQ(handle->error_text, "");
}

// A send between two reads of one block: the records held stay, and the
// receive descriptor still fills the handle's buffer.
TEST_F(Send, RecordsHeldInTheHandleStayForTheNextRead) {
    std::vector<std::uint8_t> block;
    append_record(block, 40, capture_record_header_size, 1);
    append_record(block, 50, capture_record_header_size, 2);
    fake::queue_block(block);
    std::vector<seen_record> seen;
    ASSERT_EQ(pcap_read(handle, 1, collect, as_user(seen)), 1);
    const int pending = handle->pending_bytes;
    unsigned char* const next = handle->next_record;

    const std::vector<std::uint8_t> frame = frame_of(64, 0xF0);
    ASSERT_EQ(send_frame(handle, frame.data(), 64, "pcap_sendpacket"), 64);
    EXPECT_EQ(handle->pending_bytes, pending);
    EXPECT_EQ(handle->next_record, next);
    EXPECT_EQ(adapter_slots[0].packet->buffer, handle->buffer);
    EXPECT_EQ(adapter_slots[0].packet->length, static_cast<std::uint32_t>(user_buffer_size));

    ASSERT_EQ(pcap_read(handle, 1, collect, as_user(seen)), 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].seconds, 2u);
    EXPECT_EQ(seen[1].captured, 50u);
    EXPECT_EQ(fake::calls_of(op::receive_packet).size(), 1u);
}

TEST_F(Send, RefusalsNameTheOperationAndSendNothing) {
    const std::vector<std::uint8_t> frame = frame_of(60, 0x77);
    const int size = static_cast<int>(frame.size());

    // The driver gives no descriptor: nothing reaches the send.
    fake::refuse(op::allocate_packet, 1);
    EXPECT_EQ(send_frame(handle, frame.data(), size, "pcap_sendpacket"), -1);
    EXPECT_STREQ(handle->error_text, "pcap_sendpacket(): couldn't init struct PACKET");
    EXPECT_TRUE(fake::calls_of(op::send_packet).empty());

    // The driver refuses and leaves no system error: the message ends there.
    fake::refuse(op::send_packet, 1);
    EXPECT_EQ(send_frame(handle, frame.data(), size, "pcap_inject"), -1);
    EXPECT_STREQ(handle->error_text, "pcap_inject(): couldn't send the frame");

    // The driver refuses with a system error: its text follows. (The number
    // is a system error on every platform: errno's "Operation not
    // permitted", Windows' "Incorrect function".)
    fake::refuse(op::send_packet, 1);
    fake::set_send_error(1);
    EXPECT_EQ(send_frame(handle, frame.data(), size, "pcap_inject"), -1);
    const std::string message = handle->error_text;
    const std::string prefix = "pcap_inject(): couldn't send the frame: ";
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), prefix.size()) << message;
    EXPECT_EQ(message.find("error 1"), std::string::npos) << "no text for the error: " << message;

    EXPECT_TRUE(fake::sent_frames().empty());
    // Every descriptor made for a send was freed, refused or not: the
    // receive's alone is left.
    EXPECT_EQ(fake::live_packets(), 1);
}

TEST_F(Send, AHandleWithoutAnAdapterReachesNoDriver) {
    pcap_t* released = open_handle("eth1");
    ASSERT_NE(released, nullptr);
    pcap_close_adapter(released);
    pcap_t dead{};  // as the core makes for capture files and dead handles
    const std::vector<std::uint8_t> frame = frame_of(60, 0x55);
    for (pcap_t* without : {released, &dead}) {
        SCOPED_TRACE(without == &dead ? "descriptor -1" : "released");
        const std::size_t before = mark();
        EXPECT_EQ(send_frame(without, frame.data(), 60, "pcap_sendpacket"), -1);
        EXPECT_STREQ(without->error_text, "pcap_sendpacket(): no adapter");
        EXPECT_TRUE(ops_since(before).empty());
    }
}

}  // namespace
}  // namespace drivercap::testing
