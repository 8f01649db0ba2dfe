// Table: a columnar, typed, nullable data frame.
//
// A Table is an ordered list of equally long named Columns. Each Column holds
// its values contiguously plus a validity mask (absent while the column has no
// null). Column types and their storage, as read by `Column::values<T>()`:
//
//   bool     -> std::uint8_t (0 or 1)      float32  -> float
//   int32    -> std::int32_t               float64  -> double
//   int64    -> std::int64_t               string   -> text cells (also bytes), read
//                                                      through texts(), not values<T>()
//   date     -> Date                       datetime -> std::int64_t wall-clock µs,
//                                                      the zone (or none) on the column type
//
// Driver and Parquet types beyond these map the same way everywhere:
//   TINYINT, SMALLINT, unsigned 8/16-bit -> int32; INTEGER -> int32; BIGINT,
//   unsigned 32-bit -> int64; unsigned 64-bit -> int64 (a value past INT64_MAX
//   raises); DECIMAL(p,s) (such as decimal(20,4)) and NUMERIC -> float64;
//   FLOAT/REAL -> float32; DOUBLE -> float64; LARGEINT/HUGEINT -> string (the
//   decimal text); CHAR, VARCHAR, TEXT, JSON, BLOB, TIME, INTERVAL, UUID -> string;
//   TIMESTAMP -> naive datetime; TIMESTAMP WITH TIME ZONE -> datetime in the zone
//   the result names (UTC when it names none).
//
// An empty result is a Table with no rows and no columns. Tables are values:
// copying copies the columns. Not synchronised: share read-only or guard it.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/table_text.hpp"
#include "velmora/core/value.hpp"

namespace velmora {

enum class DataType : std::uint8_t { Bool, Int32, Int64, Float32, Float64, String, Date, DateTime };

[[nodiscard]] const char* data_type_name(DataType type) noexcept;

struct ColumnType {
  DataType id = DataType::String;
  std::string zone;  // datetime only; empty for naive times

  ColumnType() = default;
  ColumnType(DataType type, std::string time_zone = {})
      : id(type), zone(std::move(time_zone)) {}  // NOLINT
  [[nodiscard]] std::string to_string() const;   // "int64", "datetime[us, Asia/Shanghai]"
  friend bool operator==(const ColumnType&, const ColumnType&) = default;
};

class Column {
 public:
  using Storage =
      std::variant<std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
                   std::vector<float>, std::vector<double>, TextStorage, std::vector<Date>>;

  // Empty value storage of the kind a column type keeps.
  [[nodiscard]] static Storage empty_storage(DataType type);

  Column() : Column("", DataType::String) {}
  Column(std::string name, ColumnType type);

  // A column over values of its storage type; `validity` empty means no nulls.
  template <class T>
  static Column from_values(std::string name, ColumnType type, std::vector<T> values,
                            std::vector<std::uint8_t> validity = {});

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  [[nodiscard]] const ColumnType& type() const noexcept { return type_; }
  [[nodiscard]] DataType dtype() const noexcept { return type_.id; }
  [[nodiscard]] std::size_t size() const noexcept;

  [[nodiscard]] bool is_null(std::size_t i) const noexcept {
    return !validity_.empty() && validity_[i] == 0;
  }
  [[nodiscard]] bool is_valid(std::size_t i) const noexcept { return !is_null(i); }
  [[nodiscard]] std::size_t null_count() const noexcept;
  // Per row 1 (value) or 0 (null); empty when the column has no null.
  [[nodiscard]] const std::vector<std::uint8_t>& validity() const noexcept { return validity_; }

  // The values in their storage type (see the table above); throws TypeError
  // when T is not this column's storage type. A null row holds a default value.
  // String columns are read through texts().
  template <class T>
  [[nodiscard]] std::span<const T> values() const;
  template <class T>
  [[nodiscard]] std::vector<T>& mutable_values();

