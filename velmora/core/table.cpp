/*
 * Builds, edits, stacks and prints tables, relying on two rules: columns are equally long and no
 * two share a name. add_column is the gate for both, while slice and take bypass it because they
 * apply one selection to every column. from_records passes over the rows twice, first to settle
 * names and types through widen, then to fill the columns. Both concat forms have check_stackable
 * vet the input before they copy or move a row. Lookups by name go through column_index, a linear
 * scan.
 */
#include "velmora/core/table.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora {

namespace {

ValueError row_count_mismatch(const Column& column, std::size_t table_rows) {
  return ValueError("column " + quote_text(column.name()) + " has " +
                    std::to_string(column.size()) + " rows, the table " +
                    std::to_string(table_rows));
}

}  // namespace

// ---- Table ----

Table::Table(std::vector<Column> columns) {
  // The first column sets the row count and each later one is checked against those already in, so
  // an error names the first column that does not fit.
  columns_.reserve(columns.size());
  for (auto& c : columns) add_column(std::move(c));
}

std::vector<std::string> Table::column_names() const {
  std::vector<std::string> names;
  names.reserve(columns_.size());
  for (const auto& c : columns_) names.push_back(c.name());
  return names;
}

std::ptrdiff_t Table::column_index(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name() == name) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

bool Table::has_column(std::string_view name) const noexcept {
  return column_index(name) >= 0;
}

const Column& Table::column(std::string_view name) const {
  const auto i = column_index(name);
  if (i < 0) throw KeyError(std::string(name));
  return columns_[static_cast<std::size_t>(i)];
}

// A name or length changed through this reference passes no check here; the caller has to keep
// names unique and lengths equal.
Column& Table::column(std::string_view name) {
  const auto i = column_index(name);
  if (i < 0) throw KeyError(std::string(name));
  return columns_[static_cast<std::size_t>(i)];
}

void Table::add_column(Column column) {
  if (has_column(column.name()))
    throw ValueError("duplicate column name " + quote_text(column.name()));
  // With no columns yet there is no row count to match, so the first column may have any length.
  if (!columns_.empty() && column.size() != num_rows()) {
    throw row_count_mismatch(column, num_rows());
  }
  columns_.push_back(std::move(column));
}

void Table::set_column(Column column) {
  const auto i = column_index(column.name());
  if (i < 0) return add_column(std::move(column));
  // A sole column may be replaced by one of another length, since no other has to match it: 3 rows
  // can become 5 here, but not in a table of two columns. The replacement keeps the old position.
  if (columns_.size() > 1 && column.size() != num_rows()) {
    throw row_count_mismatch(column, num_rows());
  }
  columns_[static_cast<std::size_t>(i)] = std::move(column);
}

Column Table::remove_column(std::string_view name) {
  const auto i = column_index(name);
  if (i < 0) throw KeyError(std::string(name));
  // Moved out before the erase, which destroys the slot. Once the last column is gone the table
  // counts 0 rows.
  Column out = std::move(columns_[static_cast<std::size_t>(i)]);
  columns_.erase(columns_.begin() + i);
  return out;
}

