// Updates: change the non-key columns of the rows that the key columns name.
#include <chrono>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/nul_text.hpp"
#include "velmora/dbo/database/rows.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

// Returns 0 without touching the database when there is nothing to set or no key to find rows by.
// The key condition and the SET values share one binder, declared before the statement and so
// destroyed after it. An empty statement also gives 0.
std::int64_t Database::update(std::string_view table_name, const Row& data,
                              const std::vector<std::string>& keys) {
  if (data.empty() || keys.empty()) return 0;
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  detail::ValueBinder binder(dia, table);
  const SqlText sql = detail::update_statement(
      dia, table, data, keys, detail::key_condition(dia, table, data, keys, binder), binder);
  if (sql.empty()) return 0;
  return run_traced(sql);
}

// True means the rows were worked through, not that a stored row changed: the results of the
// single statements are dropped.
bool Database::update_many(std::string_view table_name, const std::vector<Row>& rows,
                           const std::vector<std::string>& keys, std::optional<int> chunk_size) {
  if (rows.empty() || keys.empty()) return false;
  const std::size_t size = chunk_rows(chunk_size);
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  // All rows are checked before a connection is taken, so a row refused here stops the call before
  // its first UPDATE.
  detail::refuse_nul_rows(dia, table, rows);
  const auto start = std::chrono::steady_clock::now();
  {
    ConnectionScope scope = _get_connection();
    detail::for_each_chunk(rows, size, [&](std::span<const Row> chunk) {
      for (const Row& row : chunk) {
        detail::ValueBinder binder(dia, table);
        const SqlText sql = detail::update_statement(
            dia, table, row, keys, detail::key_condition(dia, table, row, keys, binder), binder);
        // A row that yields no statement is skipped without an error, yet the trace below still
        // counts it.
        if (!sql.empty()) (void)detail::run(*scope, sql);
      }
    });
  }
  logger.trace("Updated {} rows. Elapsed time: {} seconds", rows.size(),
               format_elapsed(detail::seconds_since(start)));
  return true;
}

}  // namespace velmora
