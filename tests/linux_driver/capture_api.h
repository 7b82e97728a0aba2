// One capture library under test, drivercap's capture API over the Linux
// driver or the installed libpcap, behind the same calls: so that one table
// of cases runs through both in the same program, libpcap as the control.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/core.h"

namespace drivercap::testing {

/// What a handler is given of one packet.
using packet_sink = std::function<void(const unsigned char* data, const ::pcap_pkthdr& header)>;

class capture_api {
  public:
    virtual ~capture_api() = default;
    virtual const char* name() const = 0;
    virtual bool is_drivercap() const = 0;
    /// pcap_open_live (with a snapshot length of 65535 unless given), on
    /// Ethernet's link type (which drivercap lists beside a veth's own).
    virtual bool open(const char* device, int promiscuous, int timeout_ms,
                      int snapshot = 65535) = 0;
    /// pcap_create and pcap_activate, promiscuous, with the default buffer
    /// and snapshot length, in immediate mode when asked.
    virtual bool activate(const char* device, int timeout_ms, bool immediate) = 0;
    virtual bool set_filter(const std::string& expression) = 0;
    virtual bool has_setbuff() const = 0;
    virtual int set_buffer(int size) = 0;  ///< pcap_setbuff's answer
    virtual bool set_nonblock(bool on) = 0;
    virtual bool set_direction(::pcap_direction_t direction) = 0;
    virtual int dispatch(int count, const packet_sink& sink) = 0;
    virtual int loop(int count, const packet_sink& sink) = 0;
    virtual void break_loop() = 0;
    virtual bool stats(::pcap_stat& counted) = 0;
    virtual std::string error() = 0;
    virtual void close() = 0;
};

template <typename Handle, typename Header>
struct library_calls {
    using handler = void (*)(unsigned char*, const Header*, const unsigned char*);
    Handle* (*open_live)(const char*, int, int, int, char*);
    Handle* (*create)(const char*, char*);
    int (*set_timeout)(Handle*, int);
    int (*set_promisc)(Handle*, int);
    int (*set_immediate_mode)(Handle*, int);
    int (*activate)(Handle*);
    int (*set_datalink)(Handle*, int);
    int (*compile)(Handle*, ::bpf_program*, const char*, int, bpf_u_int32);
    int (*setfilter)(Handle*, ::bpf_program*);
    int (*setnonblock)(Handle*, int, char*);
    int (*setdirection)(Handle*, ::pcap_direction_t);
    int (*dispatch)(Handle*, int, handler, unsigned char*);
    int (*loop)(Handle*, int, handler, unsigned char*);
    void (*breakloop)(Handle*);
    int (*stats)(Handle*, ::pcap_stat*);
    char* (*geterr)(Handle*);
    void (*close)(Handle*);
    int (*setbuff)(Handle*, int);  ///< null where the library has no pcap_setbuff
};

template <typename Handle, typename Header>
class api_over : public capture_api {
  public:
    api_over(const char* name, bool drivercap, library_calls<Handle, Header> calls)
        : name_(name), drivercap_(drivercap), calls_(calls) {}
    ~api_over() override { close(); }

