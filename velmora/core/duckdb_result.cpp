/*
 * Runs a prepared statement and moves its result, chunk by chunk, into column builders. One entry
 * point plans the builders from the result's own column types and finishes them into a Table; the
 * other fills builders that the caller already holds. Both go through the same copy step, which
 * sizes the builders from the row count before the first write and compares the rows received at
 * the end. Two small owners hold the DuckDB handles, so an exception on the way still releases
 * them.
 */
#include "velmora/core/duckdb_result.hpp"

#include <duckdb.h>

#include <memory>

#include "velmora/core/duckdb_column_builder.hpp"
#include "velmora/core/duckdb_instance.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora::frame::detail {

namespace {

class Result {
 public:
  explicit Result(const Prepared& statement) {
    if (duckdb_execute_prepared(statement.handle(), &result_) != DuckDBSuccess) {
      const int type = duckdb_result_error_type(&result_);
      const char* message = duckdb_result_error(&result_);
      // The text is copied before the result is destroyed, because DuckDB frees the message with
      // it. The destroy is done by hand since a constructor that throws does not run its
      // destructor.
      const std::string text = message != nullptr ? message : "unknown error";
      duckdb_destroy_result(&result_);
      raise_error(type, text);
    }
  }
  ~Result() { duckdb_destroy_result(&result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  duckdb_result& get() noexcept { return result_; }

 private:
  duckdb_result result_;
};

class Chunk {
 public:
  explicit Chunk(duckdb_data_chunk chunk) noexcept : chunk_(chunk) {}
  ~Chunk() {
    if (chunk_ != nullptr) duckdb_destroy_data_chunk(&chunk_);
  }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  [[nodiscard]] duckdb_data_chunk get() const noexcept { return chunk_; }

 private:
  duckdb_data_chunk chunk_;
};

void copy_result(duckdb_result& r, std::span<const std::unique_ptr<ColumnBuilder>> builders) {
  const idx_t columns = duckdb_column_count(&r);
  if (columns != builders.size()) {
    throw RuntimeError("DuckDB returned " + std::to_string(columns) + " columns, not " +
                       std::to_string(builders.size()));
  }
  const std::size_t rows = duckdb_row_count(&r);
  presize(builders, rows);
  std::size_t offset = 0;
  // A null chunk ends the loop both at the end of the rows and on a failed fetch, so the error is
  // looked up after it.
  for (;;) {
    Chunk chunk(duckdb_fetch_chunk(r));
    if (chunk.get() == nullptr) break;
    const std::size_t count = duckdb_data_chunk_get_size(chunk.get());
    for (idx_t c = 0; c < columns; ++c) {
      builders[c]->write(duckdb_data_chunk_get_vector(chunk.get(), c), count, offset);
    }
    offset += count;
  }
  if (const char* error = duckdb_result_error(&r); error != nullptr) {
    raise_error(duckdb_result_error_type(&r), error);
  }
  // The builders were sized for `rows`; fewer would leave cells at the end unwritten.
  if (offset != rows) {
    throw RuntimeError("DuckDB returned " + std::to_string(offset) + " rows of " +
                       std::to_string(rows));
  }
}

}  // namespace

Table execute_to_table(const Prepared& statement, std::string_view zone) {
  Result result(statement);
  duckdb_result& r = result.get();
  const idx_t columns = duckdb_column_count(&r);
  std::vector<std::unique_ptr<ColumnBuilder>> builders;
  builders.reserve(columns);
  for (idx_t c = 0; c < columns; ++c) {
    LogicalType type(duckdb_column_logical_type(&r, c));
    const char* name = duckdb_column_name(&r, c);
    ColumnPlan plan = plan_column(name != nullptr ? name : "", type.get(), zone);
    // Refused before any cell is copied; the statement itself has already run.
    if (plan.source == Source::Text) {
      throw unheld_column(plan);
    }
    builders.push_back(std::make_unique<ColumnBuilder>(std::move(plan)));
  }
  copy_result(r, builders);
  std::vector<Column> out;
  out.reserve(columns);
  for (auto& builder : builders) out.push_back(builder->finish());
  return Table(std::move(out));
}

void execute_into(const Prepared& statement,
                  std::span<const std::unique_ptr<ColumnBuilder>> builders) {
  Result result(statement);
  copy_result(result.get(), builders);
}

}  // namespace velmora::frame::detail
