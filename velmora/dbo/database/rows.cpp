#include "velmora/dbo/database/rows.hpp"

#include <algorithm>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database/drivers/result_builder.hpp"

namespace velmora::detail {

std::string qualified_name(dbo::SqlFamily family, const TableDefinition& table) {
  if (table.schema)
    return quote_identifier(family, *table.schema) + "." + quote_identifier(family, table.name);
  return quote_identifier(family, table.name);
}

// ---- SQLite values ----

SqliteKind sqlite_kind(std::string_view declared_type) noexcept {
  std::string type = to_upper(strip(declared_type));
  if (const auto paren = type.find('('); paren != std::string::npos) type.resize(paren);
  type = std::string(strip(type));
  if (type == "DATE") return SqliteKind::Date;
  if (type == "DATETIME" || type == "TIMESTAMP") return SqliteKind::DateTime;
  if (type == "BOOLEAN" || type == "BOOL") return SqliteKind::Boolean;
  return SqliteKind::Plain;
}

Value sqlite_store_value(SqliteKind kind, const Value& value, std::string_view column) {
  if (value.is_null()) return value;
  if (const auto* b = std::get_if<bool>(&value))
    return Value(static_cast<std::int64_t>(*b ? 1 : 0));
  switch (kind) {
    case SqliteKind::Date:
      if (const auto* d = std::get_if<Date>(&value)) return Value(d->iso());
      if (const auto* t = std::get_if<DateTime>(&value)) return Value(t->date().iso());
      throw TypeError("SQLite DATE column " + quote_text(column) +
                      " only accepts dates as input, not " + value.kind_name() + " " +
                      value.repr());
    case SqliteKind::DateTime: {
      std::string text;
      if (const auto* t = std::get_if<DateTime>(&value)) {
        append_datetime_text(text, t->wall_micros());
        return Value(std::move(text));
      }
      if (const auto* d = std::get_if<Date>(&value)) {
        append_datetime_text(text, static_cast<std::int64_t>(d->days()) * kMicrosPerDay);
        return Value(std::move(text));
      }
      throw TypeError("SQLite DATETIME column " + quote_text(column) +
                      " only accepts date-times and dates as input, not " + value.kind_name() +
                      " " + value.repr());
    }
    default:
      if (const auto* d = std::get_if<Date>(&value)) return Value(d->iso());
      if (const auto* t = std::get_if<DateTime>(&value)) {
        std::string text;
        append_datetime_text(text, t->wall_micros());
        return Value(std::move(text));
      }
      return value;
  }
}

Value sqlite_read_value(SqliteKind kind, Value stored, std::string_view column) {
  if (stored.is_null()) return stored;
  switch (kind) {
    case SqliteKind::Date:
      if (const auto* s = std::get_if<std::string>(&stored)) {
        Date d;
        if (!dbo::parse_date(*s, d)) {
          // A date-time text in a DATE column still names its day.
          std::int64_t micros = 0;
          if (!dbo::parse_datetime(*s, micros)) {
            throw ValueError("Couldn't parse date string " + quote_text(*s) + " of column " +
                             quote_text(column));
          }
          d = Date::from_days(static_cast<std::int32_t>(floor_div(micros, kMicrosPerDay)));
        }
        return Value(d);
      }
      return stored;
    case SqliteKind::DateTime:
      if (const auto* s = std::get_if<std::string>(&stored)) {
        std::int64_t micros = 0;
        if (!dbo::parse_datetime(*s, micros)) {
          throw ValueError("Couldn't parse datetime string " + quote_text(*s) + " of column " +
                           quote_text(column));
        }
        return Value(DateTime::from_wall_micros(micros));
      }
      return stored;
    case SqliteKind::Boolean:
      if (const auto* i = std::get_if<std::int64_t>(&stored)) return Value(*i != 0);
      return stored;
    default:
      return stored;
  }
}

ValueBinder::ValueBinder(dbo::SqlFamily family, const TableDefinition& table)
    : convert_(family == dbo::SqlFamily::SQLite), table_(table) {
  if (convert_) {
    kinds_.reserve(table.columns.size());
    for (const auto& c : table.columns) kinds_.push_back(sqlite_kind(c.type));
  }
}

std::size_t ValueBinder::index_of(std::string_view column) const noexcept {
  for (std::size_t i = 0; i < table_.columns.size(); ++i) {
    if (table_.columns[i].name == column) return i;
  }
  return static_cast<std::size_t>(-1);
}

const Value& ValueBinder::at(std::size_t column_index, const Value& value) {
  if (!convert_) return value;
  const SqliteKind kind = column_index < kinds_.size() ? kinds_[column_index] : SqliteKind::Plain;
  // Most values need no conversion: keep the caller's, uncopied.
  if (kind == SqliteKind::Plain && !value.is<bool>() && !value.is<Date>() &&
      !value.is<DateTime>()) {
    return value;
  }
  if (kind != SqliteKind::Plain && value.is_null()) return value;
  const std::string_view name = column_index < table_.columns.size()
                                    ? std::string_view(table_.columns[column_index].name)
                                    : std::string_view();
  arena_.push_back(sqlite_store_value(kind, value, name));
  return arena_.back();
}

const Value& ValueBinder::operator()(std::string_view column, const Value& value) {
  if (!convert_) return value;
  return at(index_of(column), value);
}

void sqlite_read_row(const TableDefinition& table, Row& row) {
  for (std::size_t i = 0; i < row.size() && i < table.columns.size(); ++i) {
    const ColumnDefinition& c =
        row[i].first == table.columns[i].name ? table.columns[i] : table.column(row[i].first);
    const SqliteKind kind = sqlite_kind(c.type);
    if (kind != SqliteKind::Plain) {
      row[i].second = sqlite_read_value(kind, std::move(row[i].second), c.name);
    }
  }
}

// ---- rows ----

std::vector<CutEntry> cut_row(const TableDefinition& table, const Row& row) {
  std::vector<CutEntry> out;
  out.reserve(row.size());
  for (const auto& [name, value] : row) {
    if (table.has_column(name)) out.push_back({&name, &value});
  }
  return out;
}

std::vector<std::size_t> column_positions(const TableDefinition& table, const Row& row) {
  std::vector<std::size_t> out;
  out.reserve(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (table.has_column(row[i].first)) out.push_back(i);
  }
  return out;
}

RowReader::RowReader(const Row& first, std::vector<std::size_t> positions)
    : first_(first), positions_(std::move(positions)) {}

const std::string& RowReader::name(std::size_t column) const {
  return first_[positions_[column]].first;
}

const Value& RowReader::value(const Row& row, std::size_t column) const {
  const std::size_t pos = positions_[column];
  const std::string& wanted = first_[pos].first;
  if (pos < row.size() && row[pos].first == wanted) return row[pos].second;
  if (const Value* v = row_find(row, wanted)) return *v;
  throw ValueError("a row lacks the column " + quote_text(wanted) +
                   " that the first row of its statement carries");
}

double seconds_since(std::chrono::steady_clock::time_point start) noexcept {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- statement pieces ----

InsertBuilder::InsertBuilder(dbo::SqlFamily family, const TableDefinition& table,
                             std::string_view verb, std::span<const Row> rows)
    : family_(family), rows_(rows), reader_(rows.front(), column_positions(table, rows.front())) {
  if (reader_.size() == 0) {
    throw ValueError("the row holds no column of table " + quote_text(table.name));
  }
  head_ = std::string(verb) + " INTO " + qualified_name(family, table) + " (";
  quoted_.reserve(reader_.size());
  table_index_.reserve(reader_.size());
  for (std::size_t c = 0; c < reader_.size(); ++c) {
    quoted_.push_back(quote_identifier(family, reader_.name(c)));
    for (std::size_t t = 0; t < table.columns.size(); ++t) {
      if (table.columns[t].name == reader_.name(c)) {
        table_index_.push_back(t);
        break;
      }
    }
    if (c > 0) head_ += ", ";
    head_ += quoted_.back();
  }
  head_ += ") VALUES ";
}

SqlText InsertBuilder::build(std::size_t begin, std::size_t end, ValueBinder& binder) const {
  SqlText sql(head_);
  const std::size_t n = reader_.size();
  for (std::size_t r = begin; r < end; ++r) {
    sql += r == begin ? "(" : ", (";
    for (std::size_t c = 0; c < n; ++c) {
      if (c > 0) sql += ", ";
      sql.bind_ref(binder.at(table_index_[c], reader_.value(rows_[r], c)));
    }
    sql += ")";
  }
  return sql;
}

bool is_key(const std::vector<std::string>& keys, std::string_view name) noexcept {
  for (const auto& k : keys) {
    if (k == name) return true;
  }
  return false;
}

void check_keys(const TableDefinition& table, const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    if (!table.has_column(k)) throw KeyError(k);
  }
}

SqlText key_condition(dbo::SqlFamily family, const TableDefinition& table, const Row& row,
                      const std::vector<std::string>& keys, ValueBinder& binder) {
  if (keys.empty()) {
    throw ValueError("keys must name at least one column: without them every row would match");
  }
  SqlText sql;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    if (!table.has_column(key)) throw KeyError(key);
    const Value* value = row_find(row, key);
    if (value == nullptr) throw KeyError(key);
    if (i > 0) sql += " AND ";
    sql += quote_identifier(family, key);
    if (value->is_null()) {
      sql += " IS NULL";
    } else {
      sql += " = ";
      sql.bind_ref(binder(key, *value));
    }
  }
  return sql;
}

