// UTF-8 well-formedness: no overlong forms, no surrogates, nothing past U+10FFFF.
#pragma once

#include <string_view>

namespace velmora {

[[nodiscard]] bool valid_utf8(std::string_view text) noexcept;

}  // namespace velmora
