// The two operations of ours that choose how the records of an adapter are
// written: the unit of their time stamps and, on the "any" adapter, their
// cooked link header. Both apply to every record a receive copies from then
// on, the packets waiting in the ring included, since the copy writes the
// records (block_copy.cpp).
#include <utility>

#include "packet_driver/linux/adapter.h"
#include "packet_driver/linux/cooked_header.h"
#include "packet_driver/packet_driver.h"

namespace drivercap {

// TPACKET_V3 stamps every frame in nanoseconds (tp_nsec), so both units are
// honoured.
driver_bool set_timestamp_precision(ADAPTER* adapter, timestamp_precision precision) {
    if (adapter == nullptr) return 0;
    if (precision != timestamp_precision::micro && precision != timestamp_precision::nano) return 0;
    adapter->nanoseconds = precision == timestamp_precision::nano;
    return 1;
}

// The kernel's form of the caller's program depends on the header, so the
// socket's filter is set again, as a new filter is.
driver_bool set_link_type(ADAPTER* adapter, int link_type) {
    if (adapter == nullptr || !adapter->config.cooked) return 0;
    if (linux_driver::cooked_header_length(link_type) == 0) return 0;
    try {
        linux_driver::socket_config next = adapter->config;
        next.cooked_link_type = link_type;
        return linux_driver::reconfigure(*adapter, std::move(next)) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace drivercap
