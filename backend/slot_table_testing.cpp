#include "backend/slot_table_testing.h"

#include "backend/reusable_slots.h"
#include "backend/slot_table.h"

namespace drivercap {

void slot_table_reset_for_testing() {
    for (adapter_slot& slot : adapter_slots) slot = adapter_slot{};
    slot_count = 0;
    reusable_slots_reset();
}

}  // namespace drivercap
