// Raw SQL: _query, do_query, do_query_with_session, execute.
#include <chrono>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/database/rows.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

std::int64_t Database::run_traced(const SqlText& sql) {
  // The statement is logged before a connection is taken, so it appears in the log even when the
  // run fails; the elapsed time is logged only after success.
  logger.trace(sql.render(dialect()));
  // The clock starts before the connection is taken, so the elapsed time includes any wait for
  // one.
  const auto start = std::chrono::steady_clock::now();
  std::int64_t count = 0;
  {
    ConnectionScope scope = _get_connection();
    count = detail::run(*scope, sql).affected_rows;
  }
  logger.trace("Elapsed time: {} seconds", format_elapsed(detail::seconds_since(start)));
  return count;
}

QueryResult Database::_query(dbo::Connection* conn, std::string_view sql) {
  return _query(conn, sql, {}, ReturnFormat::records);
}

QueryResult Database::_query(dbo::Connection* conn, std::string_view sql,
                             ReturnFormat return_format) {
  return _query(conn, sql, {}, return_format);
}

QueryResult Database::_query(dbo::Connection* conn, std::string_view sql,
                             std::span<const Value> params, ReturnFormat return_format) {
  if (conn == nullptr) throw AssertionError();
  logger.trace(sql);
  const auto start = std::chrono::steady_clock::now();
  const bool table = return_format == ReturnFormat::dataframe;
  dbo::StatementResult result =
      conn->run(sql, params, table ? dbo::ResultShape::Table : dbo::ResultShape::Records);
  QueryResult out;
  // A statement without a result set, such as a plain UPDATE, leaves out default-constructed;
  // query_records and query_table test for that and return an empty result. Otherwise only the
  // member for the requested shape is moved out.
  if (result.has_result_set) {
    out = table ? QueryResult(std::move(result.table)) : QueryResult(std::move(result.records));
  }
  logger.trace("Elapsed time: {} seconds", format_elapsed(detail::seconds_since(start)));
  return out;
}

QueryResult Database::_query(Session* session, std::string_view sql, ReturnFormat return_format) {
  // Checked here because the session is dereferenced below to reach its connection, before the
  // overload that checks the connection pointer is entered.
  if (session == nullptr) throw AssertionError();
  return _query(&session->connection(), sql, {}, return_format);
}

QueryResult Database::do_query(std::string_view sql, std::span<const Value> params,
                               ReturnFormat return_format) {
  // The scope must live until _query returns, which works on a bare pointer to its connection.
  ConnectionScope scope = _get_connection();
  return _query(&scope.connection(), sql, params, return_format);
}

std::vector<Row> Database::query_records(std::string_view sql) {
  QueryResult result = query(sql, ReturnFormat::records);
  if (!result) return {};
  return std::move(result).records();
}

Table Database::query_table(std::string_view sql) {
  QueryResult result = query(sql, ReturnFormat::dataframe);
  if (!result) return {};
  return std::move(result).table();
}

std::int64_t Database::execute(std::string_view sql) {
  logger.trace(sql);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t count = 0;
  {
    ConnectionScope scope = _get_connection();
    // Only the affected-row count is kept; rows that the statement may return are dropped.
    count = scope->run(sql).affected_rows;
  }
  logger.trace("Elapsed time: {} seconds", format_elapsed(detail::seconds_since(start)));
  return count;
}

QueryResult Database::do_query_with_session(std::string_view sql, Session& session,
                                            ReturnFormat return_format) {
  return _query(&session, sql, return_format);
}

}  // namespace velmora
