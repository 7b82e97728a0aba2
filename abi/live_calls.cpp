// The calls that reach adapters, and every call on a handle: a handle of ours
// goes to the core (drivercap::), one that libpcap made to libpcap. Here the
// two ABIs meet, and only conversions are made: handles (the registry),
// packet headers (our 16 bytes to libpcap's 24), codes and messages where
// libpcap's ABI promises more than the core says.
#include <linux/if_ether.h>
#include <pcap/pcap.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "abi/handles.h"
#include "abi/real_libpcap.h"
#include "backend/held_records.h"
#include "core/core.h"
#include "core/libpcap/libpcap_bridge.h"
#include "discovery/discovery.h"

using drivercap::abi::adopt;
using drivercap::abi::forget;
using drivercap::abi::live_handle;
using drivercap::abi::ours;
using drivercap::abi::real;

namespace {

// libpcap's words for a handle used before pcap_activate.
constexpr char not_activated_message[] = "This handle hasn't been activated yet";

int not_activated(live_handle* handle) {
    std::strcpy(handle->core->error_text, not_activated_message);
    return PCAP_ERROR_NOT_ACTIVATED;
}

// Ours and activated: the handle the core serves.
drivercap::pcap_t* activated(live_handle* handle) {
    return handle->core->awaiting_activation ? nullptr : handle->core;
}

// The program's handler and user value, under the core's handler.
struct forwarded_handler {
    pcap_handler handler;
    u_char* user;
};

// The core's user value for a call: `forward` lives until that call ends.
u_char* as_user(forwarded_handler&& forward) { return reinterpret_cast<u_char*>(&forward); }

void hand_over(unsigned char* user, const drivercap::pcap_pkthdr* header,
               const unsigned char* data) {
    const auto* forward = reinterpret_cast<const forwarded_handler*>(user);
    const ::pcap_pkthdr converted = drivercap::to_libpcap_header(*header);
    forward->handler(forward->user, &converted, data);
}

// The discovery list is libpcap's record under our name.
static_assert(sizeof(drivercap::pcap_if) == sizeof(::pcap_if) &&
              offsetof(drivercap::pcap_if, next) == offsetof(::pcap_if, next) &&
              offsetof(drivercap::pcap_if, name) == offsetof(::pcap_if, name) &&
              offsetof(drivercap::pcap_if, description) == offsetof(::pcap_if, description) &&
              offsetof(drivercap::pcap_if, addresses) == offsetof(::pcap_if, addresses) &&
              offsetof(drivercap::pcap_if, flags) == offsetof(::pcap_if, flags));

}  // namespace

// A call on a handle that needs it activated: ours to the core with `core`
// standing for the core's handle, libpcap's to libpcap.
#define ON_HANDLE(result, name, parameters, core_arguments, arguments) \
    extern "C" result name parameters {                                \
        if (live_handle* mine = ours(handle)) {                        \
            drivercap::pcap_t* core = activated(mine);                 \
            if (!core) return not_activated(mine);                     \
            return drivercap::name core_arguments;                     \
        }                                                              \
        return real().name arguments;                                  \
    }

// A call on a handle, activated or not: ours to the core, libpcap's to libpcap.
#define ANY_HANDLE(result, name, parameters, core_arguments, arguments) \
    extern "C" result name parameters {                                 \
        if (live_handle* mine = ours(handle)) {                         \
            drivercap::pcap_t* core = mine->core;                       \
            return drivercap::name core_arguments;                      \
        }                                                               \
        return real().name arguments;                                   \
    }

// A setting of a handle not yet activated (the core refuses it after).
#define SETTING(name) \
    ANY_HANDLE(int, name, (pcap_t * handle, int value), (core, value), (handle, value))

// ---- Opening.

extern "C" pcap_t* pcap_create(const char* device, char* error_text) {
    drivercap::pcap_t* core = drivercap::pcap_create(device, error_text);
    if (!core) return nullptr;
    pcap_t* handle = adopt(core, error_text);
    if (!handle) drivercap::pcap_close(core);
    return handle;
}

