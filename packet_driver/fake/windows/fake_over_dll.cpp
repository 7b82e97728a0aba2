// The fake driver's control functions (fake_driver.h) for a test program
// whose driver seam is the Windows loader: each one reaches the fake inside
// the PACKET.DLL of the system directory, the library the loader uses, so
// tests written against the fake run unchanged across the DLL boundary.
#include <windows.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "packet_driver/fake/fake_driver.h"
#include "packet_driver/fake/windows/fake_dll_control.h"

namespace drivercap::fake {
namespace {

// Without the fake DLL no test can mean anything: stop loudly.
[[noreturn]] void no_fake_library(const char* why) {
    std::fprintf(stderr, "fake_over_dll: %s\n", why);
    std::abort();
}

const drivercap_fake_controls& controls() {
    static const drivercap_fake_controls* table = [] {
        wchar_t directory[MAX_PATH];
        const UINT length = ::GetSystemDirectoryW(directory, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) no_fake_library("no system directory");
        const std::wstring path = std::wstring(directory, length) + L"\\PACKET.DLL";
        // The same full path as the loader's, so the same loaded library.
        HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) no_fake_library("no PACKET.DLL in the system directory");
        const FARPROC entry = ::GetProcAddress(module, "DrivercapFakeControls");
        if (!entry) no_fake_library("the system's PACKET.DLL is not the fake");
        return std::bit_cast<decltype(&DrivercapFakeControls)>(entry)();
    }();
    return *table;
}

}  // namespace

const char* op_name(op operation) { return controls().op_name(static_cast<int>(operation)); }

void reset() { controls().reset(); }

void set_adapter_names_bytes(const std::vector<std::uint8_t>& bytes) {
    controls().set_adapter_names_bytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void set_adapter_names_wide(const std::u16string& characters) {
    controls().set_adapter_names_wide(characters.data(),
                                      static_cast<std::uint32_t>(characters.size()));
}

void refuse(op operation, int times) { controls().refuse(static_cast<int>(operation), times); }
void refuse_name(const std::string& name) { controls().refuse_name(name.c_str()); }
void set_net_type(std::uint32_t medium, std::uint32_t speed) {
    controls().set_net_type(medium, speed);
}
void set_stats(std::uint32_t received, std::uint32_t dropped) {
    controls().set_stats(received, dropped);
}

void queue_block(const std::vector<std::uint8_t>& bytes, std::int64_t reported) {
    controls().queue_block(bytes.data(), static_cast<std::uint32_t>(bytes.size()), reported);
}

std::size_t queued_blocks() { return controls().queued_blocks(); }

// A copy of the library's log, taken afresh at every call.
const std::vector<call>& calls() {
    static std::vector<call> log;
    std::vector<drivercap_fake_call> copies(controls().calls(0, nullptr, 0));
    controls().calls(0, copies.data(), static_cast<std::uint32_t>(copies.size()));
    log.clear();
    for (const drivercap_fake_call& c : copies) {
        call copy{};
        copy.operation = static_cast<op>(c.operation);
        copy.adapter = c.adapter;
        copy.packet = c.packet;
        copy.pointer = c.pointer;
        copy.value = c.value;
        copy.name = c.name;
        log.push_back(std::move(copy));
    }
    return log;
}

std::vector<call> calls_of(op operation) {
    std::vector<call> out;
    for (const call& c : calls())
        if (c.operation == operation) out.push_back(c);
    return out;
}

int open_adapters() { return controls().open_adapters(); }
int live_packets() { return controls().live_packets(); }
std::uint32_t hw_filter(const ADAPTER* adapter) { return controls().hw_filter(adapter); }
int misuse_count() { return controls().misuse_count(); }
void set_receive_wait(int timeout_ms) { controls().set_receive_wait(timeout_ms); }
// The loader's receive copies what the DLL's places: nothing is lent.
bool set_lending(bool) { return false; }
bool set_visiting(bool) { return false; }
bool read_event_is_set(const ADAPTER* adapter) {
    return controls().read_event_is_set(adapter) != 0;
}
int woken_receives() { return controls().woken_receives(); }

std::vector<std::vector<std::uint8_t>> sent_frames() {
    std::vector<std::vector<std::uint8_t>> frames(controls().sent_frame_count());
    for (std::uint32_t i = 0; i < frames.size(); ++i) {
        frames[i].resize(controls().sent_frame(i, nullptr, 0));
        controls().sent_frame(i, frames[i].data(), static_cast<std::uint32_t>(frames[i].size()));
    }
    return frames;
}

void set_send_error(int error) { controls().set_send_error(error); }

}  // namespace drivercap::fake