std::string select_all(dbo::SqlFamily family, const TableDefinition& table) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += quote_identifier(family, table.columns[i].name);
  }
  sql += " FROM " + qualified_name(family, table);
  return sql;
}

// ---- filters ----

namespace {

enum class Op : std::uint8_t {
  Gt,
  Lt,
  Gte,
  Lte,
  Ne,
  Eq,
  In,
  NotIn,
  Like,
  ILike,
  NotLike,
  Between,
  StartsWith,
  EndsWith
};

bool find_op(std::string_view key, Op& op) {
  static const std::pair<std::string_view, Op> table[] = {{"gt", Op::Gt},
                                                          {">", Op::Gt},
                                                          {"lt", Op::Lt},
                                                          {"<", Op::Lt},
                                                          {"gte", Op::Gte},
                                                          {">=", Op::Gte},
                                                          {"lte", Op::Lte},
                                                          {"<=", Op::Lte},
                                                          {"!=", Op::Ne},
                                                          {"<>", Op::Ne},
                                                          {"not", Op::Ne},
                                                          {"=", Op::Eq},
                                                          {"in", Op::In},
                                                          {"notin", Op::NotIn},
                                                          {"like", Op::Like},
                                                          {"ilike", Op::ILike},
                                                          {"notlike", Op::NotLike},
                                                          {"between", Op::Between},
                                                          {"..", Op::Between},
                                                          {"startswith", Op::StartsWith},
                                                          {"endswith", Op::EndsWith}};
  for (const auto& [name, o] : table) {
    if (name == key) {
      op = o;
      return true;
    }
  }
  return false;
}

// Python truthiness of a single operand.
bool truthy(const Value& v) {
  switch (v.index()) {
    case 0:
      return false;
    case 1:
      return std::get<bool>(v);
    case 2:
      return std::get<std::int64_t>(v) != 0;
    case 3:
      return std::get<double>(v) != 0.0;
    case 4:
      return !std::get<std::string>(v).empty();
    default:
      return true;
  }
}

std::string text_form(const Value& v, std::string_view key) {
  switch (v.index()) {
    case 0:
      throw ValueError("the '" + std::string(key) + "' operator needs a value, not None");
    case 1:
      return std::get<bool>(v) ? "True" : "False";
    case 2:
      return std::to_string(std::get<std::int64_t>(v));
    case 3:
      return format_float(std::get<double>(v));
    case 4:
      return std::get<std::string>(v);
    case 5:
      return std::get<Date>(v).iso();
    default:
      return std::get<DateTime>(v).iso();
  }
}

struct ConditionWriter {
  dbo::SqlFamily family;
  SqliteKind kind;
  bool sqlite;
  std::string column;     // quoted
  std::string_view name;  // as in the table