    const char* name() const override { return name_; }
    bool is_drivercap() const override { return drivercap_; }
    bool open(const char* device, int promiscuous, int timeout_ms, int snapshot) override {
        char error[PCAP_ERRBUF_SIZE] = "";
        handle_ = calls_.open_live(device, snapshot, promiscuous, timeout_ms, error);
        EXPECT_NE(handle_, nullptr) << name_ << ": " << error;
        if (handle_ == nullptr) return false;
        EXPECT_EQ(calls_.set_datalink(handle_, DLT_EN10MB), 0)
            << name_ << ": " << calls_.geterr(handle_);
        return true;
    }
    bool activate(const char* device, int timeout_ms, bool immediate) override {
        char error[PCAP_ERRBUF_SIZE] = "";
        handle_ = calls_.create(device, error);
        if (handle_ == nullptr) return false;
        calls_.set_promisc(handle_, 1);
        calls_.set_timeout(handle_, timeout_ms);
        if (immediate) calls_.set_immediate_mode(handle_, 1);
        const int status = calls_.activate(handle_);
        EXPECT_EQ(status, 0) << name_ << ": " << calls_.geterr(handle_);
        return status == 0;
    }
    bool set_filter(const std::string& expression) override {
        ::bpf_program program{};
        if (calls_.compile(handle_, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
            return false;
        const bool set = calls_.setfilter(handle_, &program) == 0;
        ::pcap_freecode(&program);
        return set;
    }
    bool has_setbuff() const override { return calls_.setbuff != nullptr; }
    int set_buffer(int size) override { return calls_.setbuff(handle_, size); }
    bool set_nonblock(bool on) override {
        char error[PCAP_ERRBUF_SIZE] = "";
        return calls_.setnonblock(handle_, on ? 1 : 0, error) == 0;
    }
    bool set_direction(::pcap_direction_t direction) override {
        return calls_.setdirection(handle_, direction) == 0;
    }
    int dispatch(int count, const packet_sink& sink) override {
        return calls_.dispatch(handle_, count, deliver,
                               reinterpret_cast<unsigned char*>(const_cast<packet_sink*>(&sink)));
    }
    int loop(int count, const packet_sink& sink) override {
        return calls_.loop(handle_, count, deliver,
                           reinterpret_cast<unsigned char*>(const_cast<packet_sink*>(&sink)));
    }
    void break_loop() override { calls_.breakloop(handle_); }
    bool stats(::pcap_stat& counted) override { return calls_.stats(handle_, &counted) == 0; }
    std::string error() override { return handle_ ? calls_.geterr(handle_) : ""; }
    void close() override {
        if (handle_ != nullptr) calls_.close(handle_);
        handle_ = nullptr;
    }

  private:
    static void deliver(unsigned char* user, const Header* header, const unsigned char* data) {
        const ::pcap_pkthdr same{
            {header->ts.tv_sec, header->ts.tv_usec}, header->caplen, header->len};
        (*reinterpret_cast<const packet_sink*>(user))(data, same);
    }

    const char* name_;
    bool drivercap_;
    library_calls<Handle, Header> calls_;
    Handle* handle_ = nullptr;
};

/// drivercap's capture API, or the installed libpcap.
inline std::unique_ptr<capture_api> make_api(bool ours) {
    if (ours) {
        return std::make_unique<api_over<pcap_t, pcap_pkthdr>>(
            "drivercap", true,
            library_calls<pcap_t, pcap_pkthdr>{
                drivercap::pcap_open_live, drivercap::pcap_create, drivercap::pcap_set_timeout,
                drivercap::pcap_set_promisc, drivercap::pcap_set_immediate_mode,
                drivercap::pcap_activate, drivercap::pcap_set_datalink, drivercap::pcap_compile,
                drivercap::pcap_setfilter, drivercap::pcap_setnonblock,
                drivercap::pcap_setdirection, drivercap::pcap_dispatch, drivercap::pcap_loop,
                drivercap::pcap_breakloop, drivercap::pcap_stats, drivercap::pcap_geterr,
                drivercap::pcap_close, drivercap::pcap_setbuff});
    }
    return std::make_unique<api_over<::pcap_t, ::pcap_pkthdr>>(
        "libpcap", false,
        library_calls<::pcap_t, ::pcap_pkthdr>{
            ::pcap_open_live, ::pcap_create, ::pcap_set_timeout, ::pcap_set_promisc,
            ::pcap_set_immediate_mode, ::pcap_activate, ::pcap_set_datalink, ::pcap_compile,
            ::pcap_setfilter, ::pcap_setnonblock, ::pcap_setdirection, ::pcap_dispatch, ::pcap_loop,
            ::pcap_breakloop, ::pcap_stats, ::pcap_geterr, ::pcap_close, nullptr});
}

}  // namespace drivercap::testing
