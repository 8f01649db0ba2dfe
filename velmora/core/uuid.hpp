// Version-1 (time-based) UUIDs as lower-case canonical text, 36 characters.
#pragma once

#include <string>

namespace velmora {

[[nodiscard]] std::string uuid1();

}  // namespace velmora
