// A 64-bit value bound for an int32 message field (the generated setters would
// silently truncate it).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/core/int32_field.hpp"

namespace velmora::qorin::node_sdk::detail {

using velmora::fits_int32;
using velmora::int32_fault_text;
using velmora::to_int32;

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
