// The installed libpcap, loaded beside this library: its own functions, for
// every handle it made (capture files, dead handles) and every call that
// touches no adapter. It is opened by its full path with RTLD_LOCAL, which
// gives a second object whose symbols cannot clash with ours (it calls its
// own functions directly, so its internal calls stay inside it), and which
// shares the program's C library, so streams and memory cross freely.
#pragma once

#include <pcap/pcap.h>
// After pcap.h, whose types it uses.
#include <pcap/namedb.h>

namespace drivercap::abi {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
/// One pointer per function, of the function's own type.
struct libpcap_table {
#define X(name) decltype(&::name) name;
#include "abi/libpcap_functions.def"
#undef X
};
#pragma GCC diagnostic pop

/// The table, filled when this library is loaded; a libpcap that cannot be
/// loaded stops the program then, with the reason on standard error.
const libpcap_table& real();

/// The file loaded: $DRIVERCAP_LIBPCAP when set, else the libpcap this
/// library was built against.
const char* real_libpcap_path();

}  // namespace drivercap::abi
