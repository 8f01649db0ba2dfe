// Table::concat_diagonal: two tables stacked over the union of their columns.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/core/table.hpp"
#include "velmora/core/text.hpp"

namespace velmora {
namespace {

// Appends the validity of `part` (`rows` nulls when it is absent) to `out`,
// which stays empty until some part holds a null; `before` rows precede it and
// `total` rows are to come in all.
void append_validity(std::vector<std::uint8_t>& out, std::size_t before, std::size_t total,
                     const Column* part, std::size_t rows) {
  // A part without a mask has no nulls: it adds ones if `out` was already started and otherwise
  // leaves it empty.
  if (part != nullptr && part->validity().empty()) {
    if (!out.empty()) out.resize(out.size() + rows, 1);
    return;
  }
  // The first part that needs a mask starts it, and the earlier rows, all valid until now, get
  // their ones. With 3 valid rows above an absent part of 2 rows the result is 1,1,1,0,0.
  if (out.empty()) {
    out.reserve(total);
    out.assign(before, 1);
  }
  if (part == nullptr) {
    out.resize(out.size() + rows, 0);
  } else {
    out.insert(out.end(), part->validity().begin(), part->validity().end());
  }
}

// One output column of fixed-width storage T, each byte written once.
template <class T>
Column stacked_values(const std::string& name, const ColumnType& type, const Column* top,
                      std::size_t top_rows, const Column* bottom, std::size_t bottom_rows) {
  std::vector<T> values;
  values.reserve(top_rows + bottom_rows);
  std::vector<std::uint8_t> validity;
  const auto add = [&](const Column* part, std::size_t rows) {
    // Read before the part's values are added, because append_validity needs the count of rows
    // above this part.
    const std::size_t before = values.size();
    if (part != nullptr) {
      const std::span<const T> source = part->template values<T>();
      values.insert(values.end(), source.begin(), source.end());
    } else {
      // Rows of an absent part get value-initialised placeholders, which keep the values as long
      // as the mask that marks them null.
      values.resize(before + rows);
    }
    append_validity(validity, before, top_rows + bottom_rows, part, rows);
  };
  add(top, top_rows);
  add(bottom, bottom_rows);
  return Column::from_values<T>(name, type, std::move(values), std::move(validity));
}

// Relies on Column::extend and push_null to keep the mask in step, whichever of the two parts is
// absent.
Column stacked_texts(const std::string& name, const ColumnType& type, const Column* top,
                     std::size_t top_rows, const Column* bottom, std::size_t bottom_rows) {
  Column out(name, type);
  out.reserve(top_rows + bottom_rows);
  const auto add = [&](const Column* part, std::size_t rows) {
    if (part != nullptr) {
      out.extend(*part);
    } else {
      for (std::size_t i = 0; i < rows; ++i) out.push_null();
    }
  };
  add(top, top_rows);
  add(bottom, bottom_rows);
  return out;
}

// `top` or `bottom` is null where that table lacks the column.
Column stacked(const Column* top, std::size_t top_rows, const Column* bottom,
               std::size_t bottom_rows) {
  // At least one of the two must be given. If both are, their types must be equal, which
  // concat_diagonal checks beforehand; name and type then come from the top one.
  const Column& model = top != nullptr ? *top : *bottom;
  const std::string& name = model.name();
  const ColumnType& type = model.type();
  switch (type.id) {
    case DataType::Bool:
      return stacked_values<std::uint8_t>(name, type, top, top_rows, bottom, bottom_rows);
    case DataType::Int32:
      return stacked_values<std::int32_t>(name, type, top, top_rows, bottom, bottom_rows);
    case DataType::Int64:
    // Times are stored as 64-bit integers, so they share this path; passing `type` on keeps the
    // zone.
    case DataType::DateTime:
      return stacked_values<std::int64_t>(name, type, top, top_rows, bottom, bottom_rows);
    case DataType::Float32:
      return stacked_values<float>(name, type, top, top_rows, bottom, bottom_rows);
    case DataType::Float64:
      return stacked_values<double>(name, type, top, top_rows, bottom, bottom_rows);
    case DataType::Date:
      return stacked_values<Date>(name, type, top, top_rows, bottom, bottom_rows);
    case DataType::String:
      break;
  }
  return stacked_texts(name, type, top, top_rows, bottom, bottom_rows);
}

}  // namespace

// The result has the first table's columns in their order, then those found only in the second.
// With (a, b) of 2 rows and (b, c) of 3 rows it is (a, b, c) with 5 rows: a is null in the last 3
// and c in the first 2.
Table Table::concat_diagonal(const Table& first, const Table& second) {
  // A table without columns adds neither rows nor columns, so the other one is returned as a copy.
  if (second.num_columns() == 0) return first;
  if (first.num_columns() == 0) return second;
  // partner[i] points to the second table's column of the same name, or is null; shared[j] marks
  // the second's columns used that way, so the last loop does not add them twice. The pointers
  // hold because `second` is not changed meanwhile.
  std::vector<const Column*> partner(first.num_columns(), nullptr);
  std::vector<bool> shared(second.num_columns(), false);
  for (std::size_t j = 0; j < second.num_columns(); ++j) {
    const Column& column = second.columns_[j];
    const std::ptrdiff_t i = first.column_index(column.name());
    if (i < 0) continue;
    const Column& match = first.columns_[static_cast<std::size_t>(i)];
    // Types are not reconciled: Int32 against Int64 throws, and so do times whose types differ.
    // The check runs before any output column is built.
    if (match.type() != column.type()) {
      throw ValueError("cannot concat tables diagonally: column " + quote_text(column.name()) +
                       " is " + match.type().to_string() + " in the first and " +
                       column.type().to_string() + " in the second");
    }
    partner[static_cast<std::size_t>(i)] = &column;
    shared[j] = true;
  }
  const std::size_t top = first.num_rows();
  const std::size_t bottom = second.num_rows();
  Table out;
  out.columns_.reserve(first.num_columns() + second.num_columns());
  for (std::size_t i = 0; i < first.num_columns(); ++i) {
    out.columns_.push_back(stacked(&first.columns_[i], top, partner[i], bottom));
  }
  for (std::size_t j = 0; j < second.num_columns(); ++j) {
    if (!shared[j]) out.columns_.push_back(stacked(nullptr, top, &second.columns_[j], bottom));
  }
  return out;
}

}  // namespace velmora
