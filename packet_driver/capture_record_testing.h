// Builds blocks of capture records (packet_driver/capture_record.h) as a
// driver's receive would place them, for tests, fuzzers and benchmarks.
// Library drivercap_record_testing; no shipped program links it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "packet_driver/capture_record.h"

namespace drivercap::testing {

/// A block of records, appended one at a time.
class record_block {
  public:
    /// The byte that fills each record's padding after its data (the header's
    /// own padding up to its header length is zero, as the Linux driver writes it).
    explicit record_block(std::uint8_t padding = 0) : padding_(padding) {}

    /// Appends one record: `header` as given (its captured length may differ
    /// from `data`'s for a malformed record), zeros up to its header length,
    /// `data` (after the fixed header's 18 bytes even when the header length
    /// says less, as in a malformed record), and, when
    /// `pad`, padding up to the next multiple of 4. `direction` is written
    /// at its place when the header length holds it. Returns the record's
    /// offset from the block's start.
    std::size_t add(const record_header& header, std::span<const std::uint8_t> data,
                    bool pad = true, std::uint8_t direction = record_direction_unknown);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::vector<std::uint8_t> bytes_;
    std::uint8_t padding_;
};

}  // namespace drivercap::testing
