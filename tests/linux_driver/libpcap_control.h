// The installed libpcap on an interface of the test's namespace, promiscuous
// as tcpdump is (unless asked not to be) and reading without waiting: the control the live tests
// compare the driver with.
#pragma once

#include <pcap/pcap.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace drivercap::testing {

class libpcap_capture {
  public:
    using bytes = std::vector<std::uint8_t>;

    libpcap_capture() = default;
    libpcap_capture(const libpcap_capture&) = delete;
    libpcap_capture& operator=(const libpcap_capture&) = delete;
    ~libpcap_capture() {
        if (handle_ != nullptr) ::pcap_close(handle_);
    }

    /// Opens `device` with `expression` as its filter (none when empty).
    bool open(const char* device, const std::string& expression, bool promiscuous = true) {
        char error[PCAP_ERRBUF_SIZE] = "";
        handle_ = ::pcap_open_live(device, 65535, promiscuous ? 1 : 0, 100, error);
        if (handle_ == nullptr) return false;
        ::bpf_program program{};
        if (::pcap_compile(handle_, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
            return false;
        const bool set = ::pcap_setfilter(handle_, &program) == 0;
        ::pcap_freecode(&program);
        return set && ::pcap_setnonblock(handle_, 1, error) == 0;
    }

    ::pcap_t* handle() const { return handle_; }

    /// The frames that came within `span`, as captured.
    std::vector<bytes> read_for(std::chrono::milliseconds span) {
        std::vector<bytes> frames;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            ::pcap_dispatch(
                handle_, -1,
                [](unsigned char* user, const ::pcap_pkthdr* header, const unsigned char* data) {
                    reinterpret_cast<std::vector<bytes>*>(user)->emplace_back(
                        data, data + header->caplen);
                },
                reinterpret_cast<unsigned char*>(&frames));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return frames;
    }

  private:
    ::pcap_t* handle_ = nullptr;
};

}  // namespace drivercap::testing
