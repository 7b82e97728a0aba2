/* A program that loads libpcap at run time by name, as bindings through an
 * FFI do, and captures: "load_by_name DEVICE COUNT FILTER" prints
 * pcap_lib_version's text, then one line per packet ("packet CAPLEN LEN") and
 * "captured N". Exit 1 with a message when a step fails. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

/* libpcap's types, as far as this program needs them. */
struct header {
    long seconds, microseconds;
    unsigned int caplen, len;
};
struct program {
    unsigned int length;
    void* instructions;
};
typedef void (*handler)(unsigned char*, const struct header*, const unsigned char*);

static void print_packet(unsigned char* user, const struct header* header,
                         const unsigned char* data) {
    (void)data;
    ++*(int*)user;
    printf("packet %u %u\n", header->caplen, header->len);
}

#define BIND(library, name, result, parameters)                             \
    result(*name) parameters = (result(*) parameters)dlsym(library, #name); \
    if (!name) {                                                            \
        fprintf(stderr, "load_by_name: no %s: %s\n", #name, dlerror());     \
        return 1;                                                           \
    }

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: load_by_name DEVICE COUNT FILTER\n");
        return 2;
    }
    void* library = dlopen("libpcap.so.0.8", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "load_by_name: %s\n", dlerror());
        return 1;
    }
    BIND(library, pcap_lib_version, const char*, (void))
    BIND(library, pcap_open_live, void*, (const char*, int, int, int, char*))
    BIND(library, pcap_compile, int, (void*, struct program*, const char*, int, unsigned int))
    BIND(library, pcap_setfilter, int, (void*, struct program*))
    BIND(library, pcap_freecode, void, (struct program*))
    BIND(library, pcap_loop, int, (void*, int, handler, unsigned char*))
    BIND(library, pcap_geterr, char*, (void*))
    BIND(library, pcap_close, void, (void*))

    printf("%s\n", pcap_lib_version());
    fflush(stdout);
    char error_text[256];
    void* handle = pcap_open_live(argv[1], 65535, 0, 100, error_text);
    if (!handle) {
        fprintf(stderr, "load_by_name: %s\n", error_text);
        return 1;
    }
    struct program filter;
    if (pcap_compile(handle, &filter, argv[3], 1, 0) != 0 || pcap_setfilter(handle, &filter) != 0) {
        fprintf(stderr, "load_by_name: %s\n", pcap_geterr(handle));
        return 1;
    }
    pcap_freecode(&filter);
    int captured = 0;
    fprintf(stderr, "listening\n");
    if (pcap_loop(handle, atoi(argv[2]), print_packet, (unsigned char*)&captured) < 0) {
        fprintf(stderr, "load_by_name: %s\n", pcap_geterr(handle));
        return 1;
    }
    printf("captured %d\n", captured);
    pcap_close(handle);
    return 0;
}
