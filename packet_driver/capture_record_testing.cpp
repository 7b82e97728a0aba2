#include "packet_driver/capture_record_testing.h"

#include <algorithm>

namespace drivercap::testing {

std::size_t record_block::add(const record_header& header, std::span<const std::uint8_t> data,
                              bool pad, std::uint8_t direction) {
    const std::size_t start = bytes_.size();
    const std::size_t header_bytes =
        std::max<std::size_t>(header.header_length, capture_record_header_size);
    bytes_.resize(start + header_bytes, 0);
    write_record_header(bytes_.data() + start, header);
    if (header.header_length > record_direction_at) bytes_[start + record_direction_at] = direction;
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    while (pad && bytes_.size() % capture_record_alignment != 0) bytes_.push_back(padding_);
    return start;
}

}  // namespace drivercap::testing
