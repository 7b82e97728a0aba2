# Per-target settings: warnings, and the sanitizers when asked for.
function(drivercap_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(DRIVERCAP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(DRIVERCAP_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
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
