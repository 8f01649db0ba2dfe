// Upserts: insert a row, or change the stored row with the same keys.
#include <chrono>
#include <optional>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/nul_text.hpp"
#include "velmora/dbo/database/rows.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

namespace {

using UpsertForm = dbo::Dialect::UpsertForm;

// Compares names by position and ignores values, so (a, b) and (b, a) differ. That strictness
// matters because the caller reuses a statement whose placeholders follow the column order.
bool same_keys(const Row& a, const Row& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first) return false;
  }
  return true;
}

// The cut row's columns that are not keys, in the row's order.
std::vector<std::string> update_columns(const TableDefinition& table, const Row& row,
                                        const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& [name, value] : row) {
    // Names the table lacks are dropped here, so a row holding just keys and unknown names gives
    // an empty list, which the callers turn into a conflict clause that changes nothing.
    if (table.has_column(name) && !detail::is_key(keys, name)) out.push_back(name);
  }
  return out;
}

std::string key_list(const dbo::Dialect& dialect, const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += dialect.quote_identifier(keys[i]);
  }
  return out;
}

// The clause of a multi-row upsert, whose update takes the proposed values.
// With nothing to update, a conflict leaves the stored row as it is.
std::string conflict_clause(const dbo::Dialect& dialect, const std::vector<std::string>& keys,
                            const std::vector<std::string>& columns) {
  // With key id and columns price and qty this gives ON CONFLICT ("id") DO UPDATE SET "price" =
  // EXCLUDED."price", "qty" = EXCLUDED."qty". EXCLUDED is the row proposed for insertion, so one
  // clause serves many rows and binds no values of its own.
  if (dialect.upsert_form() == UpsertForm::OnConflict) {
    std::string out = " ON CONFLICT (" + key_list(dialect, keys) + ")";
    if (columns.empty()) return out + " DO NOTHING";
    out += " DO UPDATE SET ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string c = dialect.quote_identifier(columns[i]);
      out += (i > 0 ? ", " : "") + c + " = EXCLUDED." + c;
    }
    return out;
  }
  std::string out = " ON DUPLICATE KEY UPDATE ";
  // With nothing to update the caller names a column of its own statement.
  if (columns.empty()) return {};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string c = dialect.quote_identifier(columns[i]);
    // VALUES(c) is the value the INSERT proposed for that column, the counterpart of EXCLUDED
    // above.
    out += (i > 0 ? ", " : "") + c + " = VALUES(" + c + ")";
  }
  return out;
}

// PostgreSQL names the conflict by the keys and the select-then-write form
// finds the row by them; MySQL and SQLite decide by the table's own keys.
bool builds_from_keys(UpsertForm form) {
  return form == UpsertForm::OnConflict || form == UpsertForm::SelectThenWrite;
}

// Empty keys pass for the two forms that rely on the table's own keys. For the others they would
// leave an empty conflict target or a lookup without a condition.
void require_keys(UpsertForm form, const std::vector<std::string>& keys, const char* operation) {
  if (keys.empty() && builds_from_keys(form)) {
    throw ValueError(std::string(operation) + " needs key columns to find stored rows by");
  }
}

}  // namespace

// Looks the row up by its keys, then updates it if found or inserts it if not, all on the
// connection the caller passes in. The condition is built once and serves both the lookup and the
// update. Every path that does not throw returns true.
bool Database::_generic_upsert(dbo::Connection* conn, const TableDefinition& table, const Row& data,
                               const std::vector<std::string>& keys) {
  if (conn == nullptr) throw AssertionError();
  const dbo::Dialect& dia = dialect();
  detail::ValueBinder binder(dia, table);
  const SqlText condition = detail::key_condition(dia, table, data, keys, binder);
  SqlText lookup(detail::select_all(dia, table) + " WHERE ");
  lookup += condition;
  lookup += " LIMIT 1";
  // The lookup answers just whether a row exists; the stored values are not compared with the new
  // ones.
  if (!detail::run(*conn, lookup).records.empty()) {
    const SqlText sql = detail::update_statement(dia, table, data, keys, condition, binder);
    // A found row with nothing to change counts as done.
    if (sql.empty()) return true;
    logger.trace(sql.render(dia));
    (void)detail::run(*conn, sql);
    return true;
  }
  const detail::InsertBuilder builder(dia, table, "INSERT", std::span<const Row>(&data, 1));
  const SqlText sql = builder.build(0, 1, binder);
  logger.trace(sql.render(dia));
  (void)detail::run(*conn, sql);
  return true;
}

