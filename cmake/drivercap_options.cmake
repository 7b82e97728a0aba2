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
  endif()
  if(DRIVERCAP_FUZZ)
    # Coverage for libFuzzer in every library the fuzz targets link; the
    # fuzzer's own main is linked into the fuzz targets only (fuzz/).
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                             -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