  // Text cells of a string column (TypeError for other types). A null row
  // holds "". Views stay valid while the column is not changed.
  [[nodiscard]] TextView texts() const;
  [[nodiscard]] std::string_view text_at(std::size_t i) const;
  // Appends one text cell to a string column.
  void push_text(std::string_view value);
  // A string column of these cells; `validity` empty means no nulls.
  [[nodiscard]] static Column from_texts(std::string name, std::span<const std::string_view> cells,
                                         std::vector<std::uint8_t> validity = {});
  [[nodiscard]] static Column from_texts(std::string name, std::span<const std::string> cells,
                                         std::vector<std::uint8_t> validity = {});
  // Takes cells built elsewhere, without copying them.
  [[nodiscard]] static Column from_texts(std::string name, TextStorage cells,
                                         std::vector<std::uint8_t> validity = {});
  // Room for `bytes` more bytes of text cells (string columns; others ignore it).
  void reserve_text_bytes(std::size_t bytes);

  // Typed appends for builders; T is the storage type.
  template <class T>
  void push(T value) {
    static_assert(!std::is_same_v<T, std::string>, "text cells are appended through push_text()");
    mutable_values<T>().push_back(std::move(value));
    if (!validity_.empty()) validity_.push_back(1);
  }
  void push_null();
  // Converting append: a value of another kind is converted when it fits
  // (int into float64, date into datetime, …); otherwise TypeError or ValueError.
  void append(const Value& value);
  void reserve(std::size_t n);

  // The cell as a Value (null, bool, int, float, text, date, datetime with the column's zone).
  [[nodiscard]] Value at(std::size_t i) const;
  // Convenience for float columns: the value or NaN for null.
  [[nodiscard]] double number_at(std::size_t i) const;

  [[nodiscard]] Column slice(std::size_t offset, std::size_t length) const;
  [[nodiscard]] Column take(std::span<const std::size_t> rows) const;
  // Appends another column's rows; the types must be equal.
  void extend(const Column& other);
  // A copy converted to another type (int32 -> int64 -> float64, date -> datetime, any -> string);
  // throws TypeError when the conversion is not defined.
  [[nodiscard]] Column cast(const ColumnType& type) const;

  [[nodiscard]] const Storage& storage() const noexcept { return data_; }

  // Same name, type, nulls and values; NaN equals NaN.
  friend bool operator==(const Column& a, const Column& b);

 private:
  void ensure_validity();
  std::string name_;
  ColumnType type_;
  Storage data_;
  std::vector<std::uint8_t> validity_;
};

class Table {
 public:
  Table() = default;
  // Throws ValueError when lengths differ or a name repeats.
  explicit Table(std::vector<Column> columns);

  [[nodiscard]] std::size_t num_rows() const noexcept {
    return columns_.empty() ? 0 : columns_[0].size();
  }
  [[nodiscard]] std::size_t num_columns() const noexcept { return columns_.size(); }
  [[nodiscard]] bool empty() const noexcept { return num_rows() == 0; }
  [[nodiscard]] std::vector<std::string> column_names() const;
  [[nodiscard]] bool has_column(std::string_view name) const noexcept;
  [[nodiscard]] std::ptrdiff_t column_index(std::string_view name) const noexcept;  // -1 if absent

  // Throws KeyError naming the column.
  [[nodiscard]] const Column& column(std::string_view name) const;
  [[nodiscard]] Column& column(std::string_view name);
  // By position; any integer type, so that column(0) does not read as a name.
  template <std::integral I>
  [[nodiscard]] const Column& column(I index) const {
    return columns_.at(static_cast<std::size_t>(index));
  }
  template <std::integral I>
  [[nodiscard]] Column& column(I index) {
    return columns_.at(static_cast<std::size_t>(index));
  }
  [[nodiscard]] const std::vector<Column>& columns() const noexcept { return columns_; }

  // Appends a column (ValueError on a length mismatch or a repeated name).
  void add_column(Column column);
  // Replaces the column of that name, or appends it.
  void set_column(Column column);
  // Removes and returns the column; KeyError when absent.
  Column remove_column(std::string_view name);

