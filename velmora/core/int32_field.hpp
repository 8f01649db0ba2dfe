// A 64-bit value bound for a 32-bit message field, whose generated setter would
// silently truncate it (and send, say, another strategy's id).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "velmora/core/errors.hpp"

namespace velmora {

[[nodiscard]] inline bool fits_int32(std::int64_t value) noexcept {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

// "{field} {value} does not fit in 32 bits".
[[nodiscard]] inline std::string int32_fault_text(std::string_view field, std::int64_t value) {
  return std::string(field) + " " + std::to_string(value) + " does not fit in 32 bits";
}

// `value` as int32; ValueError with int32_fault_text outside the int32 range.
[[nodiscard]] inline std::int32_t to_int32(std::string_view field, std::int64_t value) {
  if (!fits_int32(value)) throw ValueError(int32_fault_text(field, value));
  return static_cast<std::int32_t>(value);
}

}  // namespace velmora
