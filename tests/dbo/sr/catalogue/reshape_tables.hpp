// The warehouse tables of the reshaping reads (factor values, ex-rights,
// bars, dominant contracts, futures snapshots), and the runs of their reads
// on the large road alone.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/dbo/sr/catalogue/reads_fixture.hpp"
#include "tests/dbo/sr/catalogue/reads_tables.hpp"
#include "velmora/core/text.hpp"

namespace velmora::testing {
namespace tables {

inline WarehouseTableDef factor_table() {
  return table_def("factor_table",
                   "factor_no BIGINT, instrument_id {T}, trade_time DATETIME(6), value DOUBLE");
}

// risk_factor_table and forward_return_table; the risk one leads with `version`.
inline WarehouseTableDef factor_values(const std::string& name, bool versioned) {
  return table_def(name,
                   std::string(versioned ? "version {T}, " : "") +
                       "instrument_id {T}, trade_time DATETIME(6), factor_id {T}, value DOUBLE, "
                       "update_time DATETIME(6)");
}

inline WarehouseTableDef ex_factor_info() {
  return table_def("ex_factor_info",
                   "instrument_id {T}, ex_date DATE, ex_factor DOUBLE, ex_cum_factor DOUBLE");
}

inline WarehouseTableDef ex_split_info() {
  return table_def("ex_split_info", "instrument_id {T}, ex_date DATE, cum_factor DOUBLE");
}

inline WarehouseTableDef future_domain_info() {
  return table_def(
      "future_domain_info",
      "trade_date DATE, instrument_id {T}, domain_factor {T}, instrument_sub_type {T}, "
      "market {T}, turnover DOUBLE, volume DOUBLE, open_interest DOUBLE, rank_id BIGINT, "
      "update_time DATETIME(6)");
}

// Futures snapshots whose columns meet the dominant rows' names; optionally
// with a trade_date column of their own.
inline WarehouseTableDef colliding_snapshots(bool own_trade_date) {
  return table_def("md_snapshot_fut",
                   std::string("md_date DATE, ") + (own_trade_date ? "trade_date DATE, " : "") +
                       "instrument_id {T}, trade_time DATETIME(6), market {T}, last_price DOUBLE, "
                       "volume DOUBLE, turnover DOUBLE, update_time DATETIME(6)");
}

}  // namespace tables

class ReshapeTest : public CatalogueTest {
 protected:
  // Reads on the large road alone, rows compared in any order.
  template <class Read>
  Run large_roads_any_order(Read&& read) {
    return mixed_roads(
        std::forward<Read>(read), [](const std::string&) { return true; }, Ties::open);
  }

 public:
  using CatalogueTest::ordered_rows;

  static bool mentions(const std::vector<std::string>& statements, std::string_view text) {
    for (const std::string& s : statements) {
      if (s.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace velmora::testing
