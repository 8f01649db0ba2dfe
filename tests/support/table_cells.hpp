// The values of one column of a Table, in row order, for comparing whole columns.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "velmora/core/table.hpp"

namespace velmora::testing {

inline std::vector<Value> cells(const Table& t, std::string_view column) {
  std::vector<Value> out;
  const Column& c = t.column(column);
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.at(i));
  return out;
}

}  // namespace velmora::testing
