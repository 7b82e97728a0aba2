// Device and network discovery: the adapter-name table, the default capture
// device and the network number and netmask of this host.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>

namespace drivercap {

inline constexpr int adapter_name_capacity = 4;

/// Name blocks of the latest enumeration. Blocks are never freed, so every
/// name handed out stays valid for the life of the process.
extern char* adapter_names[adapter_name_capacity];
extern int adapter_name_count;

/// Rebuilds adapter_names from the packet driver; returns the new count.
int enumerate_adapters();

/// The default capture device, or null with a message in `error_text`.
char* pcap_lookupdev(char* error_text);

/// The IPv4 network number and netmask of this host, by address class, in
/// host order; 0, or -1 with a message in `error_text`. `device` is unused.
int pcap_lookupnet(const char* device, std::uint32_t* network, std::uint32_t* netmask,
                   char* error_text);

// ---- The list of every adapter.

/// One adapter of pcap_findalldevs' list, with the fields of libpcap's record.
/// The driver's list holds names only; the flags, addresses and description
/// are what the host layer knows of the interface of that name (none on
/// Windows).
struct pcap_if {
    pcap_if* next;           ///< the next adapter, null after the last
    char* name;              ///< the name to give pcap_open_live
    char* description;       ///< the host's description of it (the "any" device's), else null
    ::pcap_addr* addresses;  ///< the interface's addresses as libpcap lists them; may be null
    /// libpcap's flags: PCAP_IF_LOOPBACK, _UP, _RUNNING, _WIRELESS and one
    /// PCAP_IF_CONNECTION_STATUS_* value; 0 when the host does not know the
    /// interface.
    std::uint32_t flags;
};
using pcap_if_t = pcap_if;

/// Lists every adapter of the packet driver's list, in the driver's order (no
/// adapter is opened, and the 4-entry table of pcap_lookupdev is no limit;
/// the list may hold 65536 characters), each with the host's flags and
/// addresses for it. 0 with `*devices` at the first entry, or null when the
/// list is empty; -1 with `*devices` null and a message in `error_text`
/// (PCAP_ERRBUF_SIZE characters): "pcap_findalldevs(): PacketGetAdapterNames
/// failed" when the driver refuses, the host layer's message when it cannot
/// list the interfaces ("getifaddrs: ..."), "malloc: ..." when memory runs
/// out. Free the list with pcap_freealldevs. A program that calls it links a
/// host layer (drivercap::host_posix).
int pcap_findalldevs(pcap_if_t** devices, char* error_text);
/// Frees a list from pcap_findalldevs, names and addresses included; null is
/// accepted.
void pcap_freealldevs(pcap_if_t* devices);

// ---- Why an adapter cannot be captured on.

/// Why the driver refused to open `device` (pcap_open_live failed with
/// "pcap_open_live(): couldn't open adapter"), as libpcap's status code. Call
/// it right after the refused open, on the same thread: it reads the system
/// error the driver left there (errno on Linux, GetLastError on Windows) and
/// gives it back unchanged, so that the caller can still name it.
/// PCAP_ERROR_NO_SUCH_DEVICE for no such device, PCAP_ERROR_PERM_DENIED for
/// no right to capture (on Linux, CAP_NET_RAW), PCAP_ERROR_IFACE_NOT_UP for a
/// device that is down, PCAP_ERROR for any other cause the driver named (a
/// descriptor limit, memory), which is no missing right. When the driver left
/// no error, the lists decide: a device the driver does not list does not
/// exist, one the host reports down is not up, any other listed one lacks the
/// right; PCAP_ERROR when the list cannot be had. The backend refuses with the
/// same message, and no system error, once its adapter slots are used up;
/// that refusal is not the driver's, and this cannot tell it apart.
int pcap_open_refusal(const char* device);

/// Whether the host reports `device` down, so that a capture on it would see
/// nothing (libpcap's PCAP_ERROR_IFACE_NOT_UP); false when it is up, when the
/// host does not know it, and when the host's list cannot be had. The Linux
/// driver refuses a device that is down at the open; with a driver that opens
/// it, ask once the adapter is open. A link that goes down later is an idle
/// link, the caller's to judge.
bool pcap_device_is_down(const char* device);

}  // namespace drivercap
