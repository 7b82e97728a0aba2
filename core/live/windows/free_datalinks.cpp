// pcap_free_datalinks where there is no libpcap to link (Windows). The live
// half's header names libpcap's declaration in our namespace on every
// platform; here that declaration gets its definition. pcap_list_datalinks
// allocates the list with std::malloc.
#include <cstdlib>

#include "core/live/core_live.h"

extern "C" void pcap_free_datalinks(int* types) { std::free(types); }