namespace {

// The column type that holds every non-null value seen so far.
struct Inferred {
  bool seen = false;
  ColumnType type{DataType::String};
};

// Folds one value into the type found so far: 1, null, 2.5 goes Int64, Int64, Float64. A null
// returns before `seen` is set, so a column of nulls keeps the String default.
void widen(Inferred& inferred, const Value& value, std::string_view name) {
  if (value.is_null()) return;
  ColumnType t;
  // The case numbers follow the order of Value's alternatives and must change with it; null has
  // already returned, and the default case expects a DateTime.
  switch (value.index()) {
    case 1:
      t = DataType::Bool;
      break;
    case 2:
      t = DataType::Int64;
      break;
    case 3:
      t = DataType::Float64;
      break;
    case 4:
      t = DataType::String;
      break;
    case 5:
      t = DataType::Date;
      break;
    default:
      t = ColumnType(DataType::DateTime, std::get<DateTime>(value).zone());
      break;
  }
  if (!inferred.seen) {
    inferred = {true, t};
    return;
  }
  const DataType a = inferred.type.id, b = t.id;
  if (a == b) {
    // A naive time has an empty zone, so naive and zoned values in one column clash as well.
    if (a == DataType::DateTime && inferred.type.zone != t.zone) {
      throw TypeError("column " + quote_text(name) + " mixes time zones " +
                      quote_text(inferred.type.zone) + " and " + quote_text(t.zone));
    }
    return;
  }
  const auto numeric = [](DataType x) { return x == DataType::Int64 || x == DataType::Float64; };
  // Both orders end in Float64, and an integer that comes later leaves it so.
  if (numeric(a) && numeric(b)) {
    inferred.type = DataType::Float64;
    return;
  }
  if ((a == DataType::Date && b == DataType::DateTime) ||
      (a == DataType::DateTime && b == DataType::Date)) {
    // The datetime side wins whichever came first, because only it carries the zone.
    inferred.type = a == DataType::DateTime ? inferred.type : t;
    return;
  }
  throw TypeError("column " + quote_text(name) + " mixes " + inferred.type.to_string() + " and " +
                  t.to_string() + " values");
}

}  // namespace

Table Table::from_records(const std::vector<Row>& records) {
  std::vector<std::string> names;
  std::vector<Inferred> kinds;
  // Names and types must be final before a column is created: a late row can still add a key or
  // widen a type.
  for (const auto& row : records) {
    for (const auto& [key, value] : row) {
      std::size_t i = 0;
      while (i < names.size() && names[i] != key) ++i;
      if (i == names.size()) {
        names.push_back(key);
        kinds.emplace_back();
      }
      widen(kinds[i], value, key);
    }
  }
  std::vector<Column> columns;
  columns.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    columns.emplace_back(names[i], kinds[i].type);
    columns.back().reserve(records.size());
  }
  for (const auto& row : records) {
    // Rows usually share one key order: try the same position first.
    for (std::size_t c = 0; c < names.size(); ++c) {
      // For the rows {a, b} and {b}, the second row has b at position 0 where a is wanted, so
      // row_find searches for a, finds nothing and a null is appended; b is then found by the same
      // search. Every column thus gains one cell per row.
      const Value* v =
          (c < row.size() && row[c].first == names[c]) ? &row[c].second : row_find(row, names[c]);
      columns[c].append(v == nullptr ? Value{} : *v);
    }
  }
  return Table(std::move(columns));
}

Row Table::row(std::size_t index) const {
  Row out;
  out.reserve(columns_.size());
  for (const auto& c : columns_) out.emplace_back(c.name(), c.at(index));
  return out;
}

std::vector<Row> Table::to_records() const {
  std::vector<Row> out;
  const std::size_t n = num_rows();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(row(i));
  return out;
}

namespace {

// The rows of all tables with columns, after checking that they can be
// stacked; the first such table is `first` (null when there is none).
std::size_t check_stackable(std::span<const Table> tables, const Table*& first) {
  first = nullptr;
  std::size_t total = 0;
  for (const auto& t : tables) {
    if (t.num_columns() == 0) continue;
    if (first == nullptr) {
      first = &t;
    } else {
      // Names are compared as ordered lists, so {a, b} does not stack with {b, a}. Once they
      // agree, position c means the same column in both tables, which the type check and both
      // concat forms rely on.
      if (t.column_names() != first->column_names()) {
        throw ValueError(
            "cannot concat tables with different columns: " + format_list(first->column_names()) +
            " and " + format_list(t.column_names()));
      }
      for (std::size_t c = 0; c < t.num_columns(); ++c) {
        // Type equality includes the zone, so datetime columns in different zones are refused.
        if (t.column(c).type() != first->column(c).type()) {
          throw ValueError("cannot concat tables: column " + quote_text(t.column(c).name()) +
                           " is " + first->column(c).type().to_string() + " in one and " +
                           t.column(c).type().to_string() + " in another");
        }
      }
    }
    total += t.num_rows();
  }
  return total;
}

}  // namespace

