// pcap_dispatch, pcap_loop, pcap_next and pcap_next_ex: live handles are read
// by pcap_read, capture files by the reader the libpcap bridge gave them; a
// pcap_breakloop flag is taken here, between reads, after the read loop
// stopped between records.
#include <cstring>

#include "backend/slot_table.h"
#include "core/live/capture_file_source.h"
#include "core/live/core_live.h"

namespace drivercap {

namespace {

struct kept_packet {
    pcap_pkthdr* header;
    const unsigned char* data;
};

void keep_packet(unsigned char* user, const pcap_pkthdr* header, const unsigned char* data) {
    auto* kept = reinterpret_cast<kept_packet*>(user);
    std::memcpy(kept->header, header, sizeof(pcap_pkthdr));
    kept->data = data;
}

// A live read tells the handle's wait set (when a program asked for it)
// whether it left records held, so that what the program waits on stays
// ready while a read would deliver them without the driver.
int read_once(pcap_t* handle, int count, pcap_handler handler, unsigned char* user,
              record_life life = record_life::during_handler) {
    if (is_capture_file(handle)) return handle->file_source->read(handle, count, handler, user);
    const int delivered = pcap_read(handle, count, handler, user, life);
    host_wait_set_hold(handle->wait_set, handle->pending_bytes != 0);
    return delivered;
}

bool break_asked(const pcap_t* handle) { return handle->break_requested.load() != 0; }

// Clears the flag and tells whether it was set.
bool take_break(pcap_t* handle) { return handle->break_requested.exchange(0) != 0; }

// pcap_dispatch, for records that live as long as `life` says.
int dispatch(pcap_t* handle, int count, pcap_handler handler, unsigned char* user,
             record_life life) {
    // Asked before this call, or during one that returned what it had delivered.
    if (take_break(handle)) return PCAP_ERROR_BREAK;
    const int delivered = read_once(handle, count, handler, user, life);
    // Packets delivered are reported; the flag then waits for the next call.
    if (delivered == 0 && take_break(handle)) return PCAP_ERROR_BREAK;
    return delivered;
}

// What pcap_next and pcap_next_ex hand out stays valid until the next read.
int dispatch_one_kept(pcap_t* handle, kept_packet& kept) {
    return dispatch(handle, 1, keep_packet, reinterpret_cast<unsigned char*>(&kept),
                    record_life::until_next_read);
}

}  // namespace

// The flag first, then the wake: a read that looked at the flag before it was
// set finds the wake when it waits, even if that wait has not begun yet. Both
// steps are signal-safe; a handle without an adapter has nothing to wake.
void pcap_breakloop(pcap_t* handle) {
    handle->break_requested.store(1);
    if (!is_capture_file(handle)) slot_wake(handle->descriptor);
}

int pcap_dispatch(pcap_t* handle, int count, pcap_handler handler, unsigned char* user) {
    return dispatch(handle, count, handler, user, record_life::during_handler);
}

int pcap_loop(pcap_t* handle, int count, pcap_handler handler, unsigned char* user) {
    for (;;) {
        if (take_break(handle)) return PCAP_ERROR_BREAK;
        // A live read that delivered nothing was a timeout or an empty block.
        int delivered = 0;
        do {
            delivered = read_once(handle, count, handler, user);
        } while (delivered == 0 && !is_capture_file(handle) && !break_asked(handle));
        // Nothing delivered: the end of the file, or a break.
        if (delivered == 0) return take_break(handle) ? PCAP_ERROR_BREAK : 0;
        if (delivered < 0) return delivered;
        if (count > 0) {
            count -= delivered;
            if (count <= 0) return 0;
        }
    }
}

const unsigned char* pcap_next(pcap_t* handle, pcap_pkthdr* header) {
    kept_packet kept{header, nullptr};
    if (dispatch_one_kept(handle, kept) <= 0) return nullptr;
    return kept.data;
}

int pcap_next_ex(pcap_t* handle, pcap_pkthdr** header, const unsigned char** data) {
    kept_packet kept{&handle->next_header, nullptr};
    const int result = dispatch_one_kept(handle, kept);
    if (result == 0 && is_capture_file(handle)) return PCAP_ERROR_BREAK;  // the end of the file
    if (result != 1) return result;  // 0: a live read timed out; -1, -2
    *header = &handle->next_header;
    *data = kept.data;
    return 1;
}

}  // namespace drivercap
