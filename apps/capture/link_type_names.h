// The names of link types that capture prints and reads (-L, -y, the
// listening and reading lines): libpcap's own table where libpcap is
// installed (link_type_names_libpcap.cpp); on Windows, which has no libpcap,
// the name of the one type whose frames its adapters deliver
// (link_type_names_windows.cpp).
#pragma once

namespace drivercap::capture_app {

/// The type's name ("EN10MB"), or null for a type with no name.
const char* link_type_name(int type);
/// The type's description ("Ethernet"), or null for a type with no name.
const char* link_type_description(int type);
/// The type of a name, in any case; -1 for a name of no type.
int link_type_of_name(const char* name);

}  // namespace drivercap::capture_app
