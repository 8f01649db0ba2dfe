// A 64-bit value bound for an int32 message field (the generated setters would
// silently truncate it).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "velmora/core/errors.hpp"

namespace velmora::qorin::node_sdk::detail {

// ValueError "{field} {v} does not fit in 32 bits" outside the int32 range.
inline std::int32_t to_int32(std::string_view field, std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw ValueError(std::string(field) + " " + std::to_string(value) + " does not fit in 32 bits");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace velmora::qorin::node_sdk::detail
