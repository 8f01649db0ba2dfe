/*
 * Builds PostgreSQL statements for a few fixed tables and for bulk upserts, and runs them through
 * the Database base class or its engine. The readers write SQL text and a parameter list side by
 * side; the number of a placeholder is its value's position in that list, so values must be added
 * in the order of the text. Their results come back as tables, or as dates taken from one. The
 * bulk upsert sends one array per column, so all its rows fit in a single statement.
 */
#include "velmora/dbo/pg.hpp"

#include <algorithm>
#include <chrono>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database/engine.hpp"
#include "velmora/dbo/database/rows.hpp"
#include "velmora/dbo/database/unnest.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

namespace {

// Binds `value` as the next parameter and writes its placeholder.
void append_bound(const dbo::Dialect& dialect, std::string& sql, std::vector<Value>& params,
                  Value value) {
  // The value goes in first, so the new size is its number counted from 1: with two values already
  // present, this one becomes $3.
  params.push_back(std::move(value));
  dialect.append_placeholder(sql, params.size());
}

// "= $n" for one value, "IN ($n, ...)" for several.
void append_membership(const dbo::Dialect& dialect, std::string& sql, std::vector<Value>& params,
                       const std::vector<std::string>& items) {
  // The list must not be empty, or the text would end in "IN ()"; the callers check this
  // beforehand.
  if (items.size() == 1) {
    sql += " = ";
    append_bound(dialect, sql, params, Value(items.front()));
    return;
  }
  sql += " IN (";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) sql += ", ";
    append_bound(dialect, sql, params, Value(items[i]));
  }
  sql += ")";
}

}  // namespace

// User name and password are percent-encoded so that a '@', ':' or '/' in them cannot shift where
// the URL is split. The host goes in as written, and the database name is fixed.
std::string Postgres::make_db_url(const PostgresSetting& setting) {
  return "postgresql://" + percent_encode(static_cast<const std::string&>(setting.username)) + ":" +
         percent_encode(static_cast<const std::string&>(setting.password)) + "@" +
         static_cast<const std::string&>(setting.host) + ":" +
         std::to_string(static_cast<int>(setting.db_port)) + "/quant";
}

Postgres::Postgres(const PostgresSetting& setting)
    : Database(make_db_url(setting)), db_url(make_db_url(setting)) {
  _default_format = ReturnFormat::dataframe;
}

Postgres::~Postgres() = default;

// The range includes start_date and excludes end_date: 2 to 5 January covers the 2nd, 3rd and 4th.
// Equal dates would make that range empty, so they ask for that single day instead.
std::vector<Date> Postgres::get_trading_days(Date start_date, Date end_date,
                                             std::string_view market) {
  std::string sql = "SELECT * FROM strategy.trade_calendar WHERE ";
  std::vector<Value> params;
  if (start_date == end_date) {
    sql += "trade_date = $1";
    params.emplace_back(start_date);
  } else {
    sql += "trade_date >= $1 AND trade_date < $2";
    params.emplace_back(start_date);
    params.emplace_back(end_date);
  }
  sql += " AND market = ";
  // The market becomes $2 after a single day and $3 after a range, which is why its number is not
  // written out.
  append_bound(engine->dialect(), sql, params, Value(std::string(market)));
  sql += " AND is_trade = 1";
  const QueryResult result = query(sql, params, ReturnFormat::dataframe);
  std::vector<Date> days;
  // No result, or one without the date column, gives an empty list rather than an error.
  if (!result || !result.table().has_column("trade_date")) return days;
  const Column& column = result.table().column("trade_date");
  days.reserve(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) {
    const Value v = column.at(i);
    // The column may hold dates or timestamps; a timestamp is cut to its date, and a value of
    // another kind, such as null, is skipped.
    if (const auto* d = std::get_if<Date>(&v)) {
      days.push_back(*d);
    } else if (const auto* t = std::get_if<DateTime>(&v)) {
      days.push_back(t->date());
    }
  }
  return days;
}

// The time of day is dropped, so 09:00 and 15:00 on one day become a query for that single day.
std::vector<Date> Postgres::get_trading_days(const DateTime& start_date, const DateTime& end_date,
                                             std::string_view market) {
  return get_trading_days(start_date.date(), end_date.date(), market);
}