  // The operand as bound: on SQLite a date column gets the stored text form.
  Value bound(const Value& v) const {
    if (!sqlite) return v;
    return sqlite_store_value(kind, v, name);
  }
  SqlText compare(const char* op, const Value& v) const {
    SqlText sql(column);
    sql += op;
    sql.bind(bound(v));
    return sql;
  }
  SqlText list(const char* op, const ValueList& items) const {
    SqlText sql(column);
    sql += op;
    sql += "(";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) sql += ", ";
      sql.bind(bound(items[i]));
    }
    sql += ")";
    return sql;
  }
  SqlText pattern(const char* op, std::string text) const {
    SqlText sql(column);
    sql += op;
    sql.bind(Value(std::move(text)));
    return sql;
  }
};

}  // namespace

SqlText in_condition(const BuiltCondition& condition, std::size_t begin, std::size_t end) {
  SqlText sql(condition.column);
  sql += " IN (";
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) sql += ", ";
    sql.bind_ref(condition.items[i]);
  }
  sql += ")";
  return sql;
}

std::vector<BuiltCondition> build_filter_conditions(dbo::SqlFamily family,
                                                    const TableDefinition& table,
                                                    const Filters& filters) {
  std::vector<BuiltCondition> out;
  const bool sqlite = family == dbo::SqlFamily::SQLite;
  for (const auto& [name, filter] : filters) {
    // The column comes first: an unknown one fails whatever its value.
    const ColumnDefinition& column = table.column(name);
    const ConditionWriter w{family, sqlite ? sqlite_kind(column.type) : SqliteKind::Plain, sqlite,
                            quote_identifier(family, column.name), column.name};
    if (filter.is_value()) {
      const Value& v = filter.value();
      if (v.is_null()) {
        out.emplace_back(SqlText(w.column + " IS NULL"));
      } else {
        out.emplace_back(w.compare(" = ", v));
      }
      continue;
    }
    if (filter.is_list()) {
      const ValueList& items = filter.items();
      if (items.empty()) continue;
      BuiltCondition c(w.list(" IN ", items), w.column);
      c.items.reserve(items.size());
      for (const Value& item : items) c.items.push_back(w.bound(item));
      out.push_back(std::move(c));
      continue;
    }
    for (const auto& [key, operand] : filter.operators()) {
      Op op{};
      if (!find_op(to_lower(key), op)) throw ValueError("Unsupported: " + key);
      // Bindings are captured by name: clang 14 cannot capture them implicitly.
      const auto single = [&key = key, &operand = operand]() -> const Value& {
        if (operand.is_list()) {
          throw TypeError("the '" + key + "' operator takes one value, not a list");
        }
        return operand.value();
      };
      switch (op) {
        case Op::Gt:
          out.emplace_back(w.compare(" > ", single()));
          break;
        case Op::Lt:
          out.emplace_back(w.compare(" < ", single()));
          break;
        case Op::Gte:
          out.emplace_back(w.compare(" >= ", single()));
          break;
        case Op::Lte:
          out.emplace_back(w.compare(" <= ", single()));
          break;
        case Op::Ne:
          if (single().is_null()) {
            out.emplace_back(SqlText(w.column + " IS NOT NULL"));
          } else {
            out.emplace_back(w.compare(" != ", single()));
          }
          break;
        case Op::Eq:
          if (single().is_null()) {
            out.emplace_back(SqlText(w.column + " IS NULL"));
          } else {
            out.emplace_back(w.compare(" = ", single()));
          }
          break;
        case Op::In:
        case Op::NotIn: {
          const bool positive = op == Op::In;
          const bool present =
              operand.is_list() ? !operand.items().empty() : truthy(operand.value());
          if (!present) {
            // "in" nothing matches no row; "notin" nothing excludes none.
            out.emplace_back(SqlText(positive ? "1 = 0" : "1 = 1"));
            break;
          }
          if (!operand.is_list()) {
            throw TypeError("the '" + key + "' operator takes a list of values");
          }
          if (positive) {
            BuiltCondition c(w.list(" IN ", operand.items()), w.column);
            for (const Value& item : operand.items()) c.items.push_back(w.bound(item));
            out.push_back(std::move(c));
          } else {
            out.emplace_back(w.list(" NOT IN ", operand.items()));
          }
          break;
        }
        case Op::Like:
          out.emplace_back(w.pattern(" LIKE ", text_form(single(), key)));
          break;
        case Op::NotLike:
          out.emplace_back(w.pattern(" NOT LIKE ", text_form(single(), key)));
          break;
        case Op::ILike:
          if (family == dbo::SqlFamily::PostgreSQL) {
            out.emplace_back(w.pattern(" ILIKE ", text_form(single(), key)));
          } else {
            SqlText sql("lower(" + w.column + ") LIKE lower(");
            sql.bind(Value(text_form(single(), key)));
            sql += ")";
            out.emplace_back(std::move(sql));
          }
          break;
        case Op::Between: {
          if (!operand.is_list()) {
            throw TypeError("the '" + key + "' operator takes a pair of values");
          }
          const ValueList& items = operand.items();
          if (items.size() < 2) {
            throw IndexError("the '" + key + "' operand has " + std::to_string(items.size()) +
                             " item(s); it needs two");
          }
          SqlText sql(w.column + " BETWEEN ");
          sql.bind(w.bound(items[0]));
          sql += " AND ";
          sql.bind(w.bound(items[1]));
          out.emplace_back(std::move(sql));
          break;
        }
        case Op::StartsWith:
          out.emplace_back(w.pattern(" LIKE ", text_form(single(), key) + "%"));
          break;
        case Op::EndsWith:
          out.emplace_back(w.pattern(" LIKE ", "%" + text_form(single(), key)));
          break;
      }
    }
  }
  return out;
}

