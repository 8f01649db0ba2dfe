// Updates: change the non-key columns of the rows that the key columns name.
#include <chrono>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/nul_text.hpp"
#include "velmora/dbo/database/rows.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

namespace {

// UPDATE table SET non-key columns WHERE key condition; empty when the row
// carries no column to change. KeyError for a missing or unknown key.
SqlText update_statement(const dbo::Dialect& dialect, const TableDefinition& table, const Row& row,
                         const std::vector<std::string>& keys, detail::ValueBinder& binder) {
  SqlText condition = detail::key_condition(dialect, table, row, keys, binder);
  SqlText sql("UPDATE " + detail::qualified_name(dialect, table) + " SET ");
  bool any = false;
  for (const auto& [name, value] : row) {
    if (detail::is_key(keys, name) || !table.has_column(name)) continue;
    if (any) sql += ", ";
    sql += dialect.quote_identifier(name) + " = ";
    sql.bind_ref(binder(name, value));
    any = true;
  }
  if (!any) return SqlText();
  sql += " WHERE ";
  sql += condition;
  return sql;
}

}  // namespace

std::int64_t Database::update(std::string_view table_name, const Row& data,
                              const std::vector<std::string>& keys) {
  if (data.empty() || keys.empty()) return 0;
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  detail::ValueBinder binder(dia, table);
  const SqlText sql = update_statement(dia, table, data, keys, binder);
  if (sql.empty()) return 0;
  return run_traced(sql);
}

bool Database::update_many(std::string_view table_name, const std::vector<Row>& rows,
                           const std::vector<std::string>& keys, std::optional<int> chunk_size) {
  if (rows.empty() || keys.empty()) return false;
  const std::size_t size = chunk_rows(chunk_size);
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  detail::refuse_nul_rows(dia, table, rows);
  const auto start = std::chrono::steady_clock::now();
  {
    ConnectionScope scope = _get_connection();
    detail::for_each_chunk(rows, size, [&](std::span<const Row> chunk) {
      for (const Row& row : chunk) {
        detail::ValueBinder binder(dia, table);
        const SqlText sql = update_statement(dia, table, row, keys, binder);
        if (!sql.empty()) (void)detail::run(*scope, sql);
      }
    });
  }
  logger.trace("Updated {} rows. Elapsed time: {} seconds", rows.size(),
               format_elapsed(detail::seconds_since(start)));
  return true;
}

}  // namespace velmora
