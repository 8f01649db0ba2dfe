// Integers that travel in 32-bit message fields.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "velmora/core/errors.hpp"

namespace velmora::qorin::client_sdk {

// `value` as int32; ValueError "<field> <value> does not fit in 32 bits" rather
// than a narrowing that would send another strategy's id.
[[nodiscard]] inline std::int32_t int32_field(std::string_view field, std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw ValueError(std::string(field) + " " + std::to_string(value) + " does not fit in 32 bits");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace velmora::qorin::client_sdk
