// A 64-bit value bound for an int32 message field (the generated setters would
// silently truncate it).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/core/errors.hpp"

namespace velmora::qorin::node_sdk::detail {

inline bool fits_int32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

inline std::string int32_fault_text(std::string_view field, std::int64_t value) {
  return std::string(field) + " " + std::to_string(value) + " does not fit in 32 bits";
}

// ValueError "{field} {v} does not fit in 32 bits" outside the int32 range.
inline std::int32_t to_int32(std::string_view field, std::int64_t value) {
  if (!fits_int32(value)) throw ValueError(int32_fault_text(field, value));
  return static_cast<std::int32_t>(value);
}

// The text `to_int32` would raise for the first of `fields` outside the int32
// range, or empty when all fit: counter values are refused with it before
// they are stored, since every later read of them would fail.
inline std::string int32_fault(
    std::initializer_list<std::pair<std::string_view, std::int64_t>> fields) {
  for (const auto& [field, value] : fields) {
    if (!fits_int32(value)) return int32_fault_text(field, value);
  }
  return {};
}

}  // namespace velmora::qorin::node_sdk::detail