SETTING(pcap_set_snaplen)
SETTING(pcap_set_promisc)
SETTING(pcap_set_timeout)
SETTING(pcap_set_buffer_size)
SETTING(pcap_set_immediate_mode)
SETTING(pcap_set_rfmon)
SETTING(pcap_set_tstamp_type)
SETTING(pcap_set_tstamp_precision)

ANY_HANDLE(int, pcap_can_set_rfmon, (pcap_t * handle), (core), (handle))

ANY_HANDLE(int, pcap_get_tstamp_precision, (pcap_t * handle), (core), (handle))

ANY_HANDLE(int, pcap_list_tstamp_types, (pcap_t * handle, int** types), (core, types),
           (handle, types))

// The driver captures every protocol: only that (0, libpcap's default, or
// ETH_P_ALL) is accepted.
extern "C" int pcap_set_protocol_linux(pcap_t* handle, int protocol) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_set_protocol_linux(handle, protocol);
    if (!mine->core->awaiting_activation) {
        std::strcpy(mine->core->error_text, "can't perform  operation on activated capture");
        return PCAP_ERROR_ACTIVATED;
    }
    if (protocol == 0 || protocol == ETH_P_ALL) return 0;
    std::strcpy(mine->core->error_text,
                "pcap_set_protocol_linux(): the driver captures every protocol");
    return PCAP_ERROR;
}

