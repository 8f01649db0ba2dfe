// Pieces the drivers share to turn a server's result into Rows or a Table.
//
// Values arrive as text (PostgreSQL and the MySQL text protocol) or as native
// numbers (SQLite, MySQL prepared statements); the parsers here read the text
// forms with std::from_chars and no allocation. A ColumnBuilder keeps one
// column's values in the vector type the Table column stores, so finishing a
// result moves the buffers into the Table without a copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/date_time_text.hpp"
#include "velmora/core/table.hpp"
#include "velmora/core/value.hpp"

namespace velmora::dbo {

// ---- text forms ----

[[nodiscard]] bool parse_int64(std::string_view text, std::int64_t& out) noexcept;
// Also "NaN", "Infinity", "-Infinity" and "inf".
[[nodiscard]] bool parse_double(std::string_view text, double& out) noexcept;
// "YYYY-MM-DD".
[[nodiscard]] bool parse_date(std::string_view text, Date& out) noexcept;
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" with an optional
// fraction of up to nine digits (cut to microseconds), 'T' also separating.
// `rest` receives what follows (a zone offset on PostgreSQL).
[[nodiscard]] bool parse_datetime(std::string_view text, std::int64_t& wall_micros,
                                  std::string_view* rest = nullptr) noexcept;
// "+08", "-05:30", "+05:30:15" as seconds east of UTC.
[[nodiscard]] bool parse_utc_offset(std::string_view text, std::int64_t& seconds) noexcept;

// ---- cells in text form ----

// How a text cell is read; chosen once per result column from the driver's type.
enum class TextKind : std::uint8_t {
  Bool,  // "t"/"f", "true"/"false", "1"/"0"
  Int32,
  Int64,
  Float32,
  Float64,  // also DECIMAL and NUMERIC
  String,
  Bytea,        // PostgreSQL "\x..." hex, read as the bytes
  Date,         // a zero date "0000-00-00" reads as null
  DateTime,     // naive; a zero date reads as null
  DateTimeUtc,  // with a UTC offset; stored as the UTC wall-clock time
};

[[nodiscard]] ColumnType column_type_of(TextKind kind);

class ColumnBuilder;
// Append the cell to a builder of `column_type_of(kind)`; ValueError naming the
// column when the text does not read as its kind.
void append_text_cell(ColumnBuilder& column, TextKind kind, std::string_view text,
                      std::string_view column_name);
[[nodiscard]] Value text_cell_value(TextKind kind, std::string_view text,
                                    std::string_view column_name);

// ---- result columns ----

class ColumnBuilder {
 public:
  // A column of a type the driver reported.
  explicit ColumnBuilder(ColumnType type);
  // A column whose type follows its values (SQLite): null-only stays string,
  // integers with floats become float64, other mixtures raise TypeError.
  static ColumnBuilder inferred(std::string name);

  template <class T>
  void push(T value) {
    std::get<std::vector<T>>(data_).push_back(std::move(value));
    if (!validity_.empty()) validity_.push_back(1);
  }
  // Appends a text cell's bytes to the column's one buffer.
  void push_text(std::string_view value) {
    std::get<TextStorage>(data_).push_back(value);
    if (!validity_.empty()) validity_.push_back(1);
  }
  void push_null();
  void reserve(std::size_t n);

  // Inferred columns only.
  void push_inferred_int(std::int64_t value);
  void push_inferred_double(double value);
  void push_inferred_text(std::string_view value);

  [[nodiscard]] std::size_t size() const noexcept;
  [[nodiscard]] Column finish(std::string name);

 private:
  ColumnBuilder() = default;
  void become(DataType type);
  [[noreturn]] void mixed(DataType incoming) const;

  ColumnType type_;
  Column::Storage data_;
  std::vector<std::uint8_t> validity_;
  // Inferred columns: no value seen yet; nulls so far in `pending_nulls_`.
  bool inferred_ = false;
  bool settled_ = true;
  std::size_t pending_nulls_ = 0;
  std::string name_;  // for error texts of inferred columns
};

// Result column labels that repeat collapse onto the first position, holding
// the value of the last column of that label, as a mapping of label to value would.
struct ResultLayout {
  std::vector<std::string> names;  // unique labels in result order
  std::vector<int> slot;           // per result column: its label's index, or -1 when shadowed

  void build(const std::vector<std::string>& labels);
};

}  // namespace velmora::dbo
