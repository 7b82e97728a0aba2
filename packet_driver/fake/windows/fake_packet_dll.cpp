// The fake packet driver as a Windows PACKET.DLL. The thirteen exports
// forward to the fake; the fake answers as the system it runs on: its
// version is the system's own GetVersion, so the 95/98/Me family gets the
// 8-bit name list and every other family the wide list, and a script's
// names-text is encoded for that family. The script named by
// DRIVERCAP_FAKE_SCRIPT is applied before the first operation answers.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "packet_driver/fake/fake_driver.h"
#include "packet_driver/fake/script.h"
#include "packet_driver/fake/windows/fake_dll_control.h"
#include "packet_driver/windows/packet_dll.h"

namespace {

namespace fake = drivercap::fake;

void follow_system_version() { fake::set_version(::GetVersion()); }

// A version line would make the fake disagree with the system it runs on.
bool apply_text(const std::string& text, std::string& error) {
    auto parsed = fake::parse_script(text, error);
    if (!parsed) return false;
    parsed->version.reset();
    fake::apply_script(*parsed);
    return true;
}

bool apply_env_script(std::string& error) {
    const char* path = std::getenv(fake::script_env_var);
    if (!path || !*path) return true;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string("cannot read ") + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (apply_text(text.str(), error)) return true;
    error = std::string(path) + ": " + error;
    return false;
}

// A script that cannot be applied makes every operation refuse for ever, so
// that a test with a broken script fails instead of running unscripted. The
// reason goes to the debugger's channel (WINEDEBUG=+debugstr under wine).
void refuse_everything(const std::string& reason) {
    fake::reset();
    follow_system_version();
    for (int i = 0; i < fake::op_count; ++i) fake::refuse(static_cast<fake::op>(i));
    ::OutputDebugStringA(("fake PACKET.DLL: " + reason + "\n").c_str());
}

void prepare() {
    static const bool prepared = [] {
        follow_system_version();
        std::string error;
        if (!apply_env_script(error)) refuse_everything(error);
        return true;
    }();
    (void)prepared;
}

void copy_cut(const std::string& text, char* area, std::uint32_t size) {
    if (!area || size == 0) return;
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    text.copy(area, n);
    area[n] = '\0';
}

}  // namespace

extern "C" {

drivercap::driver_bool PacketGetAdapterNames(void* buffer, std::uint32_t* length) {
    prepare();
    return drivercap::PacketGetAdapterNames(buffer, length);
}

drivercap::ADAPTER* PacketOpenAdapter(const char* name) {
    prepare();
    return drivercap::PacketOpenAdapter(name);
}

drivercap::driver_bool PacketSetHwFilter(drivercap::ADAPTER* adapter, std::uint32_t filter) {
    prepare();
    return drivercap::PacketSetHwFilter(adapter, filter);
}

drivercap::driver_bool PacketGetNetType(drivercap::ADAPTER* adapter, drivercap::net_type* type) {
    prepare();
    return drivercap::PacketGetNetType(adapter, type);
}

drivercap::PACKET* PacketAllocatePacket() {
    prepare();
    return drivercap::PacketAllocatePacket();
}

void PacketInitPacket(drivercap::PACKET* packet, void* buffer, std::uint32_t length) {
    prepare();
    drivercap::PacketInitPacket(packet, buffer, length);
}

drivercap::driver_bool PacketSetBuff(drivercap::ADAPTER* adapter, int size) {
    prepare();
    return drivercap::PacketSetBuff(adapter, size);
}

drivercap::driver_bool PacketSetReadTimeout(drivercap::ADAPTER* adapter, int timeout_ms) {
    prepare();
    return drivercap::PacketSetReadTimeout(adapter, timeout_ms);
}

drivercap::driver_bool PacketReceivePacket(drivercap::ADAPTER* adapter, drivercap::PACKET* packet,
                                           drivercap::driver_bool sync) {
    prepare();
    return drivercap::PacketReceivePacket(adapter, packet, sync);
}

drivercap::driver_bool PacketGetStats(drivercap::ADAPTER* adapter, drivercap::bpf_stat* stats) {
    prepare();
    return drivercap::PacketGetStats(adapter, stats);
}

drivercap::driver_bool PacketSetBpf(drivercap::ADAPTER* adapter, const ::bpf_program* program) {
    prepare();
    return drivercap::PacketSetBpf(adapter, program);
}

void PacketFreePacket(drivercap::PACKET* packet) {
    prepare();
    drivercap::PacketFreePacket(packet);
}

void PacketCloseAdapter(drivercap::ADAPTER* adapter) {
    prepare();
    drivercap::PacketCloseAdapter(adapter);
}

void DrivercapFakeReset() {
    prepare();
    fake::reset();
    follow_system_version();
}

int DrivercapFakeScript(const char* text, char* error, std::uint32_t size) {
    prepare();
    std::string why;
    if (apply_text(text ? text : "", why)) return 1;
    copy_cut(why, error, size);
    return 0;
}

std::uint32_t DrivercapFakeLog(char* text, std::uint32_t size) {
    prepare();
    std::string log;
    for (const fake::call& c : fake::calls()) {
        log += fake::op_name(c.operation);
        log += ' ';
        log += c.operation == fake::op::open_adapter ? c.name : std::to_string(c.value);
        log += '\n';
    }
    copy_cut(log, text, size);
    return static_cast<std::uint32_t>(log.size());
}

void DrivercapFakeCounts(drivercap_fake_counts* counts) {
    prepare();
    counts->open_adapters = fake::open_adapters();
    counts->live_packets = fake::live_packets();
    counts->misuse = fake::misuse_count();
    counts->queued_blocks = static_cast<int>(fake::queued_blocks());
}

}  // extern "C"
