// Test support only: not part of drivercap_backend.
#pragma once

namespace drivercap {

/// Empties the process-wide slot table (every field null, slot_count 0) and
/// the reusable slots, which are no longer chosen, so that each test starts
/// as a fresh process does. The driver is not called;
/// reset the fake driver beside it.
void slot_table_reset_for_testing();

}  // namespace drivercap
