// An adapter of the Linux driver opened for a test, with the helpers the
// live tests share: install a program, receive records until enough arrived.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "backend/live_capture.h"
#include "packet_driver/packet_driver.h"
#include "tests/support/traffic.h"
#include "tests/support/veth_test.h"

namespace drivercap::testing {

class live_adapter {
  public:
    live_adapter() = default;
    ~live_adapter() { close(); }
    live_adapter(const live_adapter&) = delete;
    live_adapter& operator=(const live_adapter&) = delete;

    /// Opens `name`, sets the mode and the read timeout, ties a buffer of
    /// `buffer_size` bytes to a packet descriptor.
    bool open(const char* name, std::uint32_t mode, int timeout_ms = 200,
              std::size_t buffer_size = user_buffer_size) {
        return open_before_mode(name, timeout_ms, buffer_size) && PacketSetHwFilter(adapter_, mode);
    }

    /// As open(), with `expression` installed before the mode is set: the
    /// adapter then never counts a packet the expression rejects.
    bool open_filtered(const char* name, std::uint32_t mode, const std::string& expression) {
        return open_before_mode(name, 200, user_buffer_size) && install(expression) &&
               PacketSetHwFilter(adapter_, mode);
    }

    /// A first receive, which does not wait and must find nothing: a test
    /// calls it before it sends, so that nothing it did not send waits in the
    /// ring. Later calls do nothing.
    bool start() {
        if (started_) return true;
        started_ = PacketReceivePacket(adapter_, packet_, 0) != 0;
        EXPECT_EQ(packet_->received_bytes, 0u) << "a packet waited before the test sent one";
        return started_;
    }

    void close() {
        started_ = false;
        PacketFreePacket(packet_);
        packet_ = nullptr;
        if (adapter_ != nullptr) {
            PacketSetHwFilter(adapter_, 0);
            PacketCloseAdapter(adapter_);
        }
        adapter_ = nullptr;
    }

    ADAPTER* adapter() const { return adapter_; }
    PACKET* packet() const { return packet_; }

    /// Compiles `expression` and installs it; the driver's answer.
    bool install(const std::string& expression, int snaplen = 65535) {
        ::bpf_program program = compile_ethernet(expression, snaplen);
        const bool installed = PacketSetBpf(adapter_, &program) != 0;
        ::pcap_freecode(&program);
        return installed;
    }

    /// One receive; its records, or nothing when the driver refused.
    std::vector<record> receive_once() {
        if (!PacketReceivePacket(adapter_, packet_, 1)) {
            ADD_FAILURE() << "PacketReceivePacket refused";
            return {};
        }
        EXPECT_LE(packet_->received_bytes, packet_->length);
        return parse_block(buffer_.data(), packet_->received_bytes);
    }

    /// Receives until `wanted` records arrived or `idle_receives` receives in
    /// a row brought nothing.
    std::vector<record> receive(std::size_t wanted, int idle_receives = 5) {
        std::vector<record> all;
        int idle = 0;
        while (all.size() < wanted && idle < idle_receives) {
            auto records = receive_once();
            idle = records.empty() ? idle + 1 : 0;
            for (auto& r : records) all.push_back(std::move(r));
        }
        return all;
    }

  private:
    bool open_before_mode(const char* name, int timeout_ms, std::size_t buffer_size) {
        adapter_ = PacketOpenAdapter(name);
        packet_ = PacketAllocatePacket();
        if (adapter_ == nullptr || packet_ == nullptr) return false;
        buffer_.assign(buffer_size, 0);
        PacketInitPacket(packet_, buffer_.data(), static_cast<std::uint32_t>(buffer_.size()));
        return PacketSetReadTimeout(adapter_, timeout_ms) != 0;
    }

    ADAPTER* adapter_ = nullptr;
    PACKET* packet_ = nullptr;
    bool started_ = false;
    std::vector<std::uint8_t> buffer_;
};

/// A test on a veth pair, vA and vB, in a network namespace of its own, which
/// the test's thread enters; an adapter for it.
class veth_test : public veth_test_base {
  protected:
    void TearDown() override {
        live.close();
        veth_test_base::TearDown();
    }

    /// Makes the pair again, after a test deleted it; true when it did.
    bool remake_pair() const {
        const std::string ip = "ip -n " + ns.name();
        return run_command(ip + " link add vA address 02:dc:00:00:00:0a type veth peer name vB " +
                           "address 02:dc:00:00:00:0b && " + ip + " link set vA up && " + ip +
                           " link set vB up") == 0;
    }

    live_adapter live;
};

}  // namespace drivercap::testing
