// One pass from a warehouse long table (instrument_id, an id column, value)
// into an instrument-by-id matrix, without building the wide table.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/table.hpp"
#include "velmora/velmora/bar_data_matrix.hpp"

namespace velmora::detail {

// Rows and columns in the caller's order (an empty id list: the ids found, in
// code-point order); NaN where nothing or null was stored. `rows` limits the
// pass to those rows of `long_table` (all when empty and `all_rows`).
// KeyError naming a missing column; ValueError naming both for a repeated
// (instrument, id) pair, asked for or not; TypeError for a non-numeric value.
[[nodiscard]] BarDataMatrix long_to_matrix(const Table& long_table, std::string_view id_column,
                                           const std::vector<std::string>& instrument_ids,
                                           const std::vector<std::string>& ids,
                                           const DateTime& trade_time,
                                           std::span<const std::size_t> rows, bool all_rows);

}  // namespace velmora::detail