namespace {

// The system error libpcap leaves behind a refused activation on Linux, which
// programs print after its message (ngrep: "dcd0: That device is not up:
// Invalid argument"); ours would be whatever the core's last look at the
// system left.
void leave_libpcaps_errno(int status) {
    switch (status) {
        case PCAP_ERROR_NO_SUCH_DEVICE:
            errno = ENODEV;
            break;
        case PCAP_ERROR_IFACE_NOT_UP:
            errno = EINVAL;
            break;
        case PCAP_ERROR_PERM_DENIED:
        case PCAP_ERROR_PROMISC_PERM_DENIED:
            errno = EPERM;
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int pcap_activate(pcap_t* handle) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_activate(handle);
    int status = drivercap::pcap_activate(mine->core);
    // Non-blocking mode chosen before activation, applied as libpcap applies
    // it (the core's message says why it failed).
    if (status >= 0 && mine->nonblock_on_activation &&
        drivercap::pcap_setnonblock(mine->core, 1, nullptr) < 0)
        status = PCAP_ERROR;
    // As libpcap, a failure without a message of its own gets the code's.
    if (status < 0 && mine->core->error_text[0] == '\0')
        std::snprintf(mine->core->error_text, PCAP_ERRBUF_SIZE, "%s",
                      real().pcap_statustostr(status));
    leave_libpcaps_errno(status);
    return status;
}

// pcap_create, the three settings and pcap_activate, with libpcap's message.
extern "C" pcap_t* pcap_open_live(const char* device, int snapshot, int promiscuous, int timeout_ms,
                                  char* error_text) {
    pcap_t* handle = pcap_create(device, error_text);
    if (!handle) return nullptr;
    pcap_set_snaplen(handle, snapshot);
    pcap_set_promisc(handle, promiscuous);
    pcap_set_timeout(handle, timeout_ms);
    const int status = pcap_activate(handle);
    if (status >= 0) return handle;
    const char* name = device ? device : "any";
    const char* message = pcap_geterr(handle);
    if (status == PCAP_ERROR)
        std::snprintf(error_text, PCAP_ERRBUF_SIZE, "%s: %s", name, message);
    else if (status == PCAP_ERROR_NO_SUCH_DEVICE || status == PCAP_ERROR_PERM_DENIED ||
             status == PCAP_ERROR_PROMISC_PERM_DENIED)
        std::snprintf(error_text, PCAP_ERRBUF_SIZE, "%s: %s (%s)", name,
                      real().pcap_statustostr(status), message);
    else
        std::snprintf(error_text, PCAP_ERRBUF_SIZE, "%s: %s", name,
                      real().pcap_statustostr(status));
    pcap_close(handle);
    leave_libpcaps_errno(status);
    return nullptr;
}

extern "C" int pcap_findalldevs(pcap_if_t** devices, char* error_text) {
    drivercap::pcap_if_t* list = nullptr;
    const int result = drivercap::pcap_findalldevs(&list, error_text);
    *devices = reinterpret_cast<pcap_if_t*>(list);
    return result;
}

extern "C" void pcap_freealldevs(pcap_if_t* devices) {
    drivercap::pcap_freealldevs(reinterpret_cast<drivercap::pcap_if_t*>(devices));
}

extern "C" char* pcap_lookupdev(char* error_text) { return drivercap::pcap_lookupdev(error_text); }

extern "C" const char* pcap_lib_version() {
    // The core's text wraps libpcap's, which it asks for by this very name:
    // that inner call is libpcap's.
    static thread_local bool inside = false;
    if (inside) return real().pcap_lib_version();
    inside = true;
    const char* text = drivercap::pcap_lib_version();
    inside = false;
    return text;
}

// ---- Reading.

namespace {

// A read the driver refused because the interface was deleted, in libpcap's
// words for it, which programs print ("tcpdump: pcap_loop: The interface
// disappeared"); every other failure keeps the core's.
int read_result(drivercap::pcap_t* core, int result) {
    if (result == PCAP_ERROR && errno == ENODEV)
        std::strcpy(core->error_text, "The interface disappeared");
    return result;
}

}  // namespace

// pcap_loop and pcap_dispatch: ours to the core, with libpcap's words for a
// deleted interface; libpcap's to libpcap.
#define READ_CALL(name)                                                                       \
    extern "C" int name(pcap_t* handle, int count, pcap_handler handler, u_char* user) {      \
        live_handle* mine = ours(handle);                                                     \
        if (!mine) return real().name(handle, count, handler, user);                          \
        drivercap::pcap_t* core = activated(mine);                                            \
        if (!core) return not_activated(mine);                                                \
        return read_result(core, drivercap::name(core, count, hand_over,                      \
                                                 as_user(forwarded_handler{handler, user}))); \
    }

READ_CALL(pcap_loop)
READ_CALL(pcap_dispatch)

extern "C" int pcap_next_ex(pcap_t* handle, struct pcap_pkthdr** header, const u_char** data) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_next_ex(handle, header, data);
    drivercap::pcap_t* core = activated(mine);
    if (!core) return not_activated(mine);
    drivercap::pcap_pkthdr* ours_header = nullptr;
    const int result = read_result(core, drivercap::pcap_next_ex(core, &ours_header, data));
    if (result == 1) {
        mine->next_header = drivercap::to_libpcap_header(*ours_header);
        *header = &mine->next_header;
    }
    return result;
}

extern "C" const u_char* pcap_next(pcap_t* handle, struct pcap_pkthdr* header) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_next(handle, header);
    drivercap::pcap_t* core = activated(mine);
    if (!core) {
        not_activated(mine);
        return nullptr;
    }
    drivercap::pcap_pkthdr ours_header{};
    const u_char* data = drivercap::pcap_next(core, &ours_header);
    if (data) *header = drivercap::to_libpcap_header(ours_header);
    return data;
}

ANY_HANDLE(void, pcap_breakloop, (pcap_t * handle), (core), (handle))

extern "C" int pcap_stats(pcap_t* handle, struct pcap_stat* stats) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_stats(handle, stats);
    drivercap::pcap_t* core = activated(mine);
    if (!core) return not_activated(mine);
    // The driver counts no drops of the interface's own.
    stats->ps_ifdrop = 0;
    return drivercap::pcap_stats(core, stats);
}

