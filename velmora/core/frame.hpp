// frame: Parquet files and SQL over Tables, through one in-process DuckDB.
//
// One in-memory database serves the whole process; every call opens its own
// connection, so the functions are safe to call from several threads at once.
// Every identifier and literal that a call builds into SQL is quoted.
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
// reader never sees half a file. Datetime zones travel in the file's metadata.
void write_parquet(const Table& table, const std::string& path);

// Reads Parquet bytes held in memory; `label` names them in error texts.
[[nodiscard]] Table read_parquet_buffer(std::string_view bytes, std::string_view label,
                                        std::span<const std::string> columns = {});

struct NamedTable {
  std::string_view name;
  const Table& table;
};

// Runs a query in which the given tables are visible under their names.
[[nodiscard]] Table sql(std::string_view query, std::span<const NamedTable> tables = {});
[[nodiscard]] inline Table sql(std::string_view query, std::initializer_list<NamedTable> tables) {
  return sql(query, std::span<const NamedTable>(tables.begin(), tables.size()));
}

// "name" with inner quotes doubled.
[[nodiscard]] std::string quote_identifier(std::string_view name);
// 'text' with inner quotes doubled.
[[nodiscard]] std::string quote_literal(std::string_view text);

}  // namespace velmora::frame
