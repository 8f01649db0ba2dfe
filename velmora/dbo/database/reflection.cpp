// Table reflection: the definition of a table, read from the catalogue on
// every call.
#include "velmora/core/errors.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/engine.hpp"

namespace velmora {

namespace {

struct Lookup {
  std::string name;
  std::optional<std::string> schema;
};

bool truthy(const Value& v) {
  if (v.is<bool>()) return std::get<bool>(v);
  if (v.is<std::int64_t>()) return std::get<std::int64_t>(v) != 0;
  if (v.is<std::string>()) {
    const auto& s = std::get<std::string>(v);
    return s == "YES" || s == "t" || s == "true" || s == "1";
  }
  return false;
}

std::string text_of(const Value& v) {
  return v.is<std::string>() ? std::get<std::string>(v) : "";
}

bool read_postgresql(dbo::Connection& conn, const Lookup& lookup, TableDefinition& out) {
  std::string sql =
      "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, "
      "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary "
      "AND a.attnum = ANY(i.indkey)) "
      "FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
      "AND NOT a.attisdropped WHERE c.oid = to_regclass(";
  std::vector<Value> params;
  if (lookup.schema) {
    sql += "quote_ident($1::text) || '.' || quote_ident($2::text)";
    params = {Value(*lookup.schema), Value(lookup.name)};
  } else {
    sql += "quote_ident($1::text)";
    params = {Value(lookup.name)};
  }
  sql += ") ORDER BY a.attnum";
  const auto rows = conn.run(sql, params).records;
  if (rows.empty()) return false;
  out.name = text_of(rows.front()[0].second);
  for (const Row& r : rows) {
    out.columns.push_back(
        {text_of(r[1].second), text_of(r[2].second), truthy(r[3].second), truthy(r[4].second)});
  }
  return true;
}

bool read_mysql(dbo::Connection& conn, const Lookup& lookup, TableDefinition& out) {
  const std::string sql =
      "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_KEY "
      "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
      std::string(lookup.schema ? "?" : "DATABASE()") +
      " AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";
  std::vector<Value> params;
  if (lookup.schema) params.emplace_back(*lookup.schema);
  params.emplace_back(lookup.name);
  const auto rows = conn.run(sql, params).records;
  for (const Row& r : rows) {
    // The catalogue compares names without case; the table must match exactly.
    if (text_of(r[0].second) != lookup.name) continue;
    out.columns.push_back({text_of(r[1].second), text_of(r[2].second),
                           text_of(r[3].second) == "YES", text_of(r[4].second) == "PRI"});
  }
  if (out.columns.empty()) return false;
  out.name = lookup.name;
  return true;
}

// The pragma itself rather than its table-valued form. SQLite compiles a
// pragma anew each time it runs, so every call reads the catalogue as it is;
// the table-valued form compiles a statement around it as well, about twice
// the cost.
bool read_sqlite(const dbo::Dialect& dialect, dbo::Connection& conn, const Lookup& lookup,
                 TableDefinition& out) {
  // SQLite reads statement text up to a NUL: no name it holds has one.
  const auto has_nul = [](std::string_view name) {
    return name.find('\0') != std::string_view::npos;
  };
  if (has_nul(lookup.name) || (lookup.schema && has_nul(*lookup.schema))) return false;
  std::string sql = "PRAGMA ";
  if (lookup.schema) {
    dialect.append_quoted(sql, *lookup.schema);
    sql += '.';
  }
  sql += "table_info(";
  dialect.append_quoted(sql, lookup.name);
  sql += ')';
  // cid, name, type, notnull, dflt_value, pk; in the table's order.
  const auto rows = conn.run(sql, {}).records;
  if (rows.empty()) return false;
  out.name = lookup.name;
  for (const Row& r : rows) {
    out.columns.push_back(
        {text_of(r[1].second), text_of(r[2].second), !truthy(r[3].second), truthy(r[5].second)});
  }
  return true;
}

bool read_definition(const dbo::Dialect& dialect, dbo::Connection& conn, const Lookup& lookup,
                     TableDefinition& out) {
  switch (dialect.catalogue()) {
    case dbo::Dialect::Catalogue::PgCatalog:
      return read_postgresql(conn, lookup, out);
    case dbo::Dialect::Catalogue::InformationSchema:
      return read_mysql(conn, lookup, out);
    case dbo::Dialect::Catalogue::TableInfoPragma:
      return read_sqlite(dialect, conn, lookup, out);
  }
  return false;
}

}  // namespace

TableDefinition Database::_get_table(std::string_view table_name) {
  // A connection of the engine's own: reflection never runs on the
  // transaction's connection.
  dbo::PooledConnection conn = engine->connect();
  TableDefinition def;
  Lookup lookup{std::string(table_name), schema};
  bool found = read_definition(dialect(), *conn, lookup, def);
  if (!found && !schema) {
    // "schema.table" names a table of another schema.
    if (const auto dot = table_name.find('.');
        dot != std::string_view::npos && dot > 0 && dot + 1 < table_name.size()) {
      lookup =
          Lookup{std::string(table_name.substr(dot + 1)), std::string(table_name.substr(0, dot))};
      def = TableDefinition{};
      found = read_definition(dialect(), *conn, lookup, def);
    }
  }
  conn.release();
  if (!found) throw NoSuchTableError(std::string(table_name));
  def.schema = lookup.schema;
  const std::string key = def.schema ? *def.schema + "." + def.name : def.name;
  {
    const std::lock_guard lock(metadata_mutex_);
    metadata[key] = def;
  }
  return def;
}

}  // namespace velmora
