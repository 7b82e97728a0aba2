# Per-target settings: warnings, and the sanitizers when asked for.
#
# The sanitizers' runtime: g++ links its shared runtime (libasan.so) into
# every program and shared library; clang links a static one into programs
# only, which leaves a shared library (abi/, linked with -z defs) with its
# checks undefined. With clang every target links clang's shared runtime
# instead (-shared-libsan), found at run time through an rpath, since it lies
# in clang's own folder. DRIVERCAP_SANITIZER_RUNTIME names that library, for
# the tests that run an uninstrumented program (tcpdump) over an instrumented
# library and so must load it first (LD_PRELOAD).
set(DRIVERCAP_SANITIZER_RUNTIME "")
set(drivercap_sanitizer_link_options -fsanitize=address,undefined)
if(DRIVERCAP_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(runtime_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    set(runtime_name libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime_name}
                  OUTPUT_VARIABLE DRIVERCAP_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${DRIVERCAP_SANITIZER_RUNTIME}")
    message(FATAL_ERROR "the sanitizers' runtime ${runtime_name} is not installed")
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    get_filename_component(runtime_folder ${DRIVERCAP_SANITIZER_RUNTIME} DIRECTORY)
    list(APPEND drivercap_sanitizer_link_options -shared-libsan -Wl,-rpath,${runtime_folder})
  endif()
endif()

function(drivercap_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(DRIVERCAP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(DRIVERCAP_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE ${drivercap_sanitizer_link_options})
    # GCC's flow analysis gives false "may be used uninitialized" warnings in
    # instrumented code (std::function inside std::regex, with GCC 12).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
  endif()
  if(DRIVERCAP_FUZZ)
    # Coverage for libFuzzer in every library the fuzz targets link; the
    # fuzzer's own main is linked into the fuzz targets only (fuzz/).
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                             -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
