// A type-code constant by its name, for listing a family's `MsgType`.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::protos {

struct MsgTypeName {
  std::string_view name;
  std::int32_t code;
};

}  // namespace velmora::protos
