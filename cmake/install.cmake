# Installation: the programs, the libraries with their public headers, and a
# CMake package, so that another project can write
#
#   find_package(drivercap REQUIRED)
#   target_link_libraries(app PRIVATE drivercap::drivercap)
#
# (the core, the Linux driver and the POSIX host layer; or drivercap::core
# with drivercap::driver_fake and drivercap::host_fake in its tests), or,
# without CMake, `pkg-config --cflags --libs drivercap`; and manual pages. drivercap::driver_linux and the
# other parts chosen at link time are the build tree's own targets
# (cmake/drivercap_link.cmake), exported beside the archives they link whole
# (<name>_archive). The rules are made once every
# folder of the project has been read, so targets added anywhere are seen.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DRIVERCAP_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/drivercap)

function(drivercap_install_rules)
  # Library targets and their names in the package. Only what is built here
  # is installed; every library a listed one links must be listed too.
  set(libraries
    drivercap_driver_api driver_api
    drivercap_host host
    drivercap_host_default host_default
    drivercap_discovery discovery
    drivercap_backend backend
    drivercap_core_live core_live
    drivercap_core_libpcap core_libpcap
    drivercap_core core
    drivercap_common drivercap)
  set(installed "")
  while(libraries)
    list(POP_FRONT libraries target name)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
      list(APPEND installed ${target})
    endif()
  endwhile()
  # The drivers and host layers, and the archives they link whole, named by
  # drivercap_link_whole.
  get_property(whole GLOBAL PROPERTY DRIVERCAP_LINK_WHOLE_TARGETS)
  list(APPEND installed ${whole})
  install(TARGETS ${installed} EXPORT drivercapTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/drivercap)

  # The programs are installed with the project's prefix (drivercap-lookup,
  # drivercap-capture), beside other packages' programs in bin/; the build
  # tree keeps their short names.
  foreach(program lookup capture)
    if(TARGET ${program})
      install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${CMAKE_INSTALL_BINDIR}
              RENAME drivercap-${program}${CMAKE_EXECUTABLE_SUFFIX})
    endif()
  endforeach()

  # Headers keep their folders ("core/core.h"), as the sources include them.
  # The platform drivers' own headers and the test-only hooks stay out.
  install(DIRECTORY backend core discovery host packet_driver
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/drivercap
          FILES_MATCHING PATTERN "*.h"
          PATTERN "linux" EXCLUDE
          PATTERN "windows" EXCLUDE
          PATTERN "posix" EXCLUDE
          PATTERN "*_testing.h" EXCLUDE)
  install(EXPORT drivercapTargets NAMESPACE drivercap::
          DESTINATION ${DRIVERCAP_INSTALL_CMAKEDIR})
endfunction()

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/drivercapConfig.cmake.in
  ${PROJECT_BINARY_DIR}/drivercapConfig.cmake
  INSTALL_DESTINATION ${DRIVERCAP_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/drivercapConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/drivercapConfig.cmake
              ${PROJECT_BINARY_DIR}/drivercapConfigVersion.cmake
        DESTINATION ${DRIVERCAP_INSTALL_CMAKEDIR})

# pkg-config's drivercap.pc, for projects built without CMake. Its prefix is
# found from the file's own folder, so that the installation can move.
file(RELATIVE_PATH DRIVERCAP_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" DRIVERCAP_PC_PREFIX "${DRIVERCAP_PC_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/drivercap.pc.in ${PROJECT_BINARY_DIR}/drivercap.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/drivercap.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual pages of the programs (man/), as `man drivercap-run` finds them.
install(FILES ${PROJECT_SOURCE_DIR}/man/drivercap-run.1 ${PROJECT_SOURCE_DIR}/man/drivercap-capture.1
              ${PROJECT_SOURCE_DIR}/man/drivercap-lookup.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL drivercap_install_rules)