// As libpcap, no program, or one that is not valid BPF, is refused before the
// driver sees it.
extern "C" int pcap_setfilter(pcap_t* handle, struct bpf_program* program) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_setfilter(handle, program);
    drivercap::pcap_t* core = activated(mine);
    if (!core) return not_activated(mine);
    if (!program) {
        std::strcpy(core->error_text, "setfilter: No filter specified");
        return PCAP_ERROR;
    }
    if (!real().bpf_validate(program->bf_insns, static_cast<int>(program->bf_len))) {
        std::strcpy(core->error_text, "BPF program is not valid");
        return PCAP_ERROR;
    }
    // The records the handle holds are judged by the installed libpcap's
    // interpreter, as the driver judges those that wait in it.
    drivercap::set_held_record_judge(real().bpf_filter);
    return drivercap::pcap_setfilter(core, program);
}
// Before activation libpcap notes the choice, and pcap_activate applies it.
extern "C" int pcap_setnonblock(pcap_t* handle, int nonblock, char* error_text) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_setnonblock(handle, nonblock, error_text);
    drivercap::pcap_t* core = activated(mine);
    if (!core) {
        mine->nonblock_on_activation = nonblock != 0;
        return 0;
    }
    return drivercap::pcap_setnonblock(core, nonblock, error_text);
}
ON_HANDLE(int, pcap_getnonblock, (pcap_t * handle, char* error_text), (core, error_text),
          (handle, error_text))

ANY_HANDLE(int, pcap_setdirection, (pcap_t * handle, pcap_direction_t direction), (core, direction),
           (handle, direction))

// ---- Link types and getters.

ON_HANDLE(int, pcap_datalink, (pcap_t * handle), (core), (handle))
ON_HANDLE(int, pcap_list_datalinks, (pcap_t * handle, int** types), (core, types), (handle, types))
// A type the device does not offer is refused in libpcap's words, which name
// the type where libpcap has a name for it.
extern "C" int pcap_set_datalink(pcap_t* handle, int type) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_set_datalink(handle, type);
    drivercap::pcap_t* core = activated(mine);
    if (!core) return not_activated(mine);
    const int result = drivercap::pcap_set_datalink(core, type);
    if (result == PCAP_ERROR) {
        const char* name = real().pcap_datalink_val_to_name(type);
        if (name)
            std::snprintf(core->error_text, PCAP_ERRBUF_SIZE,
                          "%s is not one of the DLTs supported by this device", name);
        else
            std::snprintf(core->error_text, PCAP_ERRBUF_SIZE,
                          "DLT %d is not one of the DLTs supported by this device", type);
    }
    return result;
}
ON_HANDLE(int, pcap_snapshot, (pcap_t * handle), (core), (handle))
ON_HANDLE(int, pcap_is_swapped, (pcap_t * handle), (core), (handle))
ON_HANDLE(int, pcap_major_version, (pcap_t * handle), (core), (handle))
ON_HANDLE(int, pcap_minor_version, (pcap_t * handle), (core), (handle))

// libpcap's extended link type (the bits a capture file's header carries
// beside the type) is 0 for a live capture.
extern "C" int pcap_datalink_ext(pcap_t* handle) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_datalink_ext(handle);
    if (!activated(mine)) return not_activated(mine);
    return 0;
}

extern "C" int pcap_bufsize(pcap_t* handle) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_bufsize(handle);
    drivercap::pcap_t* core = activated(mine);
    if (!core) return not_activated(mine);
    return core->buffer_size;
}

ANY_HANDLE(FILE*, pcap_file, (pcap_t * handle), (core), (handle))
ANY_HANDLE(int, pcap_fileno, (pcap_t * handle), (core), (handle))
ANY_HANDLE(int, pcap_get_selectable_fd, (pcap_t * handle), (core), (handle))

// The selectable descriptor turns readable when a read would deliver: no
// timeout is needed beside it.
extern "C" const struct timeval* pcap_get_required_select_timeout(pcap_t* handle) {
    if (ours(handle)) return nullptr;
    return real().pcap_get_required_select_timeout(handle);
}

ANY_HANDLE(char*, pcap_geterr, (pcap_t * handle), (core), (handle))
ANY_HANDLE(void, pcap_perror, (pcap_t * handle, const char* prefix), (core, prefix),
           (handle, prefix))

extern "C" void pcap_close(pcap_t* handle) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_close(handle);
    drivercap::pcap_close(mine->core);
    forget(mine);
}

// ---- Filters and capture files of a live handle.

