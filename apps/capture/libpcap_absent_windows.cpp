// What capture has on Windows in place of libpcap's filter compiler,
// capture-file reader and writer (filter.cpp, file_input.cpp,
// capture_file.cpp elsewhere): nothing. The build has no libpcap, so an
// expression, -w and -r each end the run with one message.
#include <string>

#include "apps/capture/capture_file.h"
#include "apps/capture/file_input.h"
#include "apps/capture/filter.h"

namespace drivercap::capture_app {
namespace {

constexpr char no_libpcap[] = "this build has no filter compiler or capture files";

}  // namespace

bool install_filter(pcap_t*, const std::string&, std::uint32_t, std::string& error) {
    error = no_libpcap;
    return false;
}

// No compiler takes any type: the -L list says so of each, and an adapter of
// type 100 or 101 still shows its frames as Ethernet.
bool compiler_refuses(int) { return true; }

pcap_t* open_input(const std::string&, std::string& error) {
    error = no_libpcap;
    return nullptr;
}

std::string reading_line(pcap_t*, const std::string&) { return {}; }

capture_file::~capture_file() = default;

bool capture_file::open(pcap_t*, const std::string&, std::string& error) {
    error = no_libpcap;
    return false;
}

void capture_file::write_packet(unsigned char*, const pcap_pkthdr*, const unsigned char*) {}

void capture_file::write_out() {}

bool capture_file::finish(bool, std::string&) { return true; }

}  // namespace drivercap::capture_app
