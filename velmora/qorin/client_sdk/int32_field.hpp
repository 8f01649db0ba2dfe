// Integers that travel in 32-bit message fields.
#pragma once

#include <cstdint>
#include <string_view>

#include "velmora/core/int32_field.hpp"

namespace velmora::qorin::client_sdk {

// `value` as int32; ValueError "<field> <value> does not fit in 32 bits" rather
// than a narrowing that would send another strategy's id.
[[nodiscard]] inline std::int32_t int32_field(std::string_view field, std::int64_t value) {
  return to_int32(field, value);
}

}  // namespace velmora::qorin::client_sdk
