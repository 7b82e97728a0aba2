# Settings of the Windows cross build (cmake/mingw-w64.cmake), included by the
# root CMakeLists in place of the libpcap lookup.
#
# No libpcap can be installed for the target, and the code built here needs
# only libpcap's records and constants (the core bridge, which calls libpcap's
# functions, is left out). They come from the build machine's installed
# headers, through an include folder of the build tree that holds nothing but
# a `pcap` link, so that no other header of /usr/include reaches the build.
if(DRIVERCAP_SANITIZE OR DRIVERCAP_FUZZ)
  message(FATAL_ERROR "mingw-w64 has no sanitizers: configure the Windows build without "
                      "DRIVERCAP_SANITIZE and DRIVERCAP_FUZZ")
endif()

set(DRIVERCAP_PCAP_HEADERS /usr/include/pcap CACHE PATH "libpcap's installed pcap/ header folder")
if(NOT EXISTS ${DRIVERCAP_PCAP_HEADERS}/pcap.h)
  message(FATAL_ERROR "${DRIVERCAP_PCAP_HEADERS}/pcap.h not found: install libpcap-dev")
endif()
set(drivercap_pcap_include ${CMAKE_BINARY_DIR}/pcap-include)
file(MAKE_DIRECTORY ${drivercap_pcap_include})
file(CREATE_LINK ${DRIVERCAP_PCAP_HEADERS} ${drivercap_pcap_include}/pcap SYMBOLIC)

# Stands in for the PkgConfig::PCAP of the native build: the headers, no library.
add_library(PkgConfig::PCAP INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::PCAP SYSTEM INTERFACE ${drivercap_pcap_include})
# pcap.h brings in winsock2.h and with it windows.h: keep the min and max
# macros and the rarely used parts of windows.h out of every file.
target_compile_definitions(PkgConfig::PCAP INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX)
