// Internal to the Database writers: rows under a statement's column list,
// value conversion by declared column type, and statements that must be cut
// to the server's bound-value limit. Not part of the public surface.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/value.hpp"
#include "velmora/dbo/database/drivers/driver.hpp"
#include "velmora/dbo/database/filters.hpp"
#include "velmora/dbo/database/sql.hpp"
#include "velmora/dbo/database/types.hpp"

namespace velmora::detail {

// The table name as statements write it: "schema"."name" or "name".
[[nodiscard]] std::string qualified_name(const dbo::Dialect& dialect, const TableDefinition& table);

// ---- typed values on SQLite ----
//
// SQLite stores dates and times as text, so the table operations write DATE
// columns as "YYYY-MM-DD" and DATETIME (or TIMESTAMP) columns as
// "YYYY-MM-DD HH:MM:SS.ffffff", refuse text for them, store booleans as 1 or
// 0, and read such columns back as dates, date-times and booleans.

enum class SqliteKind : std::uint8_t { Plain, Date, DateTime, Boolean };
[[nodiscard]] SqliteKind sqlite_kind(std::string_view declared_type) noexcept;

// The value as stored for a column; TypeError for text in a DATE or DATETIME column.
[[nodiscard]] Value sqlite_store_value(SqliteKind kind, const Value& value,
                                       std::string_view column);
// A stored value as the column's declared type reads; ValueError for a date text that is none.
[[nodiscard]] Value sqlite_read_value(SqliteKind kind, Value stored, std::string_view column);

// Values bound for one table on one client library: on SQLite converted
// copies (kept here, so references stay valid), elsewhere the caller's values;
// on PostgreSQL text holding a NUL is refused (see nul_text.hpp).
class ValueBinder {
 public:
  ValueBinder(const dbo::Dialect& dialect, const TableDefinition& table);
  // The value to bind for `column` (a column of the table, else passed as is).
  [[nodiscard]] const Value& operator()(std::string_view column, const Value& value);
  [[nodiscard]] const Value& at(std::size_t column_index, const Value& value);
  [[nodiscard]] std::size_t index_of(std::string_view column) const noexcept;  // npos if absent

 private:
  bool convert_;
  bool refuse_nul_;
  const TableDefinition& table_;
  std::vector<SqliteKind> kinds_;
  std::deque<Value> arena_;
};

// Converts a selected row of the table in place (SQLite only).
void sqlite_read_row(const TableDefinition& table, Row& row);

// ---- rows under a column list ----

// The entries of a row whose key names a column of the table, in row order,
// without copying them.
struct CutEntry {
  const std::string* name;
  const Value* value;
};
[[nodiscard]] std::vector<CutEntry> cut_row(const TableDefinition& table, const Row& row);

// Reads the rows of a chunk under the first row's columns. Rows usually share
// one key order, so each value is looked for at the first row's position first.
class RowReader {
 public:
  // `positions`: where the statement's columns stand in `first`.
  RowReader(const Row& first, std::vector<std::size_t> positions);
  // ValueError naming the column when the row lacks it.
  [[nodiscard]] const Value& value(const Row& row, std::size_t column) const {
    const std::size_t pos = positions_[column];
    if (pos < row.size() && row[pos].first == first_[pos].first) return row[pos].second;
    return value_elsewhere(row, column);
  }
  [[nodiscard]] const std::string& name(std::size_t column) const;
  [[nodiscard]] std::size_t size() const noexcept { return positions_.size(); }

 private:
  [[nodiscard]] const Value& value_elsewhere(const Row& row, std::size_t column) const;

