// Set-up of the catalogue read tests: a client on each road and a run of one
// read on both, which must give the same rows and send the same SELECT.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/dbo/sr/sr_fixture.hpp"
#include "tests/support/warehouse_tables.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/sr.hpp"

namespace velmora::testing {

// The SELECT inside a statement the client sent: the export prefix removed.
inline std::string select_of(std::string_view statement) {
  constexpr std::string_view kTail = "'format' = 'parquet')";
  if (statement.starts_with("INSERT INTO FILES(")) {
    const auto at = statement.find(kTail);
    if (at != std::string_view::npos) return std::string(statement.substr(at + kTail.size()));
  }
  return std::string(statement);
}

inline std::vector<std::string> selects_of(const std::vector<std::string>& statements) {
  std::vector<std::string> out;
  for (const std::string& s : statements) out.push_back(select_of(s));
  return out;
}

// A day of January 2024.
inline Date day(int d) {
  return Date::from_ymd(2024, 1, d);
}

class CatalogueTest : public WarehouseTest {
 protected:
  // Holds the fixed-name tables, recreated empty, for the rest of the test.
  void hold(std::vector<WarehouseTableDef> specs) {
    tables_.reset();
    tables_ = std::make_unique<WarehouseTables>(std::move(specs));
  }

  // Plain road: no SFTP settings.
  std::unique_ptr<WarehouseStandIn> plain_client() {
    return std::make_unique<WarehouseStandIn>(warehouse_setting(1, std::nullopt), test_options());
  }
  // Export road, under a home of the test's own.
  std::unique_ptr<WarehouseStandIn> export_client() {
    if (!export_home_) export_home_ = make_home();
    return std::make_unique<WarehouseStandIn>(warehouse_setting(1, *export_home_), test_options());
  }

  struct Run {
    Table table;
    std::vector<std::string> statements;  // the SELECTs, in order
  };

  // Which road a read takes on a client with SFTP settings.
  enum class Road { small, large };

  // Runs `read(client)` on a client without and one with SFTP settings. Both
  // must send the same SELECTs (a large read exports each one) and give the
  // same records; the first client's result comes back.
  template <class Read>
  Run both_roads(Read&& read, Road road = Road::large) {
    return mixed_roads(std::forward<Read>(read),
                       [road](const std::string&) { return road == Road::large; });
  }

  // The same for a read whose statements take different roads: each one
  // exported when `large(select)` says so. The records come in the same order
  // unless `ties` leaves the order of some rows open.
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

  // The first column of a result as texts, nulls as "NULL".
  static std::vector<std::string> texts(const Table& table, std::string_view column) {
    std::vector<std::string> out;
    if (table.num_columns() == 0) return out;
    const Column& c = table.column(column);
    for (std::size_t i = 0; i < c.size(); ++i) {
      out.push_back(c.is_null(i) ? "NULL" : std::string(c.text_at(i)));
    }
    return out;
  }

  // Each row's cells in `columns`, joined by blanks (texts as they are, numbers
  // in their short form, times in ISO form, "NULL" for a null), in table order.
  static std::vector<std::string> ordered_rows(const Table& table,
                                               std::initializer_list<std::string_view> columns) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < table.num_rows(); ++r) {
      std::string line;
      for (std::string_view name : columns) {
        if (!line.empty()) line += ' ';
        line += cell_text(table.column(name).at(r));
      }
      out.push_back(std::move(line));
    }
    return out;
  }

  // The same, sorted.
  static std::vector<std::string> rows_of(const Table& table,
                                          std::initializer_list<std::string_view> columns) {
    std::vector<std::string> out = ordered_rows(table, columns);
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string cell_text(const Value& value) {
    if (value.is_null()) return "NULL";
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* day = std::get_if<Date>(&value)) return day->iso();
    if (const auto* time = std::get_if<DateTime>(&value)) return time->iso();
    if (const auto* number = std::get_if<double>(&value)) return format_float(*number);
    return value.repr();
  }

  static std::vector<std::int64_t> ints(const Table& table, std::string_view column) {
    std::vector<std::int64_t> out;
    if (table.num_columns() == 0) return out;
    const Column& c = table.column(column);
    for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.at(i).to_int());
    return out;
  }

  std::unique_ptr<WarehouseTables> tables_;

 private:
  std::optional<std::string> export_home_;
};

// A client whose every plain statement gives no result at all, for the checks
// of a result's kind.
class NoResultClient : public WarehouseStandIn {
 public:
  using WarehouseStandIn::WarehouseStandIn;
  QueryResult do_query(std::string_view sql, std::span<const Value> /*params*/,
                       ReturnFormat /*format*/) override {
    statements.emplace_back(sql);
    return QueryResult();
  }
};

}  // namespace velmora::testing
