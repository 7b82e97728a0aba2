# Cross build for 64-bit Windows with Debian's mingw-w64:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The programs link libgcc, libstdc++ and winpthread statically, so they run
# under wine (or on Windows) with no mingw DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DRIVERCAP_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model gives the full C++ thread library.
set(CMAKE_C_COMPILER ${DRIVERCAP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DRIVERCAP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DRIVERCAP_MINGW_TRIPLE}-windres)

# Headers and libraries come from the mingw-w64 tree only, never from the
# build machine's /usr/include or /usr/lib; programs (cmake, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${DRIVERCAP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
