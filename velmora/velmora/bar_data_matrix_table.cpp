// BarDataMatrix: the table form, in both directions.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/velmora/bar_data_matrix.hpp"

namespace velmora {
namespace {

// `to_df` adds these two columns itself and therefore refuses them as labels.
constexpr std::string_view kIdColumn = "instrument_id";
constexpr std::string_view kTimeColumn = "trade_time";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Matrix rows written together: 64 rows of a few hundred columns stay in cache.
constexpr std::size_t kRowTile = 64;

// Copies one table column into matrix column `j`, taking table row `rows[i]`
// (-1: none) for matrix row i.
template <class T>
void fill_column(const Column& column, std::span<const std::int64_t> rows, double* out,
                 std::size_t stride) {
  const T* values = column.values<T>().data();
  const std::vector<std::uint8_t>& validity = column.validity();
  const std::size_t n = rows.size();
  // An empty validity vector is taken to mean that no value is null, so this loop can do without
  // the per-row lookup.
  if (validity.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t r = rows[i];
      // Matrix rows lie one after another, so consecutive cells of a column are `stride` doubles
      // apart: with three columns, column 1 fills offsets 1, 4, 7. Int64 values beyond 2^53 may be
      // rounded by the cast.
      out[i * stride] = r < 0 ? kNaN : static_cast<double>(values[r]);
    }
  } else {
    const std::uint8_t* valid = validity.data();
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t r = rows[i];
      // The sign test has to come first, since -1 must not be used as an index into `valid`.
      out[i * stride] = (r < 0 || valid[r] == 0) ? kNaN : static_cast<double>(values[r]);
    }
  }
}

void fill_nan(std::size_t n, double* out, std::size_t stride) {
  for (std::size_t i = 0; i < n; ++i) out[i * stride] = kNaN;
}

// Accepts exactly the types that `fill_from` has a case for. Keep the two switches in step: a type
// accepted only here would reach the default branch there, return without a throw and leave its
// matrix cells unset.
void check_numeric(const Column& column) {
  switch (column.dtype()) {
    case DataType::Bool:
    case DataType::Int32:
    case DataType::Int64:
    case DataType::Float32:
    case DataType::Float64:
      return;
    default:
      throw TypeError("column " + quote_text(column.name()) + " holds " +
                      column.type().to_string() + " values, not numbers");
  }
}

void fill_from(const Column* column, std::span<const std::int64_t> rows, double* out,
               std::size_t stride) {
  // A null column stands for a label the table lacks.
  if (column == nullptr) return fill_nan(rows.size(), out, stride);
  switch (column->dtype()) {
    case DataType::Bool:
      return fill_column<std::uint8_t>(*column, rows, out, stride);
    case DataType::Int32:
      return fill_column<std::int32_t>(*column, rows, out, stride);
    case DataType::Int64:
      return fill_column<std::int64_t>(*column, rows, out, stride);
    case DataType::Float32:
      return fill_column<float>(*column, rows, out, stride);
    case DataType::Float64:
      return fill_column<double>(*column, rows, out, stride);
    default:
      check_numeric(*column);  // throws
  }
}

}  // namespace