  const Row& first_;
  std::vector<std::size_t> positions_;
};

// The positions in `row` of its entries that name columns of the table.
[[nodiscard]] std::vector<std::size_t> column_positions(const TableDefinition& table,
                                                        const Row& row);

// Runs a multi-row statement for `rows` rows, `per_row` bound values each
// (plus `fixed` values that every piece binds once). When the whole would pass
// the server's limit it is cut into several statements that run in one
// transaction on `conn` (unless one is open already), so that it still
// writes all or nothing. `build(begin, end)` writes the statement for rows
// [begin, end). Returns the summed affected-row count.
std::int64_t run_rows(dbo::Connection& conn, std::size_t rows, std::size_t per_row,
                      std::size_t fixed,
                      const std::function<SqlText(std::size_t, std::size_t)>& build,
                      const std::function<void(const SqlText&)>& before_first = {});

// Runs several statements all-or-nothing on `conn`: in a transaction unless one is open.
void all_or_nothing(dbo::Connection& conn, const std::function<void()>& body);

// Hands the chunks of `rows` (`size` rows each, the last one possibly
// shorter) to `body` in order, each announced first at TRACE as
// "Processing chunk {i}/{total} ({n} rows)...", {i} counted from 1.
void for_each_chunk(std::span<const Row> rows, std::size_t size,
                    const std::function<void(std::span<const Row>)>& body);

// Wall-clock seconds since `start`, for the elapsed-time log lines.
[[nodiscard]] double seconds_since(std::chrono::steady_clock::time_point start) noexcept;

// ---- statement pieces ----

// "VERB INTO table (columns) VALUES (...), ..." for rows under the first row's
// columns (cut to the table's), values bound through `binder`.
class InsertBuilder {
 public:
  // ValueError when the first row holds no column of the table.
  InsertBuilder(const dbo::Dialect& dialect, const TableDefinition& table, std::string_view verb,
                std::span<const Row> rows);
  [[nodiscard]] SqlText build(std::size_t begin, std::size_t end, ValueBinder& binder) const;
  // The same rows with one array parameter per column (PostgreSQL; see unnest.hpp).
  [[nodiscard]] SqlText build_unnest(const TableDefinition& table, std::size_t begin,
                                     std::size_t end) const;
  [[nodiscard]] std::size_t columns() const noexcept { return reader_.size(); }
  [[nodiscard]] const std::string& column(std::size_t i) const { return reader_.name(i); }
  [[nodiscard]] const std::vector<std::string>& quoted_columns() const noexcept { return quoted_; }
  [[nodiscard]] const Value& value(std::size_t row, std::size_t column) const {
    return reader_.value(rows_[row], column);
  }
  // The value of `column` in any row laid out like the builder's rows.
  [[nodiscard]] const Value& value_of(const Row& row, std::size_t column) const {
    return reader_.value(row, column);
  }
  [[nodiscard]] std::size_t table_index(std::size_t column) const { return table_index_[column]; }

 private:
  std::span<const Row> rows_;
  RowReader reader_;
  std::string head_;
  std::vector<std::string> quoted_;
  std::vector<std::size_t> table_index_;
};

// "k1" = ? AND "k2" IS NULL ... for the row's values of `keys`. KeyError naming
// a key that is not a column of the table or that the row lacks; ValueError
// for no keys (a condition-less look-up or UPDATE would reach every row).
[[nodiscard]] SqlText key_condition(const dbo::Dialect& dialect, const TableDefinition& table,
                                    const Row& row, const std::vector<std::string>& keys,
                                    ValueBinder& binder);

// UPDATE table SET each of the row's columns that is a column of the table
// and not a key, in row order, = its value, WHERE `condition`; empty when the
// row has no such column.
[[nodiscard]] SqlText update_statement(const dbo::Dialect& dialect, const TableDefinition& table,
                                       const Row& row, const std::vector<std::string>& keys,
                                       const SqlText& condition, ValueBinder& binder);

[[nodiscard]] bool is_key(const std::vector<std::string>& keys, std::string_view name) noexcept;

// KeyError naming the first key that is not a column of the table.
void check_keys(const TableDefinition& table, const std::vector<std::string>& keys);

// "SELECT every column FROM table".
[[nodiscard]] std::string select_all(const dbo::Dialect& dialect, const TableDefinition& table);

// A filter turned into SQL; a non-empty positive IN list keeps its parts so
// that a statement binding too many values can be cut along it.
struct BuiltCondition {
  BuiltCondition(SqlText text) : sql(std::move(text)) {}  // NOLINT
  BuiltCondition(SqlText text, std::string quoted_column)
      : sql(std::move(text)), in_list(true), column(std::move(quoted_column)) {}
  SqlText sql;
  bool in_list = false;
  std::string column;  // quoted, for IN lists
  std::vector<Value> items;
};
[[nodiscard]] std::vector<BuiltCondition> build_filter_conditions(const dbo::Dialect& dialect,
                                                                  const TableDefinition& table,
                                                                  const Filters& filters);
// "column IN (?, ...)" over items[begin, end).
[[nodiscard]] SqlText in_condition(const BuiltCondition& condition, std::size_t begin,
                                   std::size_t end);

// Runs a built statement on a connection.
dbo::StatementResult run(dbo::Connection& conn, const SqlText& sql,
                         dbo::ResultShape shape = dbo::ResultShape::Records);

}  // namespace velmora::detail
