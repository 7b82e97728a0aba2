// Loads PACKET.DLL by its full path in the system directory. The library
// search order (the program's folder, the current folder, PATH) is never
// used: it would let a PACKET.DLL planted in any of them run in our process.
#include "packet_driver/windows/packet_library.h"

#include <windows.h>

#include <bit>
#include <string>

namespace drivercap {
namespace {

std::wstring system_library_path() {
    wchar_t directory[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(directory, length) + L"\\PACKET.DLL";
}

HMODULE load_from_system_directory() {
    const std::wstring path = system_library_path();
    if (path.empty()) return nullptr;
    // The full path names the file; LOAD_LIBRARY_SEARCH_SYSTEM32 keeps the
    // library's own imports to the system directory too. A Windows that does
    // not know that flag refuses it as an invalid parameter: there the altered
    // search order resolves the imports from the library's folder, which is
    // again the system directory.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module && ::GetLastError() == ERROR_INVALID_PARAMETER)
        module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module;
}

template <typename Operation>
bool take(HMODULE module, const char* name, Operation& operation) {
    const FARPROC address = ::GetProcAddress(module, name);
    if (!address) return false;
    operation = std::bit_cast<Operation>(address);
    return true;
}

// A library without all the operations that capture needs is not used at
// all, so that every operation refuses alike instead of some working.
bool take_all(HMODULE module, packet_library& library) {
    return take(module, "PacketGetAdapterNames", library.get_adapter_names) &&
           take(module, "PacketOpenAdapter", library.open_adapter) &&
           take(module, "PacketSetHwFilter", library.set_hw_filter) &&
           take(module, "PacketGetNetType", library.get_net_type) &&
           take(module, "PacketAllocatePacket", library.allocate_packet) &&
           take(module, "PacketInitPacket", library.init_packet) &&
           take(module, "PacketSetBuff", library.set_buff) &&
           take(module, "PacketSetReadTimeout", library.set_read_timeout) &&
           take(module, "PacketReceivePacket", library.receive_packet) &&
           take(module, "PacketGetStats", library.get_stats) &&
           take(module, "PacketSetBpf", library.set_bpf) &&
           take(module, "PacketFreePacket", library.free_packet) &&
           take(module, "PacketCloseAdapter", library.close_adapter);
}

struct loaded_library {
    packet_library operations{};
    bool complete = false;
};

loaded_library load() {
    loaded_library loaded;
    HMODULE module = load_from_system_directory();
    if (!module) return loaded;
    if (!take_all(module, loaded.operations)) {
        ::FreeLibrary(module);
        return loaded_library{};
    }
    // Optional: without them the library still captures.
    take(module, "PacketGetReadEvent", loaded.operations.get_read_event);
    take(module, "PacketSendPacket", loaded.operations.send_packet);
    loaded.complete = true;
    return loaded;
}

}  // namespace

const packet_library* packet_library_get() {
    // Loaded once: a missing library is not looked for again.
    static const loaded_library library = load();
    return library.complete ? &library.operations : nullptr;
}

}  // namespace drivercap
