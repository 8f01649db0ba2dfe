// DuckDB result columns into Table columns, vector by vector.
//
// Internal to velmora/core/frame*.cpp. How DuckDB types map to column types is
// the table at the top of velmora/core/table.hpp. Types a Table can hold only
// as text that DuckDB has to render (TIME, INTERVAL, UUID, BIT, nested types …)
// are planned as Source::Text: the query casts those columns to VARCHAR first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/core/table.hpp"

struct _duckdb_logical_type;
struct _duckdb_vector;

namespace velmora {
class ZoneConverter;
}

namespace velmora::frame::detail {

enum class Source : std::uint8_t {
  Bool,
  Int8,
  Int16,
  Int32,
  UInt8,
  UInt16,
  UInt32,
  Int64,
  UInt64,
  Float,
  Double,
  Decimal16,
  Decimal32,
  Decimal64,
  Decimal128,
  HugeInt,
  UHugeInt,
  Varchar,
  Enum8,
  Enum16,
  Enum32,
  Date,
  TimestampSeconds,
  TimestampMillis,
  TimestampMicros,
  TimestampNanos,
  TimestampTz,
  Text,  // to be cast to VARCHAR by the query
};

struct ColumnPlan {
  std::string name;
  ColumnType type;
  Source source = Source::Varchar;
  int scale = 0;                        // DECIMAL
  std::vector<std::string> dictionary;  // ENUM members
  std::string sql_type;                 // DuckDB's name of the type, for messages
};

// The plan for a column of a DuckDB type. TIMESTAMP WITH TIME ZONE columns are
// shown in `zone` ("UTC" when empty).
[[nodiscard]] ColumnPlan plan_column(std::string name, _duckdb_logical_type* type,
                                     std::string_view zone);

// The failure of a Source::Text column in a result that the query cannot be
// rewritten for: the caller has to cast it.
[[nodiscard]] TypeError unheld_column(const ColumnPlan& plan);

// Builds one column of a known number of rows. `write` may run on several
// threads at once as long as the calls cover disjoint rows.
class ColumnBuilder {
 public:
  explicit ColumnBuilder(ColumnPlan plan);
  ~ColumnBuilder();
  ColumnBuilder(const ColumnBuilder&) = delete;
  ColumnBuilder& operator=(const ColumnBuilder&) = delete;

  [[nodiscard]] const ColumnPlan& plan() const noexcept { return plan_; }

  // Copies `count` rows of a flat vector into rows [offset, offset + count).
  void write(_duckdb_vector* vector, std::size_t count, std::size_t offset);
  // Copies `count` rows of a flat vector into the rows `rows[i]`.
  void scatter(_duckdb_vector* vector, std::size_t count, const std::int64_t* rows);

  // Text columns filled in ranges of rows one after the other (files stacked
  // in turn): puts the rows before `end`, all of whose chunks are in, in their
  // final place now, so that finish() has only the rows after them left. Calls
  // come one at a time, with `end` growing; rows it cannot place yet (a chunk
  // written row by row) are left to finish().
  void place_rows_before(std::size_t end);

  // The finished column; the builder is spent.
  [[nodiscard]] Column finish();

 private:
  friend void presize(std::span<const std::unique_ptr<ColumnBuilder>> builders, std::size_t rows);
  // Text cells of one chunk, in the order of its rows: the rows [first, first
  // + count) or, when scattered, the rows listed. Its bytes are `size` bytes
  // from `offset` in block `block`.
  struct Stage {
    std::size_t first = 0;
    std::size_t count = 0;
    std::vector<std::int64_t> rows;
    std::size_t block = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  template <class Place>
  void copy(_duckdb_vector* vector, std::size_t count, Place place);
  template <class Place, class Valid, class Cell>
  void stage_texts(std::size_t count, Place place, Valid valid, Cell cell);
  // A block with room for `bytes` more bytes (its index in `index`), held by
  // the caller alone until it hands it back.
  [[nodiscard]] ByteBuffer& take_block(std::size_t bytes, std::size_t& index);
  void mark_null(std::size_t row);
  [[nodiscard]] TextStorage stitch_texts();
  [[nodiscard]] TextStorage stitch_scattered();
  // Frees the chunks' bytes once they are in the column.
  void release_staging() noexcept;

  ColumnPlan plan_;
  Column column_;
  std::size_t rows_ = 0;
  // One byte per row, made on the first null (under the flag).
  std::vector<std::uint8_t> validity_;
  std::once_flag validity_made_;
  // String columns: at [row + 1] where the row's text ends within its chunk
  // (its length, for scattered rows) until finish() turns these into offsets,
  // and the chunks' bytes, stitched together there once the final size is known.
  std::vector<std::uint64_t> lengths_;
  std::mutex stages_mutex_;
  std::vector<Stage> stages_;
  // The chunks' bytes, back to back in a few large blocks rather than an
  // allocation per chunk; `spare_` lists the blocks no worker holds.
  std::vector<std::unique_ptr<ByteBuffer>> blocks_;
  std::vector<std::size_t> spare_;
  // The text of rows [0, placed_rows_) in row order, their offsets final.
  ByteBuffer placed_;
  std::size_t placed_rows_ = 0;
  // Time zone columns: converters not in use by a worker.
  std::mutex zones_mutex_;
  std::vector<std::unique_ptr<ZoneConverter>> zones_;
};

// Sizes every builder for `rows` rows. Large buffers ask for huge pages and
// are constructed one column per thread: a fresh page costs far more on its
// first touch than the write into it, and one thread touching hundreds of
// megabytes would be most of a large read.
void presize(std::span<const std::unique_ptr<ColumnBuilder>> builders, std::size_t rows);

}  // namespace velmora::frame::detail
