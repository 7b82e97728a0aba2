// The fake packet driver as a Windows PACKET.DLL. The exports of the driver
// operations forward to the fake (its read event is an event object, which
// the Windows loader sets to wake a receive); the fake answers as the system it runs on: its
// version is the system's own GetVersion, so the 95/98/Me family gets the
// 8-bit name list and every other family the wide list, and a script's
// names-text is encoded for that family. The script named by
// DRIVERCAP_FAKE_SCRIPT is applied before the first operation answers.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "packet_driver/fake/fake_driver.h"
#include "packet_driver/fake/script.h"
#include "packet_driver/fake/windows/fake_dll_control.h"
#include "packet_driver/windows/packet_dll.h"

namespace {

namespace fake = drivercap::fake;

void follow_system_version() { fake::set_version(::GetVersion()); }

void reset_to_system() {
    fake::reset();
    follow_system_version();
}

// A version line would make the fake disagree with the system it runs on,
// so it is dropped.
bool apply_env_script(std::string& error) {
    const char* path = std::getenv(fake::script_env_var);
    if (!path || !*path) return true;
    auto parsed = fake::read_script(path, error);
    if (!parsed) return false;
    parsed->version.reset();
    fake::apply_script(*parsed);
    return true;
}

// A script that cannot be applied makes every operation refuse for ever, so
// that a test with a broken script fails instead of running unscripted. The
// reason goes to the debugger's channel (WINEDEBUG=+debugstr under wine).
void refuse_everything(const std::string& reason) {
    reset_to_system();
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

std::uint32_t copy_calls(std::uint32_t first, drivercap_fake_call* out, std::uint32_t capacity) {
    const std::vector<fake::call>& log = fake::calls();
    for (std::size_t i = first, k = 0; i < log.size() && k < capacity; ++i, ++k) {
        const fake::call& c = log[i];
        drivercap_fake_call& copy = out[k];
        copy.operation = static_cast<int>(c.operation);
        copy.adapter = c.adapter;
        copy.packet = c.packet;
        copy.pointer = c.pointer;
        copy.value = c.value;
        const std::size_t n = std::min(c.name.size(), sizeof copy.name - 1);
        c.name.copy(copy.name, n);
        copy.name[n] = '\0';
    }
    return static_cast<std::uint32_t>(log.size());
}

const drivercap_fake_controls controls{
    [](int operation) { return fake::op_name(static_cast<fake::op>(operation)); },
    reset_to_system,
    [](const std::uint8_t* bytes, std::uint32_t count) {
        fake::set_adapter_names_bytes(std::vector<std::uint8_t>(bytes, bytes + count));
    },
    [](const char16_t* characters, std::uint32_t count) {
        fake::set_adapter_names_wide(std::u16string(characters, count));
    },
    [](int operation, int times) { fake::refuse(static_cast<fake::op>(operation), times); },
    [](const char* name) { fake::refuse_name(name); },
    fake::set_net_type,
    fake::set_stats,
    [](const std::uint8_t* bytes, std::uint32_t count, std::int64_t reported) {
        fake::queue_block(std::vector<std::uint8_t>(bytes, bytes + count), reported);
    },
    [] { return static_cast<std::uint32_t>(fake::queued_blocks()); },
    copy_calls,
    fake::open_adapters,
    fake::live_packets,
    fake::hw_filter,
    fake::misuse_count,

    [] { return static_cast<std::uint32_t>(fake::sent_frames().size()); },
    [](std::uint32_t index, std::uint8_t* out, std::uint32_t capacity) {
        const std::vector<std::vector<std::uint8_t>> frames = fake::sent_frames();
        if (index >= frames.size()) return std::uint32_t{0};
        const std::vector<std::uint8_t>& frame = frames[index];
        std::copy_n(frame.begin(), std::min<std::size_t>(frame.size(), capacity), out);
        return static_cast<std::uint32_t>(frame.size());
    },
    fake::set_send_error,
    fake::set_receive_wait,
    [](const drivercap::ADAPTER* adapter) { return fake::read_event_is_set(adapter) ? 1 : 0; },
    fake::woken_receives,
};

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

drivercap::driver_bool PacketSendPacket(drivercap::ADAPTER* adapter, drivercap::PACKET* packet,
                                        drivercap::driver_bool sync) {
    prepare();
    return drivercap::PacketSendPacket(adapter, packet, sync);
}

void* PacketGetReadEvent(drivercap::ADAPTER* adapter) {
    prepare();
    const drivercap::read_event event = drivercap::PacketGetReadEvent(adapter);
    return event == drivercap::no_read_event ? nullptr : reinterpret_cast<void*>(event);
}

const drivercap_fake_controls* DrivercapFakeControls() {
    prepare();
    return &controls;
}

}  // extern "C"
