// The Table type of a store column, from the type it is declared with in
// capitals: DATE and DATETIME are kept as dates and times, any type but
// these, INTEGER and REAL is read as text.
#pragma once

#include <string_view>

#include "velmora/core/table.hpp"

namespace velmora::qorin::node_sdk::detail {

constexpr DataType declared_type(std::string_view declared) {
  if (declared == "INTEGER") return DataType::Int64;
  if (declared == "REAL") return DataType::Float64;
  if (declared == "DATE") return DataType::Date;
  if (declared == "DATETIME") return DataType::DateTime;
  return DataType::String;
}

}  // namespace velmora::qorin::node_sdk::detail
