// pcap_create, the settings of a handle not yet activated, pcap_activate and
// pcap_setdirection: libpcap's two-step open over the backend's open, with
// libpcap's codes and messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/error_text.h"
#include "backend/handle_memory.h"
#include "backend/held_records.h"
#include "backend/slot_table.h"
#include "backend/system_error.h"
#include "core/live/capture_file_source.h"
#include "core/live/core_live.h"
#include "core/live/ethernet_types.h"
#include "discovery/discovery.h"

namespace drivercap {

namespace {

// libpcap's largest snapshot length, which it takes for 0 and for any length
// beyond it, and its driver buffer on Linux.
constexpr int largest_snapshot = 262144;
constexpr int libpcap_buffer_bytes = 2 * 1024 * 1024;
// Immediate mode: the driver hands each block over after a millisecond.
constexpr int immediate_timeout_ms = 1;

// libpcap's words (its misspelt double space included).
constexpr char activated_message[] = "can't perform  operation on activated capture";
constexpr char not_activated_message[] = "This handle hasn't been activated yet";
// The fixed table's slots are handed out once each; reusable slots come back
// at a close, so only as many as the table holds can be open at once.
constexpr char used_up_message[] =
    "no adapter slot left: this process has used every one, and the slot of a closed handle is "
    "not used again";
constexpr char all_in_use_message[] = "no adapter slot left: every one holds an open handle";

// PCAP_ERROR_ACTIVATED for a handle past its activation, else 0.
int check_not_activated(pcap_t* handle) {
    if (handle->awaiting_activation) return 0;
    copy_message(handle->error_text, activated_message);
    return PCAP_ERROR_ACTIVATED;
}

// Records one setting of a handle not yet activated.
int set(pcap_t* handle, int& setting, int value) {
    if (const int refused = check_not_activated(handle)) return refused;
    setting = value;
    return 0;
}

// Whether a failed open got as far as an adapter: the backend's message for
// an adapter the driver would not open is that one alone.
bool adapter_was_opened(const pcap_t* handle) {
    return std::strcmp(handle->error_text, "pcap_open_live(): couldn't open adapter") != 0;
}

// A cause that has no code of libpcap's is named by the system's words for
// the driver's reason after the backend's message ("...: Too many open
// files"), as a refused send is.
void add_system_reason(pcap_t* handle) {
    char message[PCAP_ERRBUF_SIZE];
    copy_message(message, handle->error_text);
    write_system_error(handle->error_text, message, last_system_error());
}

// The code of a failed open, and libpcap's words for it (on Linux, where a
// capture without the right fails at its socket). The backend says only that
// the adapter did not open; discovery tells why, unless every slot of the
// process was used up before the open, which asked no driver. An adapter that
// opened (it used a slot up) and refused a later step, such as the buffer,
// keeps the open's own words, with the system's reason after them.
int open_failure(pcap_t* handle, bool slots_were_used_up, bool adapter_opened) {
    if (slots_were_used_up) {
        copy_message(handle->error_text,
                     slot_table_reuses_slots() ? all_in_use_message : used_up_message);
        return PCAP_ERROR;
    }
    if (adapter_opened) {
        add_system_reason(handle);
        return PCAP_ERROR;
    }
    const int status = pcap_open_refusal(handle->settings.device);
    if (status == PCAP_ERROR) add_system_reason(handle);
    if (status == PCAP_ERROR_NO_SUCH_DEVICE)
        copy_message(handle->error_text, "No such device exists");
    else if (status == PCAP_ERROR_PERM_DENIED)
        copy_message(handle->error_text, "socket: Operation not permitted");
    else if (status == PCAP_ERROR_IFACE_NOT_UP)
        copy_message(handle->error_text, "That device is not up");
    return status;
}

// Closes the adapter of an activation that failed after the open and frees
// the buffer the open made, with the failure's message and code: the handle
// is as pcap_create left it, for another pcap_activate.
int fail_activation(pcap_t* handle, const char* message, int status) {
    pcap_close_adapter(handle);
    handle->descriptor = -1;
    std::free(handle->buffer);
    handle->buffer = nullptr;
    handle->buffer_size = 0;
    if (message) copy_message(handle->error_text, message);
    return status;
}

// The driver stamps in microseconds from the open; nanoseconds are asked for.
// A driver whose clock gives only microseconds refuses them, and the
// activation fails as libpcap's does on a device without them.
int apply_precision(pcap_t* handle) {
    if (handle->settings.tstamp_precision != PCAP_TSTAMP_PRECISION_NANO) return 0;
    if (slot_set_precision(handle->descriptor, timestamp_precision::nano)) return 0;
    return fail_activation(handle, "That device doesn't support that time stamp precision",
                           PCAP_ERROR_TSTAMP_PRECISION_NOTSUP);
}

// libpcap ignores promiscuous mode on a device that captures on every link
// at once and says so, in a message of a successful activation.
void note_promiscuous_ignored(pcap_t* handle) {
    if (!handle->settings.promiscuous || handle->link_type != DLT_LINUX_SLL) return;
    std::snprintf(handle->error_text, PCAP_ERRBUF_SIZE,
                  "Promiscuous mode not supported on the \"%s\" device", handle->settings.device);
}

}  // namespace

pcap_t* pcap_create(const char* device, char* error_text) {
    pcap_t* handle = new_handle(error_text);
    if (!handle) return nullptr;
    // As libpcap, no name is the "any" device.
    const char* name = device ? device : "any";
    const std::size_t size = std::strlen(name) + 1;
    handle->settings.device = static_cast<char*>(std::malloc(size));
    if (!handle->settings.device) {
        copy_message(error_text, "malloc: out of memory");
        delete_handle(handle);
        return nullptr;
    }
    std::memcpy(handle->settings.device, name, size);
    handle->awaiting_activation = true;
    handle->snapshot = largest_snapshot;
    handle->settings.driver_buffer_bytes = libpcap_buffer_bytes;
    return handle;
}

int pcap_set_snaplen(pcap_t* handle, int snapshot) {
    return set(handle, handle->snapshot, snapshot);
}

int pcap_set_promisc(pcap_t* handle, int promiscuous) {
    return set(handle, handle->settings.promiscuous, promiscuous);
}

int pcap_set_timeout(pcap_t* handle, int timeout_ms) {
    return set(handle, handle->settings.timeout_ms, timeout_ms);
}

int pcap_set_buffer_size(pcap_t* handle, int bytes) {
    if (const int refused = check_not_activated(handle)) return refused;
    // As libpcap, a size of 0 or less is ignored.
    if (bytes > 0) handle->settings.driver_buffer_bytes = bytes;
    return 0;
}

int pcap_set_immediate_mode(pcap_t* handle, int immediate) {
    return set(handle, handle->settings.immediate, immediate);
}

int pcap_set_rfmon(pcap_t* handle, int rfmon) { return set(handle, handle->settings.rfmon, rfmon); }

int pcap_can_set_rfmon(pcap_t*) { return 0; }

int pcap_set_tstamp_type(pcap_t* handle, int type) {
    if (const int refused = check_not_activated(handle)) return refused;
    if (type != PCAP_TSTAMP_HOST) return PCAP_WARNING_TSTAMP_TYPE_NOTSUP;
    handle->settings.tstamp_type = type;
    return 0;
}

int pcap_list_tstamp_types(pcap_t* handle, int** types) {
    auto* list = static_cast<int*>(std::malloc(sizeof(int)));
    if (!list) {
        copy_message(handle->error_text, "malloc: out of memory");
        return PCAP_ERROR;
    }
    list[0] = PCAP_TSTAMP_HOST;
    *types = list;
    return 1;
}

int pcap_set_tstamp_precision(pcap_t* handle, int precision) {
    if (const int refused = check_not_activated(handle)) return refused;
    if (precision != PCAP_TSTAMP_PRECISION_MICRO && precision != PCAP_TSTAMP_PRECISION_NANO)
        return PCAP_ERROR_TSTAMP_PRECISION_NOTSUP;
    handle->settings.tstamp_precision = precision;
    return 0;
}

int pcap_get_tstamp_precision(pcap_t* handle) { return handle->settings.tstamp_precision; }

int pcap_activate(pcap_t* handle) {
    if (const int refused = check_not_activated(handle)) return refused;
    const activation_settings& settings = handle->settings;
    if (settings.rfmon) return PCAP_ERROR_RFMON_NOTSUP;
    if (handle->snapshot <= 0 || handle->snapshot > largest_snapshot)
        handle->snapshot = largest_snapshot;
    const int timeout_ms = settings.immediate ? immediate_timeout_ms : settings.timeout_ms;
    // A device that is down is refused before a slot is taken, so that a
    // program retrying until the link comes up uses none up meanwhile.
    if (pcap_device_is_down(settings.device)) {
        copy_message(handle->error_text, "That device is not up");
        return PCAP_ERROR_IFACE_NOT_UP;
    }
    const bool slots_were_used_up = slot_table_used_up() != 0;
    // The driver takes the buffer in the open's own step, before its capture
    // starts, so that it builds one ring.
    if (!open_live_into(handle, settings.device, handle->snapshot, settings.promiscuous, timeout_ms,
                        handle->error_text, settings.driver_buffer_bytes))
        return open_failure(handle, slots_were_used_up, adapter_was_opened(handle));
    if (const int refused = apply_precision(handle)) return refused;
    note_promiscuous_ignored(handle);
    handle->awaiting_activation = false;
    handle->ethernet_first = true;
    if (offers_ethernet_too(handle->link_type)) handle->chosen_link_type = DLT_EN10MB;
    return 0;
}

int pcap_setdirection(pcap_t* handle, pcap_direction_t direction) {
    // A C caller may pass any int, which the enumeration need not hold: its
    // bytes are judged, never a load of a value out of its range.
    int value = 0;
    static_assert(sizeof value == sizeof direction);
    std::memcpy(&value, &direction, sizeof value);
    if (value != PCAP_D_INOUT && value != PCAP_D_IN && value != PCAP_D_OUT) {
        copy_message(handle->error_text, "Invalid direction");
        return PCAP_ERROR;
    }
    if (handle->awaiting_activation) {
        copy_message(handle->error_text, not_activated_message);
        return PCAP_ERROR_NOT_ACTIVATED;
    }
    if (is_capture_file(handle)) {
        copy_message(handle->error_text, "Setting direction is not supported on savefiles");
        return PCAP_ERROR;
    }
    if (handle->descriptor < 0) {
        copy_message(handle->error_text,
                     "The packet direction cannot be set on a pcap_open_dead pcap_t");
        return PCAP_ERROR;
    }
    if (!slot_is_open(handle->descriptor)) {
        copy_message(handle->error_text, "pcap_setdirection(): no adapter");
        return PCAP_ERROR;
    }
    // pcap_direction_t's values are the seam's.
    const auto chosen = static_cast<capture_direction>(direction);
    if (slot_set_direction(handle->descriptor, chosen)) {
        // The records a read with a count left in the handle are judged too.
        judge_held_directions(handle, chosen);
        return 0;
    }
    copy_message(handle->error_text, "Setting direction is not supported on this device");
    return PCAP_ERROR;
}

}  // namespace drivercap