Table Table::concat(std::span<const Table> tables) {
  const Table* first = nullptr;
  const std::size_t total = check_stackable(tables, first);
  if (first == nullptr) return Table{};
  Table out = *first;
  // The total counts the first table's own rows too, so it is the final length of each column.
  for (auto& c : out.columns_) c.reserve(total);
  for (const auto& t : tables) {
    // The first table is already in the result. It is recognised by address, so an equal table
    // elsewhere in the span is still added.
    if (t.num_columns() == 0 || &t == first) continue;
    for (std::size_t c = 0; c < t.num_columns(); ++c) out.columns_[c].extend(t.columns_[c]);
  }
  return out;
}

Table Table::concat(std::vector<Table>&& tables) {
  const Table* first = nullptr;
  // Checked before anything moves: on a mismatch the caller keeps its tables.
  const std::size_t total = check_stackable(tables, first);
  if (first == nullptr) return Table{};
  // `first` points to const, so its offset is used to get an iterator that can be moved from.
  // Tables before it have no columns, which is why the loop starts right after it.
  auto it = tables.begin() + (first - tables.data());
  Table out = std::move(*it);
  for (auto& c : out.columns_) c.reserve(total);
  for (++it; it != tables.end(); ++it) {
    for (std::size_t c = 0; c < it->num_columns(); ++c) {
      out.columns_[c].extend(it->columns_[c]);
    }
    // Each table's memory goes back as soon as it is stacked, not at the end.
    *it = Table{};
  }
  tables.clear();
  return out;
}

Table Table::select(std::span<const std::string> names) const {
  Table out;
  // column() throws KeyError for an unknown name, and add_column throws ValueError for a name
  // asked for twice.
  for (const auto& n : names) out.add_column(column(n));
  return out;
}

Table Table::rename(std::span<const std::pair<std::string, std::string>> names) const {
  Table out = *this;
  // Looks up every old name before any column is renamed; the result is not needed, only the
  // KeyError for an unknown one.
  for (const auto& [from, to] : names) {
    (void)column(from);
  }
  for (auto& c : out.columns_) {
    // The break limits each column to one rename, so the pairs (a, b) and (b, a) swap two names
    // instead of turning a into b and back.
    for (const auto& [from, to] : names) {
      if (c.name() == from) {
        c.set_name(to);
        break;
      }
    }
  }
  // Checked only after all renames, since a swap passes through a state with two equal names.
  // Sorting puts equal names side by side for adjacent_find.
  std::vector<std::string> seen = out.column_names();
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
    throw ValueError("rename gives duplicate column names");
  }
  return out;
}

Table Table::slice(std::size_t offset, std::size_t length) const {
  Table out;
  // Pushed without add_column's checks: every column gets the same offset and length, and the
  // names come from this table.
  for (const auto& c : columns_) out.columns_.push_back(c.slice(offset, length));
  return out;
}

Table Table::take(std::span<const std::size_t> rows) const {
  Table out;
  for (const auto& c : columns_) out.columns_.push_back(c.take(rows));
  return out;
}

std::string Table::to_string(std::size_t max_rows) const {
  std::string out =
      "shape: (" + std::to_string(num_rows()) + ", " + std::to_string(num_columns()) + ")\n";
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (c > 0) out += " | ";
    out += columns_[c].name() + " (" + columns_[c].type().to_string() + ")";
  }
  out += '\n';
  // A limit of 0 prints just the shape and the header, followed by the ellipsis line if the table
  // has rows.
  const std::size_t n = std::min(max_rows, num_rows());
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (c > 0) out += " | ";
      const Value v = columns_[c].at(r);
      out += v.is<std::string>() ? v.as<std::string>() : v.repr();
    }
    out += '\n';
  }
  if (n < num_rows()) out += "…\n";
  return out;
}

}  // namespace velmora
