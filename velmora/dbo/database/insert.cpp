// Inserts: one row, many rows in chunks, and both while skipping rows whose
// keys are already stored.
#include <chrono>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/nul_text.hpp"
#include "velmora/dbo/database/rows.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

namespace {

using IgnoreForm = dbo::Dialect::IgnoreForm;

// " ON CONFLICT (keys) DO NOTHING"; without keys any conflict is skipped.
std::string on_conflict_do_nothing(const dbo::Dialect& dialect,
                                   const std::vector<std::string>& keys) {
  if (keys.empty()) return " ON CONFLICT DO NOTHING";
  // The leading space is needed, as the clause is appended directly after the last row's closing
  // parenthesis. Keys id and day give ON CONFLICT ("id", "day") DO NOTHING where the dialect uses
  // double quotes.
  std::string out = " ON CONFLICT (";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += dialect.quote_identifier(keys[i]);
  }
  return out + ") DO NOTHING";
}

// The look-up of the row-by-row form: is a row with these key values stored?
bool stored(dbo::Connection& conn, const dbo::Dialect& dialect, const TableDefinition& table,
            const Row& row, const std::vector<std::string>& keys, detail::ValueBinder& binder) {
  // key_condition matches null keys with IS NULL, so a row stored with a null key is found too. A
  // key the row lacks raises KeyError before anything is run.
  SqlText sql(detail::select_all(dialect, table) + " WHERE ");
  sql += detail::key_condition(dialect, table, row, keys, binder);
  sql += " LIMIT 1";
  return !detail::run(conn, sql).records.empty();
}

}  // namespace

std::int64_t Database::insert(std::string_view table_name, const Row& data) {
  if (data.empty()) return 0;
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  // The binder refers to table, the builder refers to data, and the statement binds references
  // handed out by the binder. All of them must stay alive until run_traced returns.
  detail::ValueBinder binder(dia, table);
  const detail::InsertBuilder builder(dia, table, "INSERT", std::span<const Row>(&data, 1));
  const SqlText sql = builder.build(0, 1, binder);
  return run_traced(sql);
}

std::int64_t Database::insert_many(std::string_view table_name, const std::vector<Row>& data,
                                   std::optional<int> chunk_size) {
  if (data.empty()) return 0;
  const std::size_t size = chunk_rows(chunk_size);
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  // The whole input is checked before the first chunk is sent; the binder alone would meet a NUL
  // in a late chunk only after earlier chunks had run.
  detail::refuse_nul_rows(dia, table, data);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t total = 0;
  {
    ConnectionScope scope = _get_connection();
    for (const std::span<const Row> chunk : _chunked(data, static_cast<std::int64_t>(size))) {
      // A fresh binder per chunk frees the converted copies it keeps on SQLite once the chunk is
      // written.
      detail::ValueBinder binder(dia, table);
      // The column list comes from this chunk's first row. A later row in the chunk that lacks one
      // of these columns raises ValueError, and columns it has beyond them are left out; another
      // chunk may write other columns.
      const detail::InsertBuilder builder(dia, table, "INSERT", chunk);
      logger.trace("Inserting {} rows...", chunk.size());
      // The column count tells run_rows how many values are bound, 500 rows of 4 columns making
      // 2000, so that it can cut the chunk at the server's limit. b and e count from the start of
      // the chunk.
      total += detail::run_rows(
          *scope, chunk.size(), builder.columns(), 0,
          [&](std::size_t b, std::size_t e) { return builder.build(b, e, binder); });
    }
  }
  logger.trace("Inserted {} rows. Elapsed time: {} seconds", total,
               format_elapsed(detail::seconds_since(start)));
  return total;
}

