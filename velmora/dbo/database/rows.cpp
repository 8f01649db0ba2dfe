// Rows under a statement's column list and the pieces statements are built
// from: table names, insert heads, key conditions.
#include "velmora/dbo/database/rows.hpp"

#include "velmora/dbo/database/unnest.hpp"

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora::detail {

std::string qualified_name(const dbo::Dialect& dialect, const TableDefinition& table) {
  // Schema and table are quoted apart; quoted together, the dot would become part of a single
  // name.
  if (table.schema)
    return dialect.quote_identifier(*table.schema) + "." + dialect.quote_identifier(table.name);
  return dialect.quote_identifier(table.name);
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
    // For a row of id, note and price and a table without note, the result is {0, 2}; statement
    // column 1 is then the row's entry 2.
    if (table.has_column(row[i].first)) out.push_back(i);
  }
  return out;
}

RowReader::RowReader(const Row& first, std::vector<std::size_t> positions)
    : first_(first), positions_(std::move(positions)) {}

const std::string& RowReader::name(std::size_t column) const {
  return first_[positions_[column]].first;
}

const Value& RowReader::value_elsewhere(const Row& row, std::size_t column) const {
  // Reached when the row's entry at the first row's position has another name or lies beyond the
  // row's end. Searching by name lets rows differ in key order; entries that the first row lacks
  // are never asked for.
  const std::string& wanted = first_[positions_[column]].first;
  if (const Value* v = row_find(row, wanted)) return *v;
  throw ValueError("a row lacks the column " + quote_text(wanted) +
                   " that the first row of its statement carries");
}
// ---- statement pieces ----

InsertBuilder::InsertBuilder(const dbo::Dialect& dialect, const TableDefinition& table,
                             std::string_view verb, std::span<const Row> rows)
    : rows_(rows), reader_(rows.front(), column_positions(table, rows.front())) {
  // The initialisers have already read rows.front(), so callers must not pass an empty span.
  if (reader_.size() == 0) {
    throw ValueError("the row holds no column of table " + quote_text(table.name));
  }
  head_ = std::string(verb) + " INTO " + qualified_name(dialect, table) + " (";
  quoted_.reserve(reader_.size());
  table_index_.reserve(reader_.size());
  for (std::size_t c = 0; c < reader_.size(); ++c) {
    quoted_.push_back(dialect.quote_identifier(reader_.name(c)));
    // Finds each column's index in the table once, so that build can call binder.at without a name
    // search for every value. table_index_ must stay parallel to the reader's columns, as build
    // uses one index for both.
    for (std::size_t t = 0; t < table.columns.size(); ++t) {
      if (table.columns[t].name == reader_.name(c)) {
        table_index_.push_back(t);
        break;
      }
    }
    if (c > 0) head_ += ", ";
    head_ += quoted_.back();
  }
  head_ += ")";
}

SqlText InsertBuilder::build(std::size_t begin, std::size_t end, ValueBinder& binder) const {
  SqlText sql(head_);
  sql += " VALUES ";
  const std::size_t n = reader_.size();
  // The range 2 to 4, end excluded, with two columns gives two groups of two values. An empty
  // range would leave VALUES with nothing behind it, so begin must be below end.
  for (std::size_t r = begin; r < end; ++r) {
    sql += r == begin ? "(" : ", (";
    for (std::size_t c = 0; c < n; ++c) {
      if (c > 0) sql += ", ";
      // Bound by reference, so the rows and the binder must outlive the returned statement.
      sql.bind_ref(binder.at(table_index_[c], reader_.value(rows_[r], c)));
    }
    sql += ")";
  }
  return sql;
}

SqlText InsertBuilder::build_unnest(const TableDefinition& table, std::size_t begin,
                                    std::size_t end) const {
  SqlText sql(head_);
  // subspan takes a count, not an end: the range 200 to 300 becomes subspan(200, 100).
  append_unnest(sql, table, reader_, rows_.subspan(begin, end - begin));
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

SqlText key_condition(const dbo::Dialect& dialect, const TableDefinition& table, const Row& row,
                      const std::vector<std::string>& keys, ValueBinder& binder) {
  if (keys.empty()) {
    throw ValueError("keys must name at least one column: without them every row would match");
  }
  SqlText sql;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    if (!table.has_column(key)) throw KeyError(key);
    // A null pointer means the row lacks the key; an SQL null is a value the row does carry and is
    // handled below.
    const Value* value = row_find(row, key);
    if (value == nullptr) throw KeyError(key);
    if (i > 0) sql += " AND ";
    sql += dialect.quote_identifier(key);
    // In SQL a comparison with = NULL is never true. A null key binds nothing, so the key values 5
    // and null give one comparison with one bound value and one IS NULL test.
    if (value->is_null()) {
      sql += " IS NULL";
    } else {
      sql += " = ";
      sql.bind_ref(binder(key, *value));
    }
  }
  return sql;
}

SqlText update_statement(const dbo::Dialect& dialect, const TableDefinition& table, const Row& row,
                         const std::vector<std::string>& keys, const SqlText& condition,
                         ValueBinder& binder) {
  SqlText sql("UPDATE " + qualified_name(dialect, table) + " SET ");
  bool any = false;
  for (const auto& [name, value] : row) {
    if (is_key(keys, name) || !table.has_column(name)) continue;
    if (any) sql += ", ";
    sql += dialect.quote_identifier(name) + " = ";
    sql.bind_ref(binder(name, value));
    any = true;
  }
  if (!any) return SqlText();
  sql += " WHERE ";
  // The condition must not be empty, or the statement would end at WHERE.
  sql += condition;
  return sql;
}

std::string select_all(const dbo::Dialect& dialect, const TableDefinition& table) {
  std::string sql = "SELECT ";
  // Columns are listed in the definition's order, so entry i of a selected row belongs to
  // table.columns[i].
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += dialect.quote_identifier(table.columns[i].name);
  }
  sql += " FROM " + qualified_name(dialect, table);
  return sql;
}
}  // namespace velmora::detail
