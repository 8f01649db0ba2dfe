// Secrets kept out of texts that people see: error messages and log lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// `text` with every occurrence of `secret` replaced by `mask`. A secret shorter
// than `shortest` (at least one character) is left alone: masking every "a" of
// a message would wreck it and hide nothing.
[[nodiscard]] std::string redact_secret(std::string text, std::string_view secret,
                                        std::string_view mask, std::size_t shortest = 1);

}  // namespace velmora
