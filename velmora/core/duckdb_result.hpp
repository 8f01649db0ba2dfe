// A DuckDB statement's result as a Table.
//
// Internal to velmora/core/frame*.cpp.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "velmora/core/table.hpp"

namespace velmora::frame::detail {

class Prepared;
class ColumnBuilder;

// Runs the statement and copies its whole result, chunk by chunk and column by
// column, into a Table (columns kept when there are no rows). TIMESTAMP WITH
// TIME ZONE columns are shown in `zone`. A column that a Table holds only as
// DuckDB's text rendering (Source::Text) raises TypeError: cast it first.
[[nodiscard]] Table execute_to_table(const Prepared& statement, std::string_view zone);

// Runs the statement and copies its result into the builders, one per result
// column in order, which this sizes for the result's rows.
void execute_into(const Prepared& statement,
                  std::span<const std::unique_ptr<ColumnBuilder>> builders);

}  // namespace velmora::frame::detail
