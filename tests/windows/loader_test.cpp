// The driver seam over PACKET.DLL, run under wine by the wine tests (wine/): the
// library comes from the system directory only, a missing or incomplete
// library makes every operation refuse, and GetVersion is the system's own.
#include <gtest/gtest.h>
#include <windows.h>

// psapi.h needs windows.h first.
#include <psapi.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <ios>
#include <string>
#include <vector>

#include "backend/live_capture.h"
#include "discovery/discovery.h"
#include "packet_driver/packet_driver.h"

namespace drivercap::testing {
namespace {

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

std::wstring system_library_path() {
    wchar_t directory[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(directory, MAX_PATH);
    return std::wstring(directory, length) + L"\\PACKET.DLL";
}

// The full paths of every module named PACKET.DLL in this process.
std::vector<std::wstring> loaded_packet_libraries() {
    HMODULE modules[1024];
    DWORD bytes = 0;
    EXPECT_TRUE(::EnumProcessModules(::GetCurrentProcess(), modules, sizeof modules, &bytes));
    std::vector<std::wstring> found;
    for (DWORD i = 0; i < bytes / sizeof(HMODULE); ++i) {
        wchar_t path[MAX_PATH];
        const DWORD length = ::GetModuleFileNameW(modules[i], path, MAX_PATH);
        const std::wstring file(path, length);
        const std::size_t slash = file.find_last_of(L"\\/");
        if (lower(file.substr(slash + 1)) == L"packet.dll") found.push_back(lower(file));
    }
    return found;
}

std::string narrow(const std::wstring& text) { return {text.begin(), text.end()}; }

bool family_9x(std::uint32_t version) { return (version & 0x80000000u) && (version & 0xFFu) > 3; }

TEST(SystemVersion, IsTheSystemsOwnAndTellsTheFamilyTheTestAskedFor) {
    EXPECT_EQ(GetVersion(), ::GetVersion());
    // The wine tests set the prefix's Windows version and say which family it is.
    const char* expected = std::getenv("DRIVERCAP_EXPECT_FAMILY");
    ASSERT_NE(expected, nullptr) << "DRIVERCAP_EXPECT_FAMILY (9x or nt) is not set";
    EXPECT_EQ(family_9x(GetVersion()), std::string(expected) == "9x")
        << "GetVersion gives 0x" << std::hex << GetVersion() << ", expected family " << expected;
}

TEST(SystemLibrary, IsTheOnlyPacketDllLoadedAndComesFromTheSystemDirectory) {
    char16_t list[name_list_characters] = {};
    std::uint32_t length = name_list_characters;
    ASSERT_NE(PacketGetAdapterNames(list, &length), 0)
        << "no working PACKET.DLL in " << narrow(system_library_path());
    const std::vector<std::wstring> loaded = loaded_packet_libraries();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(narrow(loaded[0]), narrow(lower(system_library_path())));
}

// With the fake in the system directory: the read event is the library's
// event object, and the wake is SetEvent on it, which the next receive that
// finds nothing takes back.
TEST(SystemLibrary, TheReadEventIsTheLibrarysAndTheWakeSetsIt) {
    EXPECT_EQ(PacketGetReadEvent(nullptr), no_read_event);
    EXPECT_EQ(wake_receive(nullptr), 0);
    ADAPTER* adapter = PacketOpenAdapter("eth0");
    ASSERT_NE(adapter, nullptr);
    const read_event event = PacketGetReadEvent(adapter);
    ASSERT_NE(event, no_read_event);
    const HANDLE handle = reinterpret_cast<HANDLE>(event);
    EXPECT_EQ(::WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(wake_receive(adapter), 1);
    EXPECT_EQ(::WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
    PACKET* packet = PacketAllocatePacket();
    ASSERT_NE(packet, nullptr);
    unsigned char buffer[64];
    PacketInitPacket(packet, buffer, sizeof buffer);
    EXPECT_EQ(PacketReceivePacket(adapter, packet, 1), 1);
    EXPECT_EQ(packet->received_bytes, 0u);
    EXPECT_EQ(::WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    PacketFreePacket(packet);
    PacketCloseAdapter(adapter);
}

// The library has no direction: the loader takes both alone.
TEST(SystemLibrary, TheDirectionIsBothAlone) {
    EXPECT_EQ(set_capture_direction(nullptr, capture_direction::both), 0);
    ADAPTER* adapter = PacketOpenAdapter("eth0");
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(set_capture_direction(adapter, capture_direction::both), 1);
    EXPECT_EQ(set_capture_direction(adapter, capture_direction::in), 0);
    EXPECT_EQ(set_capture_direction(adapter, capture_direction::out), 0);
    PacketCloseAdapter(adapter);
}

// The library stamps in microseconds and delivers its frames as they are:
// the loader takes micro alone and no link header.
TEST(SystemLibrary, MicrosecondsAloneAndNoLinkHeader) {
    EXPECT_EQ(set_timestamp_precision(nullptr, timestamp_precision::micro), 0);
    ADAPTER* adapter = PacketOpenAdapter("eth0");
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(set_timestamp_precision(adapter, timestamp_precision::micro), 1);
    EXPECT_EQ(set_timestamp_precision(adapter, timestamp_precision::nano), 0);
    EXPECT_EQ(set_link_type(adapter, DLT_LINUX_SLL), 0);
    EXPECT_EQ(set_link_type(adapter, DLT_LINUX_SLL2), 0);
    PacketCloseAdapter(adapter);
}

// With a library that has every operation of capture but neither
// PacketGetReadEvent nor PacketSendPacket (the planted one, in the system
// directory): it is used all the same, and only the wake and sending refuse,
// the send as not supported.
TEST(LibraryWithoutReadEvent, CapturesButCannotBeWokenNorSend) {
    ADAPTER* adapter = PacketOpenAdapter("planted");
    ASSERT_NE(adapter, nullptr) << "the library was not used";
    EXPECT_EQ(PacketGetReadEvent(adapter), no_read_event);
    EXPECT_EQ(wake_receive(adapter), 0);
    bpf_stat stats{};
    EXPECT_EQ(PacketGetStats(adapter, &stats), 1);
    EXPECT_EQ(stats.bs_recv, 7u);
    PACKET* packet = PacketAllocatePacket();
    ASSERT_NE(packet, nullptr);
    std::uint8_t frame[60] = {};
    PacketInitPacket(packet, frame, sizeof frame);
    ::SetLastError(0);
    EXPECT_EQ(PacketSendPacket(adapter, packet, 1), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    PacketFreePacket(packet);
    PacketCloseAdapter(adapter);
}

// Run with no PACKET.DLL in the system directory, or one without
// PacketCloseAdapter; copies planted elsewhere must change nothing.
TEST(NoUsableLibrary, EveryOperationRefusesAndTouchesNothing) {
    unsigned char list[2 * name_list_characters];
    std::memset(list, 0xAB, sizeof list);
    std::uint32_t length = name_list_characters;
    EXPECT_EQ(PacketGetAdapterNames(list, &length), 0);
    EXPECT_EQ(length, name_list_characters);
    for (unsigned char byte : list) ASSERT_EQ(byte, 0xAB);

    EXPECT_EQ(PacketOpenAdapter("eth0"), nullptr);
    EXPECT_EQ(PacketAllocatePacket(), nullptr);

    // Operations on an adapter or packet descriptor: none may reach anything.
    int dummy = 0;
    ADAPTER* adapter = reinterpret_cast<ADAPTER*>(&dummy);
    PACKET packet{};
    unsigned char buffer[16];
    EXPECT_EQ(PacketSetHwFilter(adapter, ndis_packet_type_promiscuous), 0);
    net_type type{99, 99};
    EXPECT_EQ(PacketGetNetType(adapter, &type), 0);
    EXPECT_EQ(type.medium, 99u);
    EXPECT_EQ(type.speed, 99u);
    PacketInitPacket(&packet, buffer, sizeof buffer);
    EXPECT_EQ(packet.buffer, nullptr);
    EXPECT_EQ(packet.length, 0u);
    EXPECT_EQ(PacketSetBuff(adapter, default_driver_buffer_size), 0);
    EXPECT_EQ(PacketSetReadTimeout(adapter, 100), 0);
    packet.received_bytes = 77;
    EXPECT_EQ(PacketReceivePacket(adapter, &packet, 1), 0);
    EXPECT_EQ(packet.received_bytes, 77u);
    bpf_stat stats{5, 6};
    EXPECT_EQ(PacketGetStats(adapter, &stats), 0);
    EXPECT_EQ(stats.bs_recv, 5u);
    EXPECT_EQ(stats.bs_drop, 6u);
    ::bpf_program program{0, nullptr};
    EXPECT_EQ(PacketSetBpf(adapter, &program), 0);
    EXPECT_EQ(PacketSendPacket(adapter, &packet, 1), 0);
    EXPECT_EQ(PacketGetReadEvent(adapter), no_read_event);
    EXPECT_EQ(wake_receive(adapter), 0);
    EXPECT_EQ(set_capture_direction(adapter, capture_direction::both), 0);
    PacketFreePacket(&packet);
    PacketCloseAdapter(adapter);

    // An incomplete library is let go again, not kept half used.
    EXPECT_TRUE(loaded_packet_libraries().empty());
}

TEST(NoUsableLibrary, LookupAndOpenFailWithTheirMessages) {
    char error_text[PCAP_ERRBUF_SIZE] = {};
    EXPECT_EQ(pcap_lookupdev(error_text), nullptr);
    EXPECT_STREQ(error_text, "pcap_lookupdev(): no adapters found");
    EXPECT_EQ(pcap_open_live("eth0", 96, 1, 100, error_text), nullptr);
    EXPECT_STREQ(error_text, "pcap_open_live(): couldn't open adapter");
}

}  // namespace
}  // namespace drivercap::testing
