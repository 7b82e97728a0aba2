// pcap_breakloop wakes the driver: a receive that waits for data (the fake
// waits on its read event, as a driver does) ends when another thread breaks
// the loop, a break that comes before the wait begins ends that wait at once,
// and the next loop runs normally. Runs under wine too, where the wake is the
// Windows loader's SetEvent on the fake PACKET.DLL's event object.
#include <chrono>
#include <thread>

#include "backend/live_capture.h"
#include "tests/core/live/breaking_collector.h"

namespace drivercap::testing {
namespace {

using namespace std::chrono_literals;

// Far beyond any test: a receive that ends sooner was woken.
constexpr int receive_wait_ms = 60000;

class Wake : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        fake::set_receive_wait(receive_wait_ms);
        handle = open_live();
        ASSERT_NE(handle, nullptr);
        adapter = fake::calls_of(fake::op::set_hw_filter).at(0).adapter;
    }

    // The next loop delivers a block as usual.
    void expect_next_loop_runs() {
        fake::queue_block(capture_block(first_block));
        std::vector<seen_packet> seen;
        EXPECT_EQ(pcap_loop(handle, 4, collect, as_user(seen)), 0);
        expect_packets(seen, first_block);
        EXPECT_EQ(handle->break_requested.load(), 0);
    }

    pcap_t* handle = nullptr;
    const ADAPTER* adapter = nullptr;
};

int loop_call(pcap_t* handle, std::vector<seen_packet>& seen) {
    return pcap_loop(handle, -1, collect, as_user(seen));
}
int dispatch_call(pcap_t* handle, std::vector<seen_packet>& seen) {
    return pcap_dispatch(handle, -1, collect, as_user(seen));
}
int next_ex_call(pcap_t* handle, std::vector<seen_packet>&) {
    pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    return pcap_next_ex(handle, &header, &data);
}

TEST_F(Wake, BreakFromAnotherThreadEndsAWaitingReadOfEachKind) {
    const struct {
        const char* name;
        int (*call)(pcap_t*, std::vector<seen_packet>&);
    } reads[] = {
        {"pcap_loop", loop_call}, {"pcap_dispatch", dispatch_call}, {"pcap_next_ex", next_ex_call}};
    int woken = 0;
    for (const auto& read : reads) {
        SCOPED_TRACE(read.name);
        std::thread breaker([this] {
            std::this_thread::sleep_for(200ms);
            pcap_breakloop(handle);
        });
        std::vector<seen_packet> seen;
        EXPECT_EQ(read.call(handle, seen), PCAP_ERROR_BREAK);
        breaker.join();
        EXPECT_TRUE(seen.empty());
        // The wake ended the receive, which took it back.
        EXPECT_EQ(fake::woken_receives(), ++woken);
        EXPECT_FALSE(fake::read_event_is_set(adapter));
        EXPECT_EQ(handle->break_requested.load(), 0);
        expect_next_loop_runs();
    }
}

// The read loop alone, with the flag already set: as a loop that looked at
// the flag just before the break came, and then waits.
TEST_F(Wake, BreakJustBeforeTheWaitBeginsEndsThatWaitAtOnce) {
    pcap_breakloop(handle);
    EXPECT_TRUE(fake::read_event_is_set(adapter));
    std::vector<seen_packet> seen;
    EXPECT_EQ(pcap_read(handle, -1, collect, as_user(seen)), 0);
    EXPECT_EQ(fake::woken_receives(), 1);
    // The flag waits for the loop, which gives -2 without reading.
    const std::size_t receives = fake::calls_of(fake::op::receive_packet).size();
    EXPECT_EQ(pcap_loop(handle, -1, collect, as_user(seen)), PCAP_ERROR_BREAK);
    EXPECT_EQ(fake::calls_of(fake::op::receive_packet).size(), receives);
    expect_next_loop_runs();
}

TEST_F(Wake, BreakWhileNoReadWaitsEndsTheNextWaitOnceAndDeliveredBlocksKeepIt) {
    // A break from the handler: the loop stops after that packet, and the
    // wake stays for the next receive that finds nothing.
    fake::set_receive_wait(0);
    fake::queue_block(capture_block(first_block));
    breaking_collector state{handle, 2, {}};
    EXPECT_EQ(pcap_loop(handle, -1, collect_then_break, as_user(state)), PCAP_ERROR_BREAK);
    EXPECT_TRUE(fake::read_event_is_set(adapter));
    fake::queue_block(capture_block(second_block));
    state.seen.clear();
    // The rest of the held block, then the second block: a receive that
    // brings a block leaves the wake as it is.
    EXPECT_EQ(pcap_loop(handle, 4, collect, as_user(state.seen)), 0);
    std::vector<test_packet> rest = slice(first_block, 2, 4);
    rest.insert(rest.end(), second_block.begin(), second_block.end());
    expect_packets(state.seen, rest);
    EXPECT_TRUE(fake::read_event_is_set(adapter));
    // The first receive that finds nothing takes it back and gives 0.
    EXPECT_EQ(pcap_dispatch(handle, -1, collect, as_user(state.seen)), 0);
    EXPECT_EQ(fake::woken_receives(), 1);
    EXPECT_FALSE(fake::read_event_is_set(adapter));
}

TEST_F(Wake, HandlesWithoutAnAdapterWakeNothing) {
    pcap_t* dead = keep(pcap_open_dead(DLT_EN10MB, 65535));
    ASSERT_NE(dead, nullptr);
    pcap_breakloop(dead);
    pcap_close_adapter(handle);
    const std::size_t calls = fake::calls().size();
    pcap_breakloop(handle);
    EXPECT_EQ(fake::calls().size(), calls);
    EXPECT_EQ(fake::misuse_count(), 0);
    EXPECT_EQ(pcap_get_selectable_fd(dead), -1);
    EXPECT_EQ(pcap_get_selectable_fd(handle), -1);
}

}  // namespace
}  // namespace drivercap::testing
