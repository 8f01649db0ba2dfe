// Query rows copied into presized Table columns on DuckDB's own threads.
//
// Internal to velmora/core/frame*.cpp. Materialising a large result inside
// DuckDB and then copying it out one chunk at a time on the caller's thread
// costs several times the read itself. Instead a volatile scalar function of
// ours, velmora_sink(row, column…), receives every chunk on the worker that
// produced it, together with each row's number, and copies it straight into
// its place; the query only counts the rows. The function serves only the
// connection that opened the SinkTarget, and only while it lives.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "velmora/core/duckdb_column_builder.hpp"

struct _duckdb_connection;
struct _duckdb_data_chunk;
struct _duckdb_logical_type;

namespace velmora::frame::detail {

class Connection;

// Registers velmora_sink; once per database.
void register_parquet_sink(_duckdb_connection* connection);

class SinkTarget {
 public:
  // The builders must be presized for every row the query delivers.
  SinkTarget(const Connection& connection,
             std::span<const std::unique_ptr<ColumnBuilder>> builders);
  // Builders made when the statement binds, by `plan` from the DuckDB type of
  // each column expression, and presized by it: a query needs no statement
  // of its own to learn its columns' types. A `plan` that returns no builders
  // fails the bind.
  using Plan = std::function<std::vector<std::unique_ptr<ColumnBuilder>>(
      std::span<_duckdb_logical_type* const> types)>;
  SinkTarget(const Connection& connection, Plan plan);
  ~SinkTarget();
  SinkTarget(const SinkTarget&) = delete;
  SinkTarget& operator=(const SinkTarget&) = delete;

  // The sink call over a row-number expression and one expression per builder.
  [[nodiscard]] static std::string call(const std::string& row_number,
                                        std::span<const std::string> columns);

  // Called by the sink on DuckDB's threads.
  void write(_duckdb_data_chunk* chunk);
  // Keeps the first error a worker ran into.
  void fail(std::exception_ptr error) noexcept;
  // Called by the sink's bind with the column expressions' types (every
  // argument but the row number); false when they do not suit the builders.
  bool bind(std::span<_duckdb_logical_type* const> types);
  // The builders that `plan` made; the target is spent.
  [[nodiscard]] std::vector<std::unique_ptr<ColumnBuilder>> take_builders() noexcept {
    builders_ = {};
    return std::move(planned_);
  }

  // Rethrows, as it was raised, the first error a worker ran into.
  void rethrow_if_failed();

 private:
  const Connection& connection_;
  std::span<const std::unique_ptr<ColumnBuilder>> builders_;
  Plan plan_;
  std::vector<std::unique_ptr<ColumnBuilder>> planned_;
  std::mutex mutex_;
  std::exception_ptr failure_;
};

}  // namespace velmora::frame::detail