// Gives, for each id, the rows of its newest trade_date on or before end_date, or today if none is
// given. RANK keeps ties: three rows on the newest date all rank 1 and the next date starts at 4,
// so the whole newest list is returned.
Table Postgres::get_blacklist(const std::vector<std::string>& blacklist_ids,
                              std::optional<Date> end_date) {
  if (blacklist_ids.empty()) throw ValueError("blacklist_ids is empty");
  const Date end = end_date ? *end_date : Date::today();
  std::vector<Value> params;
  std::string sql =
      "SELECT * FROM (SELECT *, RANK() OVER (PARTITION BY blacklist_id ORDER BY trade_date DESC) "
      "AS rnk FROM strategy_his.long_short_blacklist_his WHERE blacklist_id";
  append_membership(engine->dialect(), sql, params, blacklist_ids);
  sql += " AND trade_date <= ";
  append_bound(engine->dialect(), sql, params, Value(end));
  sql += ") AS ranked WHERE rnk = 1";
  QueryResult result = query(sql, params, ReturnFormat::dataframe);
  Table table = result ? std::move(result).table() : Table{};
  // The rank is there just for the filter and is no part of the stored data.
  if (table.has_column("rnk")) table.remove_column("rnk");
  return table;
}

// The newest date between start and end is found over the whole table, before the other filters
// apply. A broker with no rows on that date therefore gives none, even if it has older ones.
Table Postgres::get_sbl_list(const SblListOptions& options) {
  const Date start = options.start_date ? *options.start_date : Date::from_ymd(2000, 1, 1);
  const Date end = options.end_date ? *options.end_date : Date::today();
  // These two take $1 and $2 in the text below, so the optional filters count on from $3.
  std::vector<Value> params{Value(start), Value(end)};
  std::string sql =
      "SELECT * FROM strategy_his.sbl_list_his WHERE trade_date = (SELECT MAX(trade_date) "
      "FROM strategy_his.sbl_list_his WHERE trade_date >= $1 AND trade_date <= $2)";
  // An empty list means no filter on that column.
  if (!options.brokers.empty()) {
    sql += " AND broker";
    append_membership(engine->dialect(), sql, params, options.brokers);
  }
  if (!options.sbl_ids.empty()) {
    sql += " AND sbl_id";
    append_membership(engine->dialect(), sql, params, options.sbl_ids);
  }
  sql += " AND version = ";
  append_bound(engine->dialect(), sql, params, Value(static_cast<std::int64_t>(options.version)));
  QueryResult result = query(sql, params, ReturnFormat::dataframe);
  return result ? std::move(result).table() : Table{};
}

// Sends all rows in one statement, so chunk_size is ignored, and returns the affected rows the
// server reports. The columns come from the first row, and the keys name the conflict.
std::int64_t Postgres::upsert_many(std::string_view table_name, const std::vector<Row>& data,
                                   const std::vector<std::string>& keys,
                                   std::optional<int> /*chunk_size*/) {
  if (data.empty()) return 0;
  if (keys.empty()) {
    throw ValueError("upsert_many needs key columns: the conflict is named by them");
  }
  const TableDefinition table = _get_table(table_name);
  const Row& first = data.front();
  if (first.empty()) throw ValueError("upsert_many needs rows that carry columns");
  const dbo::Dialect& pg = engine->dialect();

  std::vector<std::size_t> positions(first.size());
  // Position i maps to column i, so the reader takes every column of the first row in its own
  // order.
  for (std::size_t i = 0; i < first.size(); ++i) positions[i] = i;
  const detail::RowReader reader(first, positions);
  SqlText sql("INSERT INTO " + detail::qualified_name(pg, table) + " (");
  std::string conflict = " ON CONFLICT (";
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k > 0) conflict += ", ";
    conflict += pg.quote_identifier(keys[k]);
  }
  conflict += ") DO UPDATE SET ";
  // The column list must follow the reader's order, because append_unnest lays out its arrays in
  // that order. Key columns are assigned too, so the SET list is not empty even when a row holds
  // nothing but keys.
  for (std::size_t c = 0; c < reader.size(); ++c) {
    const std::string column = pg.quote_identifier(reader.name(c));
    if (c > 0) {
      sql += ", ";
      conflict += ", ";
    }
    sql += column;
    conflict += column + " = EXCLUDED." + column;
  }
  sql += ")";
  // Every row is read here, so a short row or a NUL in a text fails before
  // anything is sent; one array per column keeps it one statement.
  detail::append_unnest(sql, table, reader, data);
  sql += conflict;
  // The level is tested first so that the statement is not rendered for a message nobody sees.
  if (logger.enabled(LogLevel::TRACE)) logger.trace(sql.render(pg));
  const auto start = std::chrono::steady_clock::now();
  std::int64_t count = 0;
  {
    // The block ends the use of the connection before the elapsed time is logged.
    dbo::PooledConnection conn = engine->connect();
    count = detail::run(*conn, sql).affected_rows;
  }
  logger.trace("Elapsed time: {} seconds", format_elapsed(detail::seconds_since(start)));
  return count;
}

}  // namespace velmora