extern "C" int pcap_compile(pcap_t* handle, struct bpf_program* program, const char* expression,
                            int optimize, bpf_u_int32 netmask) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_compile(handle, program, expression, optimize, netmask);
    drivercap::pcap_t* core = activated(mine);
    if (!core) {
        std::strcpy(mine->core->error_text, "not-yet-activated pcap_t passed to pcap_compile");
        return PCAP_ERROR;
    }
    return drivercap::pcap_compile(core, program, expression, optimize, netmask);
}

namespace {

// libpcap's refusal of a dumper on a handle not yet activated.
pcap_dumper_t* no_dumper(live_handle* handle, const char* path) {
    std::snprintf(handle->core->error_text, PCAP_ERRBUF_SIZE,
                  "%s: not-yet-activated pcap_t passed to pcap_dump_open", path);
    return nullptr;
}

}  // namespace

extern "C" pcap_dumper_t* pcap_dump_open(pcap_t* handle, const char* path) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_dump_open(handle, path);
    drivercap::pcap_t* core = activated(mine);
    if (!core) return no_dumper(mine, path);
    return drivercap::pcap_dump_open(core, path);
}

extern "C" pcap_dumper_t* pcap_dump_fopen(pcap_t* handle, FILE* stream) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_dump_fopen(handle, stream);
    drivercap::pcap_t* core = activated(mine);
    if (!core) return no_dumper(mine, "stream");
    return drivercap::pcap_dump_fopen(core, stream);
}

// Appending is libpcap's own, on a stand-in of the live handle's link type,
// snapshot length and precision, as the core's writer does.
extern "C" pcap_dumper_t* pcap_dump_open_append(pcap_t* handle, const char* path) {
    live_handle* mine = ours(handle);
    if (!mine) return real().pcap_dump_open_append(handle, path);
    drivercap::pcap_t* core = activated(mine);
    if (!core) return no_dumper(mine, path);
    pcap_t* stand_in = real().pcap_open_dead_with_tstamp_precision(
        drivercap::pcap_datalink(core), drivercap::pcap_snapshot(core),
        static_cast<u_int>(drivercap::pcap_get_tstamp_precision(core)));
    if (!stand_in) {
        std::strcpy(core->error_text, "pcap_dump_open_append(): out of memory");
        return nullptr;
    }
    pcap_dumper_t* dumper = real().pcap_dump_open_append(stand_in, path);
    if (!dumper) drivercap::copy_libpcap_message(core->error_text, real().pcap_geterr(stand_in));
    real().pcap_close(stand_in);
    return dumper;
}

// ---- Sending.

namespace {

// libpcap words a refused send as the system call it made ("send: Message
// too long"), and programs print that line; the core's message names its own
// operation. Only that refusal is reworded: the others are libpcap's already
// or have no counterpart there.
int as_libpcap_send(drivercap::pcap_t* core, const char* operation, int result) {
    if (result != PCAP_ERROR) return result;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%s(): couldn't send the frame: ", operation);
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(core->error_text, prefix, length) == 0) {
        // "send: " is shorter than the prefix, so the reason moves left in place.
        constexpr char call[] = "send: ";
        const std::size_t reason = std::strlen(core->error_text + length) + 1;
        std::memmove(core->error_text + sizeof call - 1, core->error_text + length, reason);
        std::memcpy(core->error_text, call, sizeof call - 1);
    }
    return result;
}

}  // namespace

// The two sends: ours through the core, reworded; libpcap's to libpcap.
#define SEND_CALL(name, parameters)                                             \
    extern "C" int name parameters {                                            \
        live_handle* mine = ours(handle);                                       \
        if (!mine) return real().name(handle, data, size);                      \
        drivercap::pcap_t* core = activated(mine);                              \
        if (!core) return not_activated(mine);                                  \
        return as_libpcap_send(core, #name, drivercap::name(core, data, size)); \
    }

SEND_CALL(pcap_inject, (pcap_t * handle, const void* data, size_t size))
SEND_CALL(pcap_sendpacket, (pcap_t * handle, const u_char* data, int size))
