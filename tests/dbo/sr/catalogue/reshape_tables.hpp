// The warehouse tables of the reshaping reads (factor values, ex-rights,
// bars, dominant contracts, futures snapshots), and a runner for reads that
// mix the two roads.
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
  // Runs `read` on both roads: the same SELECTs, the same records (in the same
  // order unless `ties` leaves the order of some rows open), and each
  // statement on the road expected of it (`large(select)`).
  enum class Ties { ordered, open };
  template <class Read, class Large>
  Run mixed_roads(Read&& read, Large&& large, Ties ties = Ties::ordered) {
    auto plain = plain_client();
    Run run{read(*plain), plain->statements};
    auto exported = export_client();
    const Table through_files = read(*exported);
    EXPECT_EQ(selects_of(exported->statements), run.statements);
    for (const std::string& statement : exported->statements) {
      EXPECT_EQ(statement.starts_with("INSERT INTO FILES("), large(select_of(statement)))
          << statement;
    }
    EXPECT_EQ(through_files.column_names(), run.table.column_names());
    if (ties == Ties::ordered) {
      EXPECT_EQ(through_files.to_records(), run.table.to_records());
    } else {
      EXPECT_EQ(all_rows(through_files), all_rows(run.table));
    }
    return run;
  }

  // Reads on the large road alone, rows compared in any order.
  template <class Read>
  Run large_roads_any_order(Read&& read) {
    return mixed_roads(
        std::forward<Read>(read), [](const std::string&) { return true; }, Ties::open);
  }

  // Every row, all columns with their types, sorted.
  static std::vector<std::string> all_rows(const Table& table) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < table.num_rows(); ++r) {
      std::string line;
      for (const Column& c : table.columns()) {
        line += c.type().to_string() + ":" + cell_text(c.at(r)) + " ";
      }
      out.push_back(std::move(line));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 public:
  using CatalogueTest::ordered_rows;

  static bool mentions(const std::vector<std::string>& statements, std::string_view text) {
    for (const std::string& s : statements) {
      if (s.find(text) != std::string::npos) return true;
    }
    return false;
  }

 protected:
  std::unique_ptr<WarehouseTables> tables_;
};

}  // namespace velmora::testing
