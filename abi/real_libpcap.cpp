#include "abi/real_libpcap.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace drivercap::abi {

namespace {

libpcap_table table;

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "drivercap: cannot load libpcap from %s: %s\n", real_libpcap_path(), what);
    std::abort();
}

template <typename Function>
void bind(void* library, const char* name, Function& slot) {
    void* found = ::dlsym(library, name);
    if (!found) give_up(::dlerror());
    slot = reinterpret_cast<Function>(found);
}

// Before any call of the program can arrive, and before a signal handler can
// call pcap_breakloop: the table is never written again.
__attribute__((constructor)) void load() {
    void* library = ::dlopen(real_libpcap_path(), RTLD_NOW | RTLD_LOCAL);
    if (!library) give_up(::dlerror());
#define X(name) bind(library, #name, table.name);
#include "abi/libpcap_functions.def"
#undef X
    // A path naming this very library would forward every call to itself.
    if (table.pcap_create == &::pcap_create) give_up("it is drivercap's own library");
}

}  // namespace

const libpcap_table& real() { return table; }

const char* real_libpcap_path() {
    const char* chosen = std::getenv("DRIVERCAP_LIBPCAP");
    return chosen && *chosen ? chosen : DRIVERCAP_REAL_LIBPCAP;
}

}  // namespace drivercap::abi
