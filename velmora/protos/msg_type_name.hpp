// A type-code constant by its name, for listing a family's `MsgType`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::protos {

struct MsgTypeName {
  std::string_view name;
  std::int32_t code;
};

// Whether `names` lists its codes in strictly ascending order, as a family's
// table must: checked at compile time, so that no code stands twice.
constexpr bool ascending_codes(std::span<const MsgTypeName> names) {
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (names[i - 1].code >= names[i].code) return false;
  }
  return true;
}

}  // namespace velmora::protos
