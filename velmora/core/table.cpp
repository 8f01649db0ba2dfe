#include "velmora/core/table.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora {

const char* data_type_name(DataType type) noexcept {
  switch (type) {
    case DataType::Bool:
      return "bool";
    case DataType::Int32:
      return "int32";
    case DataType::Int64:
      return "int64";
    case DataType::Float32:
      return "float32";
    case DataType::Float64:
      return "float64";
    case DataType::String:
      return "string";
    case DataType::Date:
      return "date";
    case DataType::DateTime:
      return "datetime";
  }
  return "unknown";
}

std::string ColumnType::to_string() const {
  if (id != DataType::DateTime) return data_type_name(id);
  return zone.empty() ? "datetime[us]" : "datetime[us, " + zone + "]";
}

namespace detail {
void throw_storage_mismatch(const Column& column, const char* wanted) {
  throw TypeError("column " + quote_text(column.name()) + " of type " + column.type().to_string() +
                  " does not hold " + wanted);
}
}  // namespace detail

namespace {

[[noreturn]] void cannot_store(const Column& column, const Value& value) {
  throw TypeError("cannot store " + std::string(value.kind_name()) + " " + value.repr() +
                  " in column " + quote_text(column.name()) + " of type " +
                  column.type().to_string());
}

std::int64_t checked_int(const Column& column, const Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  cannot_store(column, value);
}

}  // namespace

Column::Storage Column::empty_storage(DataType type) {
  switch (type) {
    case DataType::Bool:
      return std::vector<std::uint8_t>{};
    case DataType::Int32:
      return std::vector<std::int32_t>{};
    case DataType::Int64:
    case DataType::DateTime:
      return std::vector<std::int64_t>{};
    case DataType::Float32:
      return std::vector<float>{};
    case DataType::Float64:
      return std::vector<double>{};
    case DataType::String:
      return std::vector<std::string>{};
    case DataType::Date:
      return std::vector<Date>{};
  }
  return std::vector<std::string>{};
}

Column::Column(std::string name, ColumnType type)
    : name_(std::move(name)), type_(std::move(type)), data_(empty_storage(type_.id)) {}

std::size_t Column::size() const noexcept {
  return std::visit([](const auto& v) { return v.size(); }, data_);
}

std::size_t Column::null_count() const noexcept {
  if (validity_.empty()) return 0;
  return static_cast<std::size_t>(std::count(validity_.begin(), validity_.end(), std::uint8_t{0}));
}

void Column::ensure_validity() {
  if (validity_.empty()) validity_.assign(size(), 1);
}

void Column::push_null() {
  ensure_validity();
  std::visit([](auto& v) { v.emplace_back(); }, data_);
  validity_.push_back(0);
}

void Column::reserve(std::size_t n) {
  std::visit([n](auto& v) { v.reserve(n); }, data_);
  if (!validity_.empty()) validity_.reserve(n);
}

void Column::append(const Value& value) {
  if (value.is_null()) {
    push_null();
    return;
  }
  switch (type_.id) {
    case DataType::Bool:
      if (const auto* b = std::get_if<bool>(&value)) return push<std::uint8_t>(*b ? 1 : 0);
      cannot_store(*this, value);
    case DataType::Int32: {
      const std::int64_t v = checked_int(*this, value);
      if (v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max()) {
        throw ValueError("value " + std::to_string(v) + " does not fit column " +
                         quote_text(name_) + " of type int32");
      }
      return push<std::int32_t>(static_cast<std::int32_t>(v));
    }
    case DataType::Int64:
      return push<std::int64_t>(checked_int(*this, value));
    case DataType::Float32:
      if (value.is<std::string>() || value.is<Date>() || value.is<DateTime>())
        cannot_store(*this, value);
      return push<float>(static_cast<float>(value.to_double()));
    case DataType::Float64:
      if (value.is<std::string>() || value.is<Date>() || value.is<DateTime>())
        cannot_store(*this, value);
      return push<double>(value.to_double());
    case DataType::String:
      if (const auto* s = std::get_if<std::string>(&value)) return push<std::string>(*s);
      cannot_store(*this, value);
    case DataType::Date:
      if (const auto* d = std::get_if<Date>(&value)) return push<Date>(*d);
      cannot_store(*this, value);
    case DataType::DateTime:
      if (const auto* t = std::get_if<DateTime>(&value)) {
        // A time in another zone is the same instant shown in this column's zone.
        if (t->zone() == type_.zone || t->zone().empty() || type_.zone.empty()) {
          return push<std::int64_t>(t->wall_micros());
        }
        return push<std::int64_t>(t->to_zone(type_.zone).wall_micros());
      }
      if (const auto* d = std::get_if<Date>(&value))
        return push<std::int64_t>(d->days() * kMicrosPerDay);
      cannot_store(*this, value);
  }
}

