// DuckDB's infinite timestamps: this value and its negation. Cells holding
// them are kept as they are, never converted between zones or units.
#pragma once

#include <cstdint>
#include <limits>

namespace velmora::frame::detail {

inline constexpr std::int64_t kInfinity = std::numeric_limits<std::int64_t>::max();

}  // namespace velmora::frame::detail