// Only empty data gives false. The dialect's form picks the route: lookup and write, INSERT OR
// REPLACE, or an INSERT with a conflict clause appended. Unlike upsert_many, the clause binds the
// row's values again instead of referring to the proposed row.
bool Database::upsert(std::string_view table_name, const Row& data,
                      const std::vector<std::string>& keys) {
  if (data.empty()) return false;
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  const UpsertForm form = dia.upsert_form();
  // The keys are checked against the table just for the forms that put them into SQL; the other
  // forms accept keys that are no columns.
  if (builds_from_keys(form)) detail::check_keys(table, keys);
  require_keys(form, keys, "upsert");
  const std::vector<std::string> columns = update_columns(table, data, keys);
  const auto start = std::chrono::steady_clock::now();
  {
    ConnectionScope scope = _get_connection();
    if (form == UpsertForm::SelectThenWrite) {
      (void)_generic_upsert(&scope.connection(), table, _filter_valid_columns(table, data), keys);
    } else {
      detail::ValueBinder binder(dia, table);
      const detail::InsertBuilder builder(
          dia, table, form == UpsertForm::OrReplace ? "INSERT OR REPLACE" : "INSERT",
          std::span<const Row>(&data, 1));
      SqlText sql = builder.build(0, 1, binder);
      if (form == UpsertForm::OnConflict || form == UpsertForm::OnDuplicateKey) {
        // The update sets each non-key column to the row's own value.
        const bool pg = form == UpsertForm::OnConflict;
        if (pg) {
          sql += " ON CONFLICT (" + key_list(dia, keys) + ")";
          // DO NOTHING ends the statement, since the loop below has no columns to add.
          sql += columns.empty() ? " DO NOTHING" : " DO UPDATE SET ";
        } else {
          sql += " ON DUPLICATE KEY UPDATE ";
          if (columns.empty()) {
            // The keys need not be columns here; the first inserted one is.
            const std::string k = dia.quote_identifier(builder.column(0));
            // Setting a column to itself changes nothing, but the clause needs at least one
            // assignment to be valid SQL.
            sql += k + " = " + k;
          }
        }
        for (std::size_t i = 0; i < columns.size(); ++i) {
          sql += (i > 0 ? ", " : "") + dia.quote_identifier(columns[i]) + " = ";
          // The names in columns were taken from data, so the row has each of them and the
          // dereference holds. These values are bound after those of the INSERT, which keeps the
          // parameters in the order of the text: for id and price with key id, price is bound a
          // second time, as the third value.
          sql.bind_ref(binder(columns[i], *row_find(data, columns[i])));
        }
      }
      logger.trace(sql.render(dia));
      (void)detail::run(*scope, sql);
    }
  }
  logger.trace("Elapsed time: {} seconds", format_elapsed(detail::seconds_since(start)));
  return true;
}

