# The parts a program chooses at link time (a packet driver, a host layer)
# are static archives linked whole: drivercap::<name> names them wrapped in
# $<LINK_LIBRARY:WHOLE_ARCHIVE,...>. The libraries that call into such a part
# (discovery, the backend) may then come anywhere on the link line, and a
# program gets every symbol of the part it chose, so two parts that define
# the same functions (the Linux driver and the fake) clash at link time
# instead of one silently winning.
#
#   drivercap_link_whole(<name> <archive>...)
#
# makes the interface target drivercap_<name>_whole and its alias
# drivercap::<name> for the build tree. The installed package exports the
# same target as drivercap::<name>, and each archive as
# drivercap::<archive without "drivercap_">_archive (cmake/install.cmake
# installs every target made here).
function(drivercap_link_whole name)
  set(target drivercap_${name}_whole)
  add_library(${target} INTERFACE)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  set_property(GLOBAL APPEND PROPERTY DRIVERCAP_LINK_WHOLE_TARGETS ${target})
  foreach(archive IN LISTS ARGN)
    # The export does not rename targets inside $<LINK_LIBRARY>: the
    # installed name is written here.
    string(REGEX REPLACE "^drivercap_" "" exported ${archive})
    set(exported ${exported}_archive)
    set_target_properties(${archive} PROPERTIES EXPORT_NAME ${exported})
    set_property(GLOBAL APPEND PROPERTY DRIVERCAP_LINK_WHOLE_TARGETS ${archive})
    target_link_libraries(
      ${target}
      INTERFACE "$<BUILD_INTERFACE:$<LINK_LIBRARY:WHOLE_ARCHIVE,${archive}>>"
                "$<INSTALL_INTERFACE:$<LINK_LIBRARY:WHOLE_ARCHIVE,drivercap::${exported}>>")
  endforeach()
  add_library(drivercap::${name} ALIAS ${target})
endfunction()
