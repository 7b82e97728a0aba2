// The calls that touch no adapter and no handle of ours: libpcap's own
// answers, through the table of the installed libpcap (dead handles, capture
// files, the compiler without a handle, dumpers, the name tables, messages,
// BPF).
#include <pcap/pcap.h>
// After pcap.h, whose types it uses.
#include <pcap/namedb.h>

#include "abi/real_libpcap.h"

using drivercap::abi::real;

#define FORWARD(result, name, parameters, arguments) \
    extern "C" result name parameters { return real().name arguments; }

FORWARD(int, pcap_init, (unsigned int options, char* error_text), (options, error_text))
FORWARD(int, pcap_lookupnet,
        (const char* device, bpf_u_int32* network, bpf_u_int32* netmask, char* error_text),
        (device, network, netmask, error_text))

FORWARD(pcap_t*, pcap_open_dead, (int link_type, int snapshot), (link_type, snapshot))
FORWARD(pcap_t*, pcap_open_dead_with_tstamp_precision,
        (int link_type, int snapshot, u_int precision), (link_type, snapshot, precision))
FORWARD(pcap_t*, pcap_open_offline, (const char* path, char* error_text), (path, error_text))
FORWARD(pcap_t*, pcap_open_offline_with_tstamp_precision,
        (const char* path, u_int precision, char* error_text), (path, precision, error_text))
FORWARD(pcap_t*, pcap_fopen_offline, (FILE * stream, char* error_text), (stream, error_text))
FORWARD(pcap_t*, pcap_fopen_offline_with_tstamp_precision,
        (FILE * stream, u_int precision, char* error_text), (stream, precision, error_text))

FORWARD(int, pcap_compile_nopcap,
        (int snapshot, int link_type, struct bpf_program* program, const char* expression,
         int optimize, bpf_u_int32 netmask),
        (snapshot, link_type, program, expression, optimize, netmask))
FORWARD(void, pcap_freecode, (struct bpf_program * program), (program))
FORWARD(int, pcap_offline_filter,
        (const struct bpf_program* program, const struct pcap_pkthdr* header, const u_char* data),
        (program, header, data))

FORWARD(void, pcap_free_datalinks, (int* types), (types))
FORWARD(void, pcap_free_tstamp_types, (int* types), (types))
FORWARD(int, pcap_datalink_name_to_val, (const char* name), (name))
FORWARD(const char*, pcap_datalink_val_to_name, (int type), (type))
FORWARD(const char*, pcap_datalink_val_to_description, (int type), (type))
FORWARD(const char*, pcap_datalink_val_to_description_or_dlt, (int type), (type))
FORWARD(int, pcap_tstamp_type_name_to_val, (const char* name), (name))
FORWARD(const char*, pcap_tstamp_type_val_to_name, (int type), (type))
FORWARD(const char*, pcap_tstamp_type_val_to_description, (int type), (type))
FORWARD(const char*, pcap_statustostr, (int status), (status))
FORWARD(const char*, pcap_strerror, (int error), (error))

FORWARD(void, pcap_dump, (u_char * dumper, const struct pcap_pkthdr* header, const u_char* data),
        (dumper, header, data))
FORWARD(FILE*, pcap_dump_file, (pcap_dumper_t * dumper), (dumper))
FORWARD(long, pcap_dump_ftell, (pcap_dumper_t * dumper), (dumper))
FORWARD(int64_t, pcap_dump_ftell64, (pcap_dumper_t * dumper), (dumper))
FORWARD(int, pcap_dump_flush, (pcap_dumper_t * dumper), (dumper))
FORWARD(void, pcap_dump_close, (pcap_dumper_t * dumper), (dumper))

FORWARD(struct pcap_etherent*, pcap_next_etherent, (FILE * stream), (stream))
FORWARD(u_char*, pcap_ether_hostton, (const char* name), (name))
FORWARD(u_char*, pcap_ether_aton, (const char* text), (text))
FORWARD(struct addrinfo*, pcap_nametoaddrinfo, (const char* name), (name))
FORWARD(bpf_u_int32, pcap_nametonetaddr, (const char* name), (name))
FORWARD(int, pcap_nametoport, (const char* name, int* port, int* protocol), (name, port, protocol))
FORWARD(int, pcap_nametoportrange, (const char* name, int* low, int* high, int* protocol),
        (name, low, high, protocol))
FORWARD(int, pcap_nametoproto, (const char* name), (name))
FORWARD(int, pcap_nametoeproto, (const char* name), (name))
FORWARD(int, pcap_nametollc, (const char* name), (name))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
FORWARD(bpf_u_int32**, pcap_nametoaddr, (const char* name), (name))
#pragma GCC diagnostic pop

FORWARD(u_int, bpf_filter,
        (const struct bpf_insn* program, const u_char* data, u_int wire_length,
         u_int captured_length),
        (program, data, wire_length, captured_length))
FORWARD(int, bpf_validate, (const struct bpf_insn* program, int length), (program, length))
FORWARD(char*, bpf_image, (const struct bpf_insn* instruction, int number), (instruction, number))
FORWARD(void, bpf_dump, (const struct bpf_program* program, int option), (program, option))

// libpcap's version string, of libpcap's own size: a program that reads it
// holds a copy of that size.
extern "C" const char pcap_version[] = DRIVERCAP_LIBPCAP_VERSION;