Value Column::at(std::size_t i) const {
  if (i >= size())
    throw IndexError("row " + std::to_string(i) + " out of range for column " + quote_text(name_));
  if (is_null(i)) return Value{};
  switch (type_.id) {
    case DataType::Bool:
      return Value(std::get<std::vector<std::uint8_t>>(data_)[i] != 0);
    case DataType::Int32:
      return Value(static_cast<std::int64_t>(std::get<std::vector<std::int32_t>>(data_)[i]));
    case DataType::Int64:
      return Value(std::get<std::vector<std::int64_t>>(data_)[i]);
    case DataType::Float32:
      return Value(static_cast<double>(std::get<std::vector<float>>(data_)[i]));
    case DataType::Float64:
      return Value(std::get<std::vector<double>>(data_)[i]);
    case DataType::String:
      return Value(std::get<std::vector<std::string>>(data_)[i]);
    case DataType::Date:
      return Value(std::get<std::vector<Date>>(data_)[i]);
    case DataType::DateTime:
      return Value(
          DateTime::from_wall_micros(std::get<std::vector<std::int64_t>>(data_)[i], type_.zone));
  }
  return Value{};
}

double Column::number_at(std::size_t i) const {
  if (is_null(i)) return std::numeric_limits<double>::quiet_NaN();
  switch (type_.id) {
    case DataType::Float64:
      return std::get<std::vector<double>>(data_)[i];
    case DataType::Float32:
      return std::get<std::vector<float>>(data_)[i];
    case DataType::Int64:
      return static_cast<double>(std::get<std::vector<std::int64_t>>(data_)[i]);
    case DataType::Int32:
      return std::get<std::vector<std::int32_t>>(data_)[i];
    case DataType::Bool:
      return std::get<std::vector<std::uint8_t>>(data_)[i];
    default:
      detail::throw_storage_mismatch(*this, "numbers");
  }
}

Column Column::slice(std::size_t offset, std::size_t length) const {
  const std::size_t n = size();
  offset = std::min(offset, n);
  length = std::min(length, n - offset);
  Column out(name_, type_);
  std::visit(
      [&](const auto& src) {
        using V = std::decay_t<decltype(src)>;
        std::get<V>(out.data_).assign(src.begin() + offset, src.begin() + offset + length);
      },
      data_);
  if (!validity_.empty())
    out.validity_.assign(validity_.begin() + offset, validity_.begin() + offset + length);
  return out;
}

Column Column::take(std::span<const std::size_t> rows) const {
  Column out(name_, type_);
  const std::size_t n = size();
  std::visit(
      [&](const auto& src) {
        using V = std::decay_t<decltype(src)>;
        auto& dst = std::get<V>(out.data_);
        dst.reserve(rows.size());
        for (std::size_t r : rows) {
          if (r >= n) throw IndexError("row " + std::to_string(r) + " out of range");
          dst.push_back(src[r]);
        }
      },
      data_);
  if (!validity_.empty()) {
    out.validity_.reserve(rows.size());
    for (std::size_t r : rows) out.validity_.push_back(validity_[r]);
  }
  return out;
}

void Column::extend(const Column& other) {
  if (other.type_ != type_) {
    throw ValueError("column " + quote_text(name_) + ": type " + other.type_.to_string() +
                     " does not match " + type_.to_string());
  }
  const std::size_t before = size();
  std::visit(
      [&](auto& dst) {
        using V = std::decay_t<decltype(dst)>;
        const auto& src = std::get<V>(other.data_);
        dst.insert(dst.end(), src.begin(), src.end());
      },
      data_);
  if (!validity_.empty() || !other.validity_.empty()) {
    if (validity_.empty()) validity_.assign(before, 1);
    if (other.validity_.empty()) {
      validity_.resize(before + other.size(), 1);
    } else {
      validity_.insert(validity_.end(), other.validity_.begin(), other.validity_.end());
    }
  }
}