BarDataMatrix BarDataMatrix::from_df(std::vector<std::string> instrument_ids,
                                     std::vector<std::string> cols, const DateTime& trade_time,
                                     const Table& df) {
  // The labels are settled before the test for an empty table, so a table without rows still gives
  // a matrix with its column names.
  if (cols.empty()) {
    for (const Column& column : df.columns()) {
      if (column.name() != kIdColumn) cols.push_back(column.name());
    }
  }
  // Leaving here means that a table without rows needs no id column and that its column types are
  // not checked.
  if (df.num_rows() == 0) {
    return get_empty_matrix(std::move(instrument_ids), std::move(cols), trade_time);
  }

  const TextView table_ids = df.column(kIdColumn).texts();
  const Column& id_column = df.column(kIdColumn);
  // The first table row of each id counts.
  std::unordered_map<std::string_view, std::int64_t> first_row;
  // The map's keys are views into the table's text, not copies, so `df` has to stay unchanged
  // while the map is in use.
  first_row.reserve(table_ids.size());
  for (std::size_t r = 0; r < table_ids.size(); ++r) {
    // A null id is skipped so that whatever text is stored in its slot cannot match a requested
    // id.
    if (id_column.is_null(r)) continue;
    // `emplace` leaves an existing key alone, which is what makes the first row win: ids A, B, A
    // map A to 0 and B to 1.
    first_row.emplace(table_ids[r], static_cast<std::int64_t>(r));
  }
  // The lookup is done once per requested id and shared by all columns. With that map, a request
  // for B, C, A gives 1, -1, 0; an id requested twice gets the same table row twice.
  std::vector<std::int64_t> rows(instrument_ids.size());
  for (std::size_t i = 0; i < instrument_ids.size(); ++i) {
    const auto found = first_row.find(instrument_ids[i]);
    rows[i] = found == first_row.end() ? -1 : found->second;
  }

  std::vector<const Column*> sources(cols.size(), nullptr);
  for (std::size_t j = 0; j < cols.size(); ++j) {
    const std::ptrdiff_t index = df.column_index(cols[j]);
    if (index < 0) continue;
    sources[j] = &df.column(index);
    // Checked for every column found before the matrix is allocated, so a column of the wrong type
    // fails before any cell is copied.
    check_numeric(*sources[j]);
  }

  const std::size_t n_cols = cols.size();
  // Eigen leaves these cells uninitialised. Each column must therefore be written in full, either
  // by `fill_from` or by the tiled loop, with missing values set to NaN explicitly.
  Matrix matrix(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(n_cols));
  double* out = matrix.data();
  // Plain float64 columns, the usual case, are copied tile by tile; the others
  // one by one, converted.
  std::vector<std::size_t> plain;
  for (std::size_t j = 0; j < n_cols; ++j) {
    const Column* source = sources[j];
    if (source != nullptr && source->dtype() == DataType::Float64 && source->validity().empty()) {
      plain.push_back(j);
    } else {
      fill_from(source, rows, out + j, n_cols);
    }
  }
  // Tiles of rows keep the part of the matrix being written in cache while
  // every column passes over it.
  for (std::size_t i0 = 0; i0 < rows.size(); i0 += kRowTile) {
    // The last tile may be short: 150 rows are handled as 0 to 63, 64 to 127 and 128 to 149.
    const std::size_t i1 = std::min(rows.size(), i0 + kRowTile);
    for (const std::size_t j : plain) {
      const double* values = sources[j]->values<double>().data();
      // Points at column j of the tile's first row and then steps one whole row at a time. With
      // five columns, the tile starting at row 64 begins column 2 at offset 64 x 5 + 2 = 322.
      double* cell = out + i0 * n_cols + j;
      for (std::size_t i = i0; i < i1; ++i, cell += n_cols) {
        const std::int64_t r = rows[i];
        *cell = r < 0 ? kNaN : values[r];
      }
    }
  }

  return BarDataMatrix(0, trade_time, trade_time, std::move(instrument_ids), std::move(cols),
                       std::move(matrix));
}

Table BarDataMatrix::to_df() const {
  const auto n_rows = static_cast<std::size_t>(data_matrix.rows());
  const auto n_cols = static_cast<std::size_t>(data_matrix.cols());
  // Both counts are compared first because the sort and the copying below index the labels and
  // cells by the matrix's shape.
  if (instrument_ids.size() != n_rows) {
    throw ValueError(std::to_string(instrument_ids.size()) + " instrument ids for a matrix of " +
                     std::to_string(n_rows) + " rows");
  }
  if (cols.size() != n_cols) {
    throw ValueError(std::to_string(cols.size()) + " column labels for a matrix of " +
                     std::to_string(n_cols) + " columns");
  }
  // Positions are sorted instead of the labels, so each label can still find its cells: for labels
  // f9, f10 the order becomes 1, 0. Strings compare by unsigned byte, which for UTF-8 is
  // code-point order.
  std::vector<std::size_t> order(n_cols);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [this](std::size_t a, std::size_t b) { return cols[a] < cols[b]; });
  for (std::size_t k = 0; k < n_cols; ++k) {
    const std::string& label = cols[order[k]];
    if (label == kIdColumn || label == kTimeColumn) {
      throw ValueError("column label " + quote_text(label) + " is a name of the table's own");
    }
    // Sorting has put equal labels side by side, so comparing with the previous one finds any
    // repeat.
    if (k > 0 && label == cols[order[k - 1]]) {
      throw ValueError("column label " + quote_text(label) + " appears more than once");
    }
  }

  std::vector<Column> columns;
  columns.reserve(n_cols + 2);
  columns.push_back(Column::from_texts(std::string(kIdColumn), std::span(instrument_ids)));
  const double* cells = data_matrix.data();
  for (const std::size_t j : order) {
    std::vector<double> values(n_rows);
    // Gathers one column out of the row-major cells; `j` is the label's position in the matrix,
    // not in the sorted order.
    for (std::size_t i = 0; i < n_rows; ++i) values[i] = cells[i * n_cols + j];
    columns.push_back(Column::from_values(cols[j], DataType::Float64, std::move(values)));
  }
  // The same wall-clock value is repeated on each row, while the zone is held once in the column
  // type.
  columns.push_back(Column::from_values(
      std::string(kTimeColumn), ColumnType(DataType::DateTime, trade_time.zone()),
      std::vector<std::int64_t>(n_rows, trade_time.wall_micros())));
  return Table(std::move(columns));
}

}  // namespace velmora