// True means the row was handled, whether it was written or skipped; false comes back only for an
// empty row.
bool Database::insert_ignore(std::string_view table_name, const Row& data,
                             const std::vector<std::string>& keys) {
  if (data.empty()) return false;
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  const IgnoreForm form = dia.ignore_form();
  // MySQL and SQLite skip by the table's own keys; only the forms that build
  // a statement from the keys need them to be columns.
  if (form == IgnoreForm::OnConflict || form == IgnoreForm::LookUp) detail::check_keys(table, keys);
  // check_keys lets an empty list through, but a look-up without keys has nothing to compare. The
  // ON CONFLICT form accepts the empty list.
  if (form == IgnoreForm::LookUp && keys.empty()) {
    throw ValueError("insert_ignore needs key columns to look rows up by");
  }
  detail::ValueBinder binder(dia, table);
  const detail::InsertBuilder builder(dia, table, dia.ignore_verb(),
                                      std::span<const Row>(&data, 1));
  const auto start = std::chrono::steady_clock::now();
  {
    ConnectionScope scope = _get_connection();
    if (form == IgnoreForm::LookUp && stored(*scope, dia, table, data, keys, binder)) {
      logger.trace("Record exists, skipped. Elapsed time: {} seconds",
                   format_elapsed(detail::seconds_since(start)));
      return true;
    }
    SqlText sql = builder.build(0, 1, binder);
    if (form == IgnoreForm::OnConflict) sql += on_conflict_do_nothing(dia, keys);
    logger.trace(sql.render(dia));
    (void)detail::run(*scope, sql);
  }
  logger.trace("Elapsed time: {} seconds", format_elapsed(detail::seconds_since(start)));
  return true;
}

bool Database::insert_many_ignore(std::string_view table_name, const std::vector<Row>& data,
                                  const std::vector<std::string>& keys,
                                  std::optional<int> chunk_size) {
  if (data.empty()) return false;
  const std::size_t size = chunk_rows(chunk_size);
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  detail::refuse_nul_rows(dia, table, data);
  const IgnoreForm form = dia.ignore_form();
  // MySQL and SQLite skip by the table's own keys; only the forms that build
  // a statement from the keys need them to be columns.
  if (form == IgnoreForm::OnConflict || form == IgnoreForm::LookUp) detail::check_keys(table, keys);
  if (form == IgnoreForm::LookUp && keys.empty()) {
    throw ValueError("insert_many_ignore needs key columns to look rows up by");
  }
  const auto start = std::chrono::steady_clock::now();
  // Built once, as it depends on the keys alone. For the other forms it is empty, so appending it
  // changes nothing.
  const std::string conflict =
      form == IgnoreForm::OnConflict ? on_conflict_do_nothing(dia, keys) : "";
  {
    ConnectionScope scope = _get_connection();
    detail::for_each_chunk(data, size, [&](std::span<const Row> chunk) {
      detail::ValueBinder binder(dia, table);
      if (form != IgnoreForm::LookUp) {
        const detail::InsertBuilder builder(dia, table, dia.ignore_verb(), chunk);
        (void)detail::run_rows(*scope, chunk.size(), builder.columns(), 0,
                               [&](std::size_t b, std::size_t e) {
                                 SqlText sql = builder.build(b, e, binder);
                                 // run_rows may cut the chunk into several statements, and each
                                 // one needs its own conflict clause.
                                 sql += conflict;
                                 return sql;
                               });
        return;
      }
      for (const Row& row : chunk) {
        // Rows written earlier in this call are found as well, since all run on one connection: of
        // two rows with the key id 7, the first is inserted if none is stored yet and the second
        // is skipped.
        if (stored(*scope, dia, table, row, keys, binder)) continue;
        const detail::InsertBuilder builder(dia, table, "INSERT", std::span<const Row>(&row, 1));
        (void)detail::run(*scope, builder.build(0, 1, binder));
      }
    });
  }
  logger.trace("Processed {} rows. Elapsed time: {} seconds", data.size(),
               format_elapsed(detail::seconds_since(start)));
  return true;
}

}  // namespace velmora
