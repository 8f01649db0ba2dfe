// frame: Parquet files and SQL over Tables, through one in-process DuckDB.
//
// One in-memory database serves the whole process; no two calls share a
// connection at the same time, so the functions are safe to call from several
// threads at once.
// Every identifier and literal that a call builds into SQL is quoted.
// Functions and tables whose names begin with "velmora_" are the library's own
// (write_parquet keeps a table velmora_row_numbers there): queries leave them be.
//
// Result columns map to column types as the table at the top of table.hpp
// says, in every function here. Note that DuckDB sums integers as HUGEINT,
// which comes back as text: write sum(x)::BIGINT. Types a Table cannot hold
// (lists, structs, TIME, INTERVAL, UUID …) come back as DuckDB's text for them.
// A result without rows keeps its columns.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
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

// The file's column names, in order, read from its footer without its data.
// Errors as read_parquet.
[[nodiscard]] std::vector<std::string> read_parquet_columns(const std::string& path);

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

// Bytes in an anonymous memory file (memfd), mapped writable. Whoever fills
// it writes the bytes once, in place, and DuckDB reads that very file, where
// a plain buffer would have to be copied into one first. Move-only.
class ParquetBuffer {
 public:
  ParquetBuffer() noexcept = default;
  // `size` zero bytes, their pages made when first written. OSError when the
  // system refuses the memory (here and in resize).
  explicit ParquetBuffer(std::size_t size);
  ~ParquetBuffer();
  ParquetBuffer(ParquetBuffer&& other) noexcept;
  ParquetBuffer& operator=(ParquetBuffer&& other) noexcept;
  ParquetBuffer(const ParquetBuffer&) = delete;
  ParquetBuffer& operator=(const ParquetBuffer&) = delete;

  [[nodiscard]] char* data() noexcept { return data_; }
  [[nodiscard]] const char* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }
  // Grows or shrinks to `size` bytes, keeping what the shorter of the two holds
  // (new bytes are zero) and its pages, so that a buffer used again for bytes
  // of about the same size needs no fresh memory; data() may move.
  void resize(std::size_t size);
  // Makes the pages under [offset, offset + length) (clipped to the size) in
  // one call, ahead of writing them; without it each page is made by a fault
  // on its first write. Best effort: a refusal leaves that to the faults.
  void prepare(std::size_t offset, std::size_t length) noexcept;
  // The memory file, -1 for a default-constructed buffer.
  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  void reset() noexcept;
  int fd_ = -1;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Reads Parquet bytes held in memory; `label` names them in error texts. The
// bytes go to DuckDB through an anonymous memory file (memfd): nothing is
// written to disk. The string_view form copies them into one first.
[[nodiscard]] Table read_parquet_buffer(std::string_view bytes, std::string_view label,
                                        std::span<const std::string> columns = {});
[[nodiscard]] Table read_parquet_buffer(const ParquetBuffer& bytes, std::string_view label,
                                        std::span<const std::string> columns = {});

// Parquet memory files read into one Table, stacked in their order: the
// result and errors of read_parquet_buffer on each file, then Table::concat.
// Each file is decoded straight into its rows of the stacked columns, on
// DuckDB's threads, as soon as its bytes are in: the columns are sized once
// from the footers, and no row is copied a second time.
class ParquetStack {
 public:
  // `footers[k]`: a buffer of file k's whole size whose last bytes hold at
  // least its footer (the rest may be unwritten); `labels` name the files.
  // Nothing when a footer cannot be read or the files differ in their
  // columns: such files are read one by one instead.
  [[nodiscard]] static std::unique_ptr<ParquetStack> open(std::span<const ParquetBuffer> footers,
                                                          std::span<const std::string> labels);
  ~ParquetStack();
  ParquetStack(const ParquetStack&) = delete;
  ParquetStack& operator=(const ParquetStack&) = delete;

  // Decodes file k from `bytes`: all of it, ending in the footer given to
  // open. Calls for distinct files may run at once, on any threads. Errors
  // are read_parquet_buffer's; a file that fails leaves the stack unusable.
  void read(std::size_t file, const ParquetBuffer& bytes);
  // The stacked Table, once every file has been read without an error.
  [[nodiscard]] Table finish();

 private:
  struct Impl;
  explicit ParquetStack(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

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
