// The handle controls and the adapter's release. A handle without an adapter
// (descriptor -1, or an adapter already released) never reaches the driver.
#include "backend/error_text.h"
#include "backend/held_records.h"
#include "backend/live_capture.h"
#include "backend/slot_table.h"

namespace drivercap {

int pcap_setbuff(pcap_t* handle, int size) {
    if (!slot_is_open(handle->descriptor)) {
        copy_message(handle->error_text, "pcap_setbuff(): no adapter");
        return -1;
    }
    own_held_records(handle);
    if (!slot_set_kernel_buffer(handle->descriptor, size)) {
        copy_message(handle->error_text, "pcap_setbuff(): not enough memory to allocate buffer");
        return -1;
    }
    return 0;
}

int pcap_stats(pcap_t* handle, ::pcap_stat* stats) {
    if (!slot_is_open(handle->descriptor)) {
        copy_message(handle->error_text, "pcap_stats(): no adapter");
        return -1;
    }
    bpf_stat counters{};
    if (!slot_get_stats(handle->descriptor, &counters)) {
        copy_message(handle->error_text, "pcap_stats(): couldn't get stats");
        return -1;
    }
    stats->ps_recv = counters.bs_recv;
    stats->ps_drop = counters.bs_drop;
    return 0;
}

int pcap_setfilter(pcap_t* handle, ::bpf_program* program) {
    if (handle->descriptor < 0) {
        // Kept for the capture-file reader. The handle takes the instructions
        // over; the one they replace is the caller's, and is not freed here.
        handle->filter.bf_len = program->bf_len;
        handle->filter.bf_insns = program->bf_insns;
        return 0;
    }
    // A live handle whose adapter was released takes nothing: the caller frees
    // a live handle's program, and pcap_close must not free it a second time.
    if (!slot_is_open(handle->descriptor)) {
        copy_message(handle->error_text, "pcap_setfilter(): no adapter");
        return -1;
    }
    if (!slot_set_filter(handle->descriptor, program)) {
        copy_message(handle->error_text, "pcap_setfilter(): driver refused the filter program");
        return -1;
    }
    // The driver judges what waits in it; the records left in the buffer by
    // a read with a count are judged here.
    judge_held_records(handle, *program);
    return 0;
}

void pcap_close_adapter(pcap_t* handle) {
    own_held_records(handle);
    slot_close(handle->descriptor);
}

}  // namespace drivercap