// Returns the number of rows passed in, not the number the server reports as changed. One
// connection serves all chunks, and each chunk is written in the way the dialect's form asks for.
std::int64_t Database::upsert_many(std::string_view table_name, const std::vector<Row>& data,
                                   const std::vector<std::string>& keys,
                                   std::optional<int> chunk_size) {
  if (data.empty()) return 0;
  const std::size_t size = chunk_rows(chunk_size);
  const TableDefinition table = _get_table(table_name);
  const dbo::Dialect& dia = dialect();
  detail::refuse_nul_rows(dia, table, data);
  const UpsertForm form = dia.upsert_form();
  if (builds_from_keys(form)) detail::check_keys(table, keys);
  require_keys(form, keys, "upsert_many");
  // Taken once, from the first row, for every chunk.
  const std::vector<std::string> columns = update_columns(table, data.front(), keys);
  // Stays empty for the forms that have no clause, and also for ON DUPLICATE KEY with nothing to
  // update, a case handled where the statement is built.
  const std::string conflict =
      (form == UpsertForm::OnConflict || form == UpsertForm::OnDuplicateKey)
          ? conflict_clause(dia, keys, columns)
          : std::string();
  const auto start = std::chrono::steady_clock::now();
  {
    ConnectionScope scope = _get_connection();
    detail::for_each_chunk(data, size, [&](std::span<const Row> chunk) {
      // Lives for the whole chunk, so it outlasts each statement built with it below.
      detail::ValueBinder binder(dia, table);
      switch (form) {
        case UpsertForm::OnConflict: {
          // One statement for the chunk whatever its size, so that two rows
          // with the same keys are refused together.
          const detail::InsertBuilder builder(dia, table, "INSERT", chunk);
          SqlText sql = builder.build_unnest(table, 0, chunk.size());
          sql += conflict;
          (void)detail::run(*scope, sql);
          break;
        }
        case UpsertForm::OnDuplicateKey: {
          const detail::InsertBuilder builder(dia, table, "INSERT", chunk);
          (void)detail::run_rows(*scope, chunk.size(), builder.columns(), 0,
                                 [&](std::size_t b, std::size_t e) {
                                   // Builds a complete statement for the rows from b up to but not
                                   // including e, so every range run_rows asks for carries its own
                                   // conflict clause.
                                   SqlText sql = builder.build(b, e, binder);
                                   if (form == UpsertForm::OnDuplicateKey && columns.empty()) {
                                     // The shared clause is empty here, so a column of this INSERT
                                     // is assigned to itself, as in upsert.
                                     const std::string c = builder.quoted_columns().front();
                                     sql += " ON DUPLICATE KEY UPDATE " + c + " = " + c;
                                   } else {
                                     sql += conflict;
                                   }
                                   return sql;
                                 });
          break;
        }
        case UpsertForm::OrReplace: {
          // One statement per row with the row's own columns; rows of one
          // layout share the statement text, which is built once.
          std::optional<detail::InsertBuilder> builder;
          // Points into the chunk, which stays in place during the loop. Only the latest layout is
          // remembered: rows laid out A, A, B, A build the text three times, so grouping rows by
          // layout saves work.
          const Row* layout = nullptr;
          std::string sql;
          std::vector<const Value*> params;
          for (const Row& row : chunk) {
            if (layout == nullptr || !same_keys(*layout, row)) {
              builder.emplace(dia, table, "INSERT OR REPLACE", std::span<const Row>(&row, 1));
              // Just the text is kept from this build; the values are gathered afresh for each row
              // below, including the one that caused the build.
              sql = builder->build(0, 1, binder).render(dia);
              layout = &row;
            }
            params.clear();
            for (std::size_t c = 0; c < builder->columns(); ++c) {
              // The values must follow the builder's column order, because the placeholders in the
              // shared text do. Addresses are collected, and they are used by the run that follows
              // before the next row clears the list.
              params.push_back(&binder.at(builder->table_index(c), builder->value_of(row, c)));
            }
            (void)scope->run(sql, std::span<const Value* const>(params), dbo::ResultShape::Records);
          }
          break;
        }
        // Each row is filtered and written by itself, so its own columns count rather than those
        // of the first row. A later row with the same keys is looked up after the earlier one was
        // written.
        case UpsertForm::SelectThenWrite:
          for (const Row& row : chunk) {
            (void)_generic_upsert(&scope.connection(), table, _filter_valid_columns(table, row),
                                  keys);
          }
          break;
      }
    });
  }
  logger.trace("Processed {} rows. Elapsed time: {} seconds", data.size(),
               format_elapsed(detail::seconds_since(start)));
  return static_cast<std::int64_t>(data.size());
}

}  // namespace velmora
