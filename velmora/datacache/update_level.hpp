// The parts of a cache file that one write covers.
#pragma once

#include <string_view>

namespace velmora {

enum class UpdateLevel {
  META,  // the file's metadata record
  DF,    // the Parquet file itself
};

// "meta", "df".
[[nodiscard]] constexpr std::string_view update_level_value(UpdateLevel level) noexcept {
  return level == UpdateLevel::META ? "meta" : "df";
}

}  // namespace velmora