  // Types are inferred over all rows: int with float gives float64, int alone
  // int64, date with datetime gives datetime; mixing other kinds raises
  // TypeError; a column that holds only nulls is a string column. Columns
  // follow the order of first appearance; a row lacking a key gives null.
  // No rows give a Table with no columns.
  [[nodiscard]] static Table from_records(const std::vector<Row>& records);
  [[nodiscard]] std::vector<Row> to_records() const;
  [[nodiscard]] Row row(std::size_t index) const;

  // Stacks tables with the same column names in the same order and the same
  // types; otherwise ValueError saying what differs. Tables without columns are skipped.
  [[nodiscard]] static Table concat(std::span<const Table> tables);
  // The same for tables the caller gives up: the first one's columns are moved,
  // not copied, and each table is released once stacked. On a mismatch nothing
  // has moved yet.
  [[nodiscard]] static Table concat(std::vector<Table>&& tables);
  // Rows of `first`, then of `second`; the first's columns in order, then the
  // second's new ones in theirs; cells a table lacks are null. A column of both
  // must have one type (else ValueError naming it and both types, before
  // anything is built); a table without columns adds nothing.
  [[nodiscard]] static Table concat_diagonal(const Table& first, const Table& second);

  [[nodiscard]] Table select(std::span<const std::string> names) const;
  [[nodiscard]] Table select(std::initializer_list<std::string> names) const {
    return select(std::span<const std::string>(names.begin(), names.size()));
  }
  // Renames columns (old, new); KeyError for an unknown old name.
  [[nodiscard]] Table rename(std::span<const std::pair<std::string, std::string>> names) const;
  [[nodiscard]] Table slice(std::size_t offset, std::size_t length) const;
  [[nodiscard]] Table take(std::span<const std::size_t> rows) const;

  struct SortKey {
    std::string column;
    bool descending = false;
  };
  // Stable sort by several keys; nulls first, NaN after every number.
  [[nodiscard]] Table sort(std::span<const SortKey> keys) const;
  [[nodiscard]] Table sort(std::initializer_list<SortKey> keys) const {
    return sort(std::span<const SortKey>(keys.begin(), keys.size()));
  }

  // A plain-text rendering of the first rows, for people.
  [[nodiscard]] std::string to_string(std::size_t max_rows = 20) const;

  friend bool operator==(const Table& a, const Table& b) { return a.columns_ == b.columns_; }

 private:
  std::vector<Column> columns_;
};

// ---- templates ----

namespace detail {
template <class T>
constexpr bool storage_matches(DataType type) noexcept {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return type == DataType::Bool;
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return type == DataType::Int32;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return type == DataType::Int64 || type == DataType::DateTime;
  else if constexpr (std::is_same_v<T, float>)
    return type == DataType::Float32;
  else if constexpr (std::is_same_v<T, double>)
    return type == DataType::Float64;
  else if constexpr (std::is_same_v<T, Date>)
    return type == DataType::Date;
  else
    return false;
}
[[noreturn]] void throw_storage_mismatch(const Column& column, const char* wanted);
}  // namespace detail

template <class T>
std::span<const T> Column::values() const {
  static_assert(!std::is_same_v<T, std::string> && !std::is_same_v<T, std::string_view>,
                "text cells are read through texts() or text_at()");
  if (!detail::storage_matches<T>(type_.id))
    detail::throw_storage_mismatch(*this, detail::kind_label<T>());
  return std::get<std::vector<T>>(data_);
}

template <class T>
std::vector<T>& Column::mutable_values() {
  static_assert(!std::is_same_v<T, std::string> && !std::is_same_v<T, std::string_view>,
                "text cells are appended through push_text()");
  if (!detail::storage_matches<T>(type_.id))
    detail::throw_storage_mismatch(*this, detail::kind_label<T>());
  return std::get<std::vector<T>>(data_);
}

template <class T>
Column Column::from_values(std::string name, ColumnType type, std::vector<T> values,
                           std::vector<std::uint8_t> validity) {
  Column column(std::move(name), std::move(type));
  if (!validity.empty() && validity.size() != values.size()) {
    detail::throw_storage_mismatch(column, "a validity mask of the values' length");
  }
  column.mutable_values<T>() = std::move(values);
  column.validity_ = std::move(validity);
  return column;
}

}  // namespace velmora
