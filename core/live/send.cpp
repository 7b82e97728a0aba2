// pcap_sendpacket and pcap_inject: the checks libpcap makes, with its words,
// before the backend sends through a live handle's adapter.
#include <climits>

#include "backend/error_text.h"
#include "core/live/capture_file_source.h"
#include "core/live/core_live.h"

namespace drivercap {

namespace {

// libpcap adds the text of whatever errno held to its length messages; that
// says nothing of the call, so these stop at libpcap's own words.
constexpr char not_positive_message[] = "The number of bytes to be sent must be positive";
constexpr char zero_message[] = "The number of bytes to be injected must not be zero";
constexpr char too_many_message[] = "More than 2147483647 bytes cannot be injected";
constexpr char capture_file_message[] = "Sending packets isn't supported on savefiles";
constexpr char dead_message[] = "Packets can't be sent on a pcap_open_dead pcap_t";
static_assert(INT_MAX == 2147483647, "the message names INT_MAX");

int refuse(pcap_t* handle, const char* message) {
    copy_message(handle->error_text, message);
    return PCAP_ERROR;
}

// The handle's own refusal, or what the backend's send gives.
int send_checked(pcap_t* handle, const void* bytes, int size, const char* operation) {
    if (is_capture_file(handle)) return refuse(handle, capture_file_message);
    if (handle->descriptor < 0) return refuse(handle, dead_message);
    return send_frame(handle, bytes, size, operation);
}

}  // namespace

int pcap_sendpacket(pcap_t* handle, const unsigned char* bytes, int size) {
    if (size <= 0) return refuse(handle, not_positive_message);
    return send_checked(handle, bytes, size, "pcap_sendpacket") < 0 ? PCAP_ERROR : 0;
}

int pcap_inject(pcap_t* handle, const void* bytes, std::size_t size) {
    if (size > INT_MAX) return refuse(handle, too_many_message);
    if (size == 0) return refuse(handle, zero_message);
    return send_checked(handle, bytes, static_cast<int>(size), "pcap_inject");
}

}  // namespace drivercap
