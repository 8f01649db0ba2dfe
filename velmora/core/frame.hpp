// frame: Parquet files and SQL over Tables, through one in-process DuckDB.
//
// One in-memory database serves the whole process; every call opens its own
// connection, so the functions are safe to call from several threads at once.
// Every identifier and literal that a call builds into SQL is quoted.
//
// Result columns map to column types as the table at the top of table.hpp
// says, in every function here. Note that DuckDB sums integers as HUGEINT,
// which comes back as text: write sum(x)::BIGINT. Types a Table cannot hold
// (lists, structs, TIME, INTERVAL, UUID …) come back as DuckDB's text for them.
// A result without rows keeps its columns.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/core/table.hpp"

namespace velmora::frame {

// Reads a Parquet file; with `columns` only those are read (in that order).
// A missing, truncated or non-Parquet file raises OSError/ValueError with the
// path in the text; a column the file lacks raises KeyError naming it.
[[nodiscard]] Table read_parquet(const std::string& path,
                                 std::span<const std::string> columns = {});

// The file's columns and types, read from its footer without its data.
[[nodiscard]] std::vector<std::pair<std::string, ColumnType>> read_parquet_schema(
    const std::string& path);

// Writes the table to `path` through a temporary file renamed into place, so a
// reader never sees half a file. A datetime column with a zone is stored as
// instants (TIMESTAMP WITH TIME ZONE) and its zone in the file's key-value
// metadata ("velmora.time_zones"), so read_parquet gives the same wall-clock
// times in that zone; naive datetimes are stored as TIMESTAMP. Text that is
// not UTF-8 is stored as BLOB. A table without columns, or with column names
// that differ only in letter case, raises ValueError.
void write_parquet(const Table& table, const std::string& path);

// Reads Parquet bytes held in memory; `label` names them in error texts. The
// bytes go to DuckDB through an anonymous memory file (memfd): nothing is
// written to disk.
[[nodiscard]] Table read_parquet_buffer(std::string_view bytes, std::string_view label,
                                        std::span<const std::string> columns = {});

struct NamedTable {
  std::string_view name;
  const Table& table;
};

// Runs a query (one or more statements; the last one's result is returned) in
// which the given tables are visible under their names, read in place. Their
// datetime columns with a zone are TIMESTAMP WITH TIME ZONE; when all of them
// share one zone the session's TimeZone is that zone and such result columns
// are shown in it, otherwise in UTC.
[[nodiscard]] Table sql(std::string_view query, std::span<const NamedTable> tables = {});
[[nodiscard]] inline Table sql(std::string_view query, std::initializer_list<NamedTable> tables) {
  return sql(query, std::span<const NamedTable>(tables.begin(), tables.size()));
}

// "name" with inner quotes doubled; a NUL character raises ValueError (as below).
[[nodiscard]] std::string quote_identifier(std::string_view name);
// 'text' with inner quotes doubled.
[[nodiscard]] std::string quote_literal(std::string_view text);

}  // namespace velmora::frame