// ---- statements ----

dbo::StatementResult run(dbo::Connection& conn, const SqlText& sql, dbo::ResultShape shape) {
  const std::vector<const Value*> params = sql.params();
  return conn.run(sql.render(conn.family()), std::span<const Value* const>(params), shape);
}

void all_or_nothing(dbo::Connection& conn, const std::function<void()>& body) {
  if (conn.in_transaction()) {
    body();
    return;
  }
  conn.begin_transaction(/*read_committed=*/false);
  try {
    body();
  } catch (...) {
    try {
      conn.rollback();
    } catch (...) {
      // The connection is reset (or closed) when it goes back to the pool.
    }
    throw;
  }
  conn.commit();
}

std::int64_t run_rows(dbo::Connection& conn, std::size_t rows, std::size_t per_row,
                      std::size_t fixed,
                      const std::function<SqlText(std::size_t, std::size_t)>& build,
                      const std::function<void(const SqlText&)>& before_first) {
  const std::size_t limit = conn.max_parameters();
  std::size_t piece = rows;
  if (per_row > 0 && fixed + rows * per_row > limit) {
    piece = limit > fixed ? (limit - fixed) / per_row : 0;
    if (piece == 0) {
      throw ValueError("one row binds " + std::to_string(per_row + fixed) +
                       " values; the server takes at most " + std::to_string(limit));
    }
  }
  if (piece >= rows) {
    SqlText sql = build(0, rows);
    if (before_first) before_first(sql);
    return std::max<std::int64_t>(0, run(conn, sql).affected_rows);
  }
  std::int64_t total = 0;
  all_or_nothing(conn, [&] {
    for (std::size_t begin = 0; begin < rows; begin += piece) {
      SqlText sql = build(begin, std::min(rows, begin + piece));
      if (begin == 0 && before_first) before_first(sql);
      total += std::max<std::int64_t>(0, run(conn, sql).affected_rows);
    }
  });
  return total;
}

}  // namespace velmora::detail
