# cmake -P script behind the package.consumer test: install, build the
# consumer against the staging prefix, run it and compare its output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The example of docs/api.md is the consumer's source, indented as a code block.
file(READ ${CONSUMER_DIR}/capture_example.cpp source)
string(REGEX REPLACE "\n$" "" source "${source}")
string(REGEX REPLACE "\n([^\n])" "\n    \\1" indented "    ${source}")
file(READ ${README} readme)
string(FIND "${readme}" "${indented}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "docs/api.md's example differs from ${CONSUMER_DIR}/capture_example.cpp")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(stage ${WORK_DIR}/stage)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})

foreach(installed bin/drivercap-lookup lib/cmake/drivercap/drivercapConfig.cmake
                  lib/cmake/drivercap/drivercapConfigVersion.cmake
                  include/drivercap/core/core.h include/drivercap/backend/live_capture.h
                  include/drivercap/packet_driver/fake/fake_driver.h)
  if(NOT EXISTS ${stage}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
foreach(library core_live core_libpcap backend discovery driver_linux driver_fake)
  file(GLOB found ${stage}/lib*/libdrivercap_${library}.a)
  if(NOT found)
    message(FATAL_ERROR "not installed: libdrivercap_${library}.a")
  endif()
endforeach()
# The capture tool, once its folder is part of the build. The programs carry
# the project's prefix in bin/, where other packages' lookup and capture live.
if(EXISTS ${BUILD_DIR}/apps/capture AND NOT EXISTS ${stage}/bin/drivercap-capture)
  message(FATAL_ERROR "not installed: bin/drivercap-capture")
endif()
foreach(short bin/lookup bin/capture)
  if(EXISTS ${stage}/${short})
    message(FATAL_ERROR "installed under its short name: ${short}")
  endif()
endforeach()
if(EXISTS ${stage}/bin/drivercap-capture)
  run("the installed capture" ${stage}/bin/drivercap-capture --version)
  if(NOT output MATCHES "^capture version ")
    message(FATAL_ERROR "drivercap-capture --version printed:\n${output}")
  endif()
endif()

# The CMakeLists.txt of docs/api.md, as it is written there, builds the
# example beside it against the install.
string(REGEX MATCH "\n    cmake_minimum_required[^\n]*(\n    [^\n]*|\n)*" docs_lists "${readme}")
if(NOT docs_lists)
  message(FATAL_ERROR "docs/api.md has no CMakeLists.txt")
endif()
string(REGEX REPLACE "\n    " "\n" docs_lists "${docs_lists}")
string(STRIP "${docs_lists}" docs_lists)
set(docs_project ${WORK_DIR}/docs_project)
file(WRITE ${docs_project}/CMakeLists.txt "${docs_lists}\n")
file(COPY ${CONSUMER_DIR}/capture_example.cpp DESTINATION ${docs_project})
run("configuring the docs' project" ${CMAKE_COMMAND} -S ${docs_project} -B ${docs_project}/build
    -DCMAKE_PREFIX_PATH=${stage} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("building the docs' project" ${CMAKE_COMMAND} --build ${docs_project}/build)
if(NOT EXISTS ${docs_project}/build/capture_example)
  message(FATAL_ERROR "the docs' project built no capture_example")
endif()

# Without CMake: the docs' compiler command with pkg-config, as written
# there, with this build's compiler (and in a sanitizer build its runtime).
string(REGEX MATCH "\n    c[+][+] [^\n]*-o capture_example [^\n]*" docs_command "${readme}")
if(NOT docs_command MATCHES "[$][(]pkg-config --cflags --libs drivercap[)]")
  message(FATAL_ERROR "docs/api.md has no compiler command with pkg-config")
endif()
string(STRIP "${docs_command}" docs_command)
string(REGEX REPLACE "^c[+][+] " "${CXX_COMPILER} " docs_command "${docs_command}")
set(plain_project ${WORK_DIR}/plain_project)
file(COPY ${CONSUMER_DIR}/capture_example.cpp DESTINATION ${plain_project})
file(GLOB pc_file ${stage}/lib*/pkgconfig/drivercap.pc)
if(NOT pc_file)
  message(FATAL_ERROR "not installed: lib/pkgconfig/drivercap.pc")
endif()
get_filename_component(pc_folder ${pc_file} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_folder}
                        sh -c "${docs_command} ${LINK_FLAGS}"
                WORKING_DIRECTORY ${plain_project} RESULT_VARIABLE result ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT EXISTS ${plain_project}/capture_example)
  message(FATAL_ERROR "the docs' pkg-config command failed (${result}): ${docs_command}\n${err}")
endif()

# The manual pages: installed where man finds them, and rendered without a
# warning.
foreach(page drivercap-run drivercap-capture drivercap-lookup)
  if(NOT EXISTS ${stage}/share/man/man1/${page}.1)
    message(FATAL_ERROR "not installed: share/man/man1/${page}.1")
  endif()
endforeach()
find_program(man man)
if(man)
  foreach(page drivercap-run drivercap-capture drivercap-lookup)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 MAN_KEEP_FORMATTING=
                            ${man} --warnings -P cat -M ${stage}/share/man ${page}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0 OR NOT out MATCHES "NAME\n +${page} +- " OR NOT err STREQUAL "")
      message(FATAL_ERROR "man ${page} (${result}):\n${out}\n${err}")
    endif()
  endforeach()
else()
  message(STATUS "manual pages not rendered: needs man")
endif()

run("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${stage} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

run("running the consumer" ${CMAKE_COMMAND} -E env DRIVERCAP_FAKE_SCRIPT=${SCRIPT}
    ${WORK_DIR}/build/capture_example fake0)
string(REPEAT "42 of 60 bytes\n" 10 expected)
string(APPEND expected "received 10, dropped 0\n")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the consumer printed:\n${output}\nexpected:\n${expected}")
endif()

# The other calls of the core and discovery, through the same installed
# targets; the capture file it writes and reads back lies in the work folder.
run("running every_call" ${CMAKE_COMMAND} -E env DRIVERCAP_FAKE_SCRIPT=${EVERY_CALL_SCRIPT}
    ${WORK_DIR}/build/every_call ${WORK_DIR}/every_call.pcap)
string(CONCAT expected
  "devices: fake0 fake1 fake2 fake3 fake4\n"
  "default: fake0\n"
  "nonblock: 0 1 0\n"
  "fileno: a descriptor, file: none\n"
  "next_ex: 1, 42 of 60 bytes\n"
  "loop after a break: -2\n"
  "loop: 0, 3 packets\n"
  "next: a packet, dispatch: 5\n"
  "dispatch: 0\n"
  "next_ex: 0\n"
  "received 10, dropped 0\n"
  "sendpacket: 0, inject: 60\n"
  "version: drivercap version \n"
  "flush: 0, stream: yes\n"
  "file: yes, swapped 0, version 2.4, link type EN10MB\n"
  "next_ex: 1, 42 of 60 bytes\n"
  "next_ex: -2\n")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "every_call printed:\n${output}\nexpected:\n${expected}")
endif()

# The link line of release 0.1 (no host layer named) lists the host's own
# adapters, lo among them, through the default host layer; its open of the
# fake's adapter then fails.
execute_process(COMMAND ${WORK_DIR}/build/every_call_release_0_1 ${WORK_DIR}/unused.pcap
                OUTPUT_VARIABLE output ERROR_VARIABLE err)
if(NOT output MATCHES "^devices:( [^ \n]+)* lo( |\n)")
  message(FATAL_ERROR "every_call_release_0_1 printed:\n${output}${err}")
endif()

# The libpcap ABI library and drivercap-run, run from the installation:
# Debian's tcpdump over it names drivercap, and lists the adapters.
if(NOT EXISTS ${stage}/bin/drivercap-run)
  message(FATAL_ERROR "not installed: bin/drivercap-run")
endif()
file(GLOB abi_library ${stage}/lib*/drivercap/libdrivercap-pcap.so)
file(GLOB abi_name ${stage}/lib*/drivercap/libpcap.so.0.8)
if(NOT abi_library OR NOT IS_SYMLINK "${abi_name}")
  message(FATAL_ERROR "not installed: lib/drivercap/libdrivercap-pcap.so and its libpcap.so.0.8")
endif()
find_program(tcpdump tcpdump PATHS /usr/sbin /sbin)
set(drivercap_run ${stage}/bin/drivercap-run)
if(SANITIZER_RUNTIME)
  set(drivercap_run ${CMAKE_COMMAND} -E env LD_PRELOAD=${SANITIZER_RUNTIME}
      ASAN_OPTIONS=detect_leaks=0 ${drivercap_run})
endif()
if(tcpdump)
  run("drivercap-run tcpdump --version" ${drivercap_run} ${tcpdump} --version)
  if(NOT output MATCHES "^tcpdump version [^\n]*\ndrivercap version ")
    message(FATAL_ERROR "drivercap-run tcpdump --version printed:\n${output}")
  endif()
  run("drivercap-run tcpdump -D" ${drivercap_run} ${tcpdump} -D)
  if(NOT output MATCHES "(^|\n)[0-9]+[.]lo [[]Up, Running, Loopback[]]\n")
    message(FATAL_ERROR "drivercap-run tcpdump -D printed:\n${output}")
  endif()
else()
  message(STATUS "drivercap-run not run: needs tcpdump")
endif()
execute_process(COMMAND ${stage}/bin/drivercap-run RESULT_VARIABLE result ERROR_VARIABLE err)
if(NOT result EQUAL 2 OR NOT err STREQUAL "usage: drivercap-run [--] PROGRAM [ARG...]\n")
  message(FATAL_ERROR "drivercap-run without a program: ${result}, ${err}")
endif()

# The installed package's sends, seen by tcpdump on the veth peer (as root,
# with ip and tcpdump; otherwise said and left out).
execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(ip ip PATHS /usr/sbin /sbin /usr/bin)
if(NOT user STREQUAL "0" OR NOT tcpdump OR NOT ip)
  message(STATUS "send_example not run on a veth pair: needs root, ip and tcpdump")
  return()
endif()
run("sending on a veth pair" bash ${SEND_ON_VETH} ${WORK_DIR}/build/send_example ${WORK_DIR})
string(CONCAT expected
  "60 of 60 bytes\n"
  "1514 of 1514 bytes\n"
  "42 of 42 bytes\n"
  "pcap_sendpacket(): couldn't send the frame: Message too long\n"
  "02:dc:00:00:00:0a > 02:dc:00:00:00:0b, ethertype Unknown (0x88b5), length 60: \n"
  "02:dc:00:00:00:0a > 02:dc:00:00:00:0b, ethertype Unknown (0x88b5), length 1514: \n"
  "02:dc:00:00:00:0a > ff:ff:ff:ff:ff:ff, ethertype ARP (0x0806), length 42: "
  "Request who-has 10.9.0.2 tell 10.9.0.1, length 28\n")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "send_example and tcpdump printed:\n${output}\nexpected:\n${expected}")
endif()
