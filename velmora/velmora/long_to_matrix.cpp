/*
 * Pivots long rows into a matrix without comparing names for each cell. A first pass over the rows
 * gives each distinct instrument and id a small number, and these numbers are then mapped to
 * places in the result. A second pass uses the numbers to detect repeated pairs and to write the
 * values. Places asked for more than once are filled last, by copying. The name lookups hold views
 * into the table's text, so the table must outlive the call, while the returned matrix gets its
 * own strings.
 */
#include "velmora/velmora/long_to_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "velmora/core/errors.hpp"

namespace velmora::detail {

namespace {

using Index = std::unordered_map<std::string_view, std::uint32_t>;

// Numbers keys in order of first appearance: "b", "a", "b" give 0, 1, 0. The size of names is the
// next free number, so names[i] is always the key numbered i.
std::uint32_t dense(Index& index, std::vector<std::string_view>& names, std::string_view key) {
  const auto [it, added] = index.try_emplace(key, static_cast<std::uint32_t>(names.size()));
  if (added) names.push_back(key);
  return it->second;
}

// The value cell as a double; NaN for null.
class Numbers {
 public:
  // The type is checked once here, before any row is read, so an unsuitable value column is
  // refused even if none of its cells would be used.
  explicit Numbers(const Column& c) : column_(c) {
    switch (c.dtype()) {
      case DataType::Bool:
      case DataType::Int32:
      case DataType::Int64:
      case DataType::Float32:
      case DataType::Float64:
        break;
      default:
        throw TypeError("column " + c.name() + " holds no numbers (" + c.type().to_string() + ")");
    }
  }
  [[nodiscard]] double operator()(std::size_t i) const {
    if (column_.is_null(i)) return std::numeric_limits<double>::quiet_NaN();
    switch (column_.dtype()) {
      case DataType::Float64:
        return column_.values<double>()[i];
      case DataType::Float32:
        return column_.values<float>()[i];
      case DataType::Int64:
        // A double holds integers exactly only up to 2^53 in magnitude; larger ones are rounded.
        return static_cast<double>(column_.values<std::int64_t>()[i]);
      case DataType::Int32:
        return column_.values<std::int32_t>()[i];
      // Only Bool can arrive here, since the constructor refused the remaining types.
      default:
        return column_.values<std::uint8_t>()[i];
    }
  }

 private:
  const Column& column_;
};

}  // namespace

BarDataMatrix long_to_matrix(const Table& long_table, std::string_view id_column,
                             const std::vector<std::string>& instrument_ids,
                             const std::vector<std::string>& ids, const DateTime& trade_time,
                             std::span<const std::size_t> rows, bool all_rows) {
  const Column& instruments = long_table.column("instrument_id");
  const Column& values = long_table.column("value");
  const Column& labels = long_table.column(id_column);
  if (instruments.dtype() != DataType::String) {
    throw TypeError("column instrument_id holds " + instruments.type().to_string() + ", not text");
  }
  if (labels.dtype() != DataType::String) {
    throw TypeError("column " + labels.name() + " holds " + labels.type().to_string() +
                    ", not text");
  }
  const Numbers number(values);
  const auto inst_text = instruments.texts();
  const auto label_text = labels.texts();
  const std::size_t n = all_rows ? long_table.num_rows() : rows.size();

  // Dense indices of every instrument and id found, asked for or not.
  Index inst_index, label_index;
  std::vector<std::string_view> inst_names, label_names;
  std::vector<std::uint32_t> row_inst(n), row_label(n);
  std::vector<std::uint8_t> row_valid(n, 1);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t r = all_rows ? k : rows[k];
    // A row without an instrument or an id has no place in the matrix. It is skipped in both
    // passes and takes no part in the check for repeated pairs.
    if (instruments.is_null(r) || labels.is_null(r)) {
      row_valid[k] = 0;
      continue;
    }
    row_inst[k] = dense(inst_index, inst_names, inst_text[r]);
    row_label[k] = dense(label_index, label_names, label_text[r]);
  }

  // A copy, because an empty request is filled from the ids found and the list later moves into
  // the result.
  std::vector<std::string> cols = ids;
  if (cols.empty()) {
    cols.assign(label_names.begin(), label_names.end());
    std::sort(cols.begin(), cols.end());
  }
  // Where each found instrument and id lands in the result (-1: not asked).
  std::vector<std::int64_t> inst_row(inst_names.size(), -1), label_col(label_names.size(), -1);
  for (std::size_t i = 0; i < instrument_ids.size(); ++i) {
    const auto it = inst_index.find(instrument_ids[i]);
    // The test for a negative place keeps the first position when an instrument is listed twice;
    // later positions are filled by the copy at the end.
    if (it != inst_index.end() && inst_row[it->second] < 0)
      inst_row[it->second] = static_cast<std::int64_t>(i);
  }
  for (std::size_t j = 0; j < cols.size(); ++j) {
    const auto it = label_index.find(cols[j]);
    if (it != label_index.end() && label_col[it->second] < 0)
      label_col[it->second] = static_cast<std::int64_t>(j);
  }

  BarDataMatrix::Matrix matrix(static_cast<Eigen::Index>(instrument_ids.size()),
                               static_cast<Eigen::Index>(cols.size()));
  // Cells that no row reaches keep this NaN, including whole rows for instruments that were asked
  // for but not found.
  matrix.setConstant(std::numeric_limits<double>::quiet_NaN());
  // Sized by the names found, not those asked for, so that repeated pairs are also noticed among
  // rows that never reach the result.
  std::vector<std::uint8_t> seen(inst_names.size() * label_names.size(), 0);
  for (std::size_t k = 0; k < n; ++k) {
    if (!row_valid[k]) continue;
    // A flat row-major index: with 3 ids, instrument 2 and id 1 use slot 2 * 3 + 1 = 7. The cast
    // makes the product use size_t instead of 32 bits.
    std::uint8_t& cell =
        seen[static_cast<std::size_t>(row_inst[k]) * label_names.size() + row_label[k]];
    if (cell) {
      throw ValueError("the warehouse holds two values for instrument " +
                       std::string(inst_names[row_inst[k]]) + " and id " +
                       std::string(label_names[row_label[k]]));
    }
    cell = 1;
    const std::int64_t row = inst_row[row_inst[k]];
    const std::int64_t col = label_col[row_label[k]];
    // The value is read only when both its instrument and its id were asked for.
    if (row >= 0 && col >= 0) matrix(row, col) = number(all_rows ? k : rows[k]);
  }
  // An instrument or id asked twice gets the values of its first place.
  for (std::size_t i = 0; i < instrument_ids.size(); ++i) {
    const auto it = inst_index.find(instrument_ids[i]);
    if (it != inst_index.end() && inst_row[it->second] != static_cast<std::int64_t>(i))
      matrix.row(static_cast<Eigen::Index>(i)) = matrix.row(inst_row[it->second]);
  }
  // Copying columns after rows also fills the cells where a repeated instrument meets a repeated
  // id, since the source column already contains the copied rows.
  for (std::size_t j = 0; j < cols.size(); ++j) {
    const auto it = label_index.find(cols[j]);
    if (it != label_index.end() && label_col[it->second] != static_cast<std::int64_t>(j))
      matrix.col(static_cast<Eigen::Index>(j)) = matrix.col(label_col[it->second]);
  }
  return BarDataMatrix(0, trade_time, trade_time, instrument_ids, std::move(cols),
                       std::move(matrix));
}

}  // namespace velmora::detail