Column Column::cast(const ColumnType& type) const {
  if (type == type_) return *this;
  Column out(name_, type);
  out.reserve(size());
  const std::size_t n = size();
  if (type.id == DataType::String) {
    for (std::size_t i = 0; i < n; ++i) {
      if (is_null(i)) {
        out.push_null();
        continue;
      }
      const Value v = at(i);
      if (const auto* s = std::get_if<std::string>(&v))
        out.push<std::string>(*s);
      else if (v.is<double>())
        out.push<std::string>(format_float(std::get<double>(v)));
      else if (v.is<bool>())
        out.push<std::string>(std::get<bool>(v) ? "true" : "false");
      else
        out.push<std::string>(v.repr());
    }
    return out;
  }
  const bool numeric_source = type_.id == DataType::Bool || type_.id == DataType::Int32 ||
                              type_.id == DataType::Int64 || type_.id == DataType::Float32 ||
                              type_.id == DataType::Float64;
  const bool numeric_target = type.id == DataType::Int32 || type.id == DataType::Int64 ||
                              type.id == DataType::Float32 || type.id == DataType::Float64;
  if (numeric_source && numeric_target &&
      (type.id == DataType::Float32 || type.id == DataType::Float64)) {
    for (std::size_t i = 0; i < n; ++i) {
      if (is_null(i))
        out.push_null();
      else if (type.id == DataType::Float64)
        out.push<double>(number_at(i));
      else
        out.push<float>(static_cast<float>(number_at(i)));
    }
    return out;
  }
  if ((numeric_source && numeric_target && type_.id != DataType::Float32 &&
       type_.id != DataType::Float64) ||
      (type_.id == DataType::Date && type.id == DataType::DateTime) ||
      (type_.id == DataType::DateTime && type.id == DataType::DateTime)) {
    for (std::size_t i = 0; i < n; ++i) out.append(at(i));
    return out;
  }
  throw TypeError("cannot cast column " + quote_text(name_) + " from " + type_.to_string() +
                  " to " + type.to_string());
}

bool operator==(const Column& a, const Column& b) {
  if (a.name_ != b.name_ || a.type_ != b.type_ || a.size() != b.size()) return false;
  const std::size_t n = a.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a.is_null(i) != b.is_null(i)) return false;
  }
  return std::visit(
      [&](const auto& av) {
        using V = std::decay_t<decltype(av)>;
        const auto& bv = std::get<V>(b.data_);
        for (std::size_t i = 0; i < n; ++i) {
          if (a.is_null(i)) continue;
          if constexpr (std::is_floating_point_v<typename V::value_type>) {
            if (std::isnan(av[i]) && std::isnan(bv[i])) continue;
          }
          if (!(av[i] == bv[i])) return false;
        }
        return true;
      },
      a.data_);
}

// ---- Table ----

