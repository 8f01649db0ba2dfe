// Natural order of file names: runs of ASCII digits compare as numbers, the
// other characters byte by byte, so "part_2" sorts before "part_10".
#pragma once

#include <string_view>

namespace velmora::sftp {

// A strict weak order; names equal as numbers ("a01", "a1") fall back to bytes.
[[nodiscard]] bool natural_less(std::string_view a, std::string_view b) noexcept;

}  // namespace velmora::sftp
