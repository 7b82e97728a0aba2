// Which adapter link types carry Ethernet frames under another number
// (internal to the core): those the slot table maps 802.3 at speeds other
// than 10 Mbit/s and the WAN medium to.
#pragma once

namespace drivercap {

/// True for 100 and 101: a live handle of such a type also offers DLT_EN10MB.
bool offers_ethernet_too(int link_type);

}  // namespace drivercap