Table::Table(std::vector<Column> columns) {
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

Column& Table::column(std::string_view name) {
  const auto i = column_index(name);
  if (i < 0) throw KeyError(std::string(name));
  return columns_[static_cast<std::size_t>(i)];
}

void Table::add_column(Column column) {
  if (has_column(column.name()))
    throw ValueError("duplicate column name " + quote_text(column.name()));
  if (!columns_.empty() && column.size() != num_rows()) {
    throw ValueError("column " + quote_text(column.name()) + " has " +
                     std::to_string(column.size()) + " rows, the table " +
                     std::to_string(num_rows()));
  }
  columns_.push_back(std::move(column));
}

void Table::set_column(Column column) {
  const auto i = column_index(column.name());
  if (i < 0) return add_column(std::move(column));
  if (columns_.size() > 1 && column.size() != num_rows()) {
    throw ValueError("column " + quote_text(column.name()) + " has " +
                     std::to_string(column.size()) + " rows, the table " +
                     std::to_string(num_rows()));
  }
  columns_[static_cast<std::size_t>(i)] = std::move(column);
}

Column Table::remove_column(std::string_view name) {
  const auto i = column_index(name);
  if (i < 0) throw KeyError(std::string(name));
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

void widen(Inferred& inferred, const Value& value, std::string_view name) {
  if (value.is_null()) return;
  ColumnType t;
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
    if (a == DataType::DateTime && inferred.type.zone != t.zone) {
      throw TypeError("column " + quote_text(name) + " mixes time zones " +
                      quote_text(inferred.type.zone) + " and " + quote_text(t.zone));
    }
    return;
  }
  const auto numeric = [](DataType x) { return x == DataType::Int64 || x == DataType::Float64; };
  if (numeric(a) && numeric(b)) {
    inferred.type = DataType::Float64;
    return;
  }
  if ((a == DataType::Date && b == DataType::DateTime) ||
      (a == DataType::DateTime && b == DataType::Date)) {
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
      if (t.column_names() != first->column_names()) {
        throw ValueError(
            "cannot concat tables with different columns: " + format_list(first->column_names()) +
            " and " + format_list(t.column_names()));
      }
      for (std::size_t c = 0; c < t.num_columns(); ++c) {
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
  for (auto& c : out.columns_) c.reserve(total);
  for (const auto& t : tables) {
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
  for (const auto& n : names) out.add_column(column(n));
  return out;
}

Table Table::rename(std::span<const std::pair<std::string, std::string>> names) const {
  Table out = *this;
  for (const auto& [from, to] : names) {
    (void)column(from);
  }
  for (auto& c : out.columns_) {
    for (const auto& [from, to] : names) {
      if (c.name() == from) {
        c.set_name(to);
        break;
      }
    }
  }
  std::vector<std::string> seen = out.column_names();
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
    throw ValueError("rename gives duplicate column names");
  }
  return out;
}

Table Table::slice(std::size_t offset, std::size_t length) const {
  Table out;
  for (const auto& c : columns_) out.columns_.push_back(c.slice(offset, length));
  return out;
}

Table Table::take(std::span<const std::size_t> rows) const {
  Table out;
  for (const auto& c : columns_) out.columns_.push_back(c.take(rows));
  return out;
}

namespace {

// -1, 0, 1 comparing two rows of one column; nulls first, NaN last among numbers.
int compare_cells(const Column& c, std::size_t a, std::size_t b) {
  const bool na = c.is_null(a), nb = c.is_null(b);
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  return std::visit(
      [&](const auto& v) -> int {
        using T = typename std::decay_t<decltype(v)>::value_type;
        const T& x = v[a];
        const T& y = v[b];
        if constexpr (std::is_floating_point_v<T>) {
          const bool xn = std::isnan(x), yn = std::isnan(y);
          if (xn || yn) return xn == yn ? 0 : (xn ? 1 : -1);
        }
        if (x < y) return -1;
        if (y < x) return 1;
        return 0;
      },
      c.storage());
}

}  // namespace

Table Table::sort(std::span<const SortKey> keys) const {
  std::vector<const Column*> key_columns;
  for (const auto& k : keys) key_columns.push_back(&column(k.column));
  std::vector<std::size_t> order(num_rows());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const Column& c = *key_columns[k];
      // Nulls stay first in both directions.
      const bool na = c.is_null(a), nb = c.is_null(b);
      if (na != nb) return na;
      int r = compare_cells(c, a, b);
      if (keys[k].descending) r = -r;
      if (r != 0) return r < 0;
    }
    return false;
  });
  return take(order);
}

std::string Table::to_string(std::size_t max_rows) const {
  std::string out =
      "shape: (" + std::to_string(num_rows()) + ", " + std::to_string(num_columns()) + ")\n";
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (c > 0) out += " | ";
    out += columns_[c].name() + " (" + columns_[c].type().to_string() + ")";
  }
  out += '\n';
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

TextView Column::texts() const {
  if (type_.id != DataType::String) detail::throw_storage_mismatch(*this, "str");
  return TextView(&std::get<std::vector<std::string>>(data_));
}

void Column::push_text(std::string_view value) {
  push(std::string(value));
}

Column Column::from_texts(std::string name, std::span<const std::string_view> cells,
                          std::vector<std::uint8_t> validity) {
  std::vector<std::string> values;
  values.reserve(cells.size());
  for (std::string_view c : cells) values.emplace_back(c);
  return from_values(std::move(name), ColumnType(DataType::String), std::move(values),
                     std::move(validity));
}

Column Column::from_texts(std::string name, std::span<const std::string> cells,
                          std::vector<std::uint8_t> validity) {
  return from_values(std::move(name), ColumnType(DataType::String),
                     std::vector<std::string>(cells.begin(), cells.end()), std::move(validity));
}

}  // namespace velmora
