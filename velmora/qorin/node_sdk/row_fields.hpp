// Reading the columns of a stored row by name, fast when the row is laid out
// as its table is (the hint is the column's position there).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "velmora/core/errors.hpp"
#include "velmora/core/value.hpp"

namespace velmora::qorin::node_sdk::detail {

// KeyError naming the column when the row lacks it.
inline const Value& field(const Row& row, std::string_view name, std::size_t hint) {
  if (hint < row.size() && row[hint].first == name) return row[hint].second;
  return row_get(row, name);
}

// Text, or "" for null; TypeError for another kind.
inline std::string text_or_empty(const Value& v) {
  if (v.is_null()) return {};
  return v.as<std::string>();
}

// `{'name': value, …}` with each value's developer form.
std::string format_row(const Row& row);

}  // namespace velmora::qorin::node_sdk::detail
