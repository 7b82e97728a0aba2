// The first thing a program of this project does: make sure descriptors 0, 1
// and 2 are open. A descriptor left closed by the parent would be handed to
// the next file or socket the program opens, and what the program meant for
// standard output or error would go there; on a packet socket, out on the
// wire as frames.
#pragma once

namespace drivercap {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (or, if
/// /dev/null cannot be opened, a descriptor that takes no writes). False
/// when a descriptor could not be filled; the program should then end at
/// once, without output.
bool open_standard_streams();

}  // namespace drivercap
