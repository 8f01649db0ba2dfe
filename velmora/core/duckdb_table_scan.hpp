// Tables lent to DuckDB for the length of one call.
//
// Internal to velmora/core/frame*.cpp. A lent Table is read in place by a
// table function of ours, a chunk at a time and only the columns a query
// uses; nothing is copied into DuckDB's storage first. A lent table is visible
// only to the connection it was lent to, and only while the LentTables lives.
//
// Column types as DuckDB sees them: bool BOOLEAN, int32 INTEGER, int64 BIGINT,
// float32 FLOAT, float64 DOUBLE, string VARCHAR (BLOB when a value is not
// UTF-8), date DATE, naive datetime TIMESTAMP, datetime with a zone TIMESTAMP
// WITH TIME ZONE (the wall-clock times read as instants in that zone).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/table.hpp"

struct _duckdb_connection;

namespace velmora::frame::detail {

class Connection;

// Registers the scan function; once per database.
void register_table_scan(_duckdb_connection* connection);

class LentTables {
 public:
  explicit LentTables(const Connection& connection);
  ~LentTables();
  LentTables(const LentTables&) = delete;
  LentTables& operator=(const LentTables&) = delete;

  // A SELECT over the table, for use inside a statement of this connection.
  // Throws ValueError for a table without columns or with column names DuckDB
  // cannot tell apart (they differ only in letter case).
  [[nodiscard]] std::string lend(std::string_view label, const Table& table);
  // A SELECT of the table's rows in order that DuckDB runs on all its threads:
  // each column is read by row number over velmora_row_numbers, which the
  // caller holds (a RowNumbers of at least the table's rows) while the
  // statement runs. Text cells reach DuckDB as views of the Table's bytes.
  [[nodiscard]] std::string lend_by_row_number(std::string_view label, const Table& table);
  // Lends the table and makes it visible as a temporary view named `name`.
  void lend_as_view(std::string_view name, const Table& table);

  // The zones of the datetime columns lent so far, each once.
  [[nodiscard]] const std::vector<std::string>& zones() const noexcept { return zones_; }

  struct Lent;

 private:
  const Connection& connection_;
  std::vector<std::unique_ptr<Lent>> lent_;
  std::vector<std::int64_t> tokens_;
  std::vector<std::string> zones_;
};

}  // namespace velmora::frame::detail
