// The driver interface: one open connection of a database client library.
//
// A Connection runs one SQL statement at a time with its values bound to
// placeholders ("$1" on PostgreSQL, "?" on MySQL and SQLite) and hands the
// result back either as Row records or as a Table whose column buffers the
// driver fills directly. Column types come from the driver where it reports
// them (PostgreSQL type OIDs, MySQL field types); on SQLite each value's own
// storage class decides and a Table column takes the type that holds all of
// its values. A statement that produces no result set is told apart from one
// whose result set is empty (`has_result_set`).
//
// A new connection is in autocommit mode: each statement is committed as it
// completes unless `begin_transaction` opened a transaction. Not thread-safe:
// one thread uses a connection at a time. Implementations live in this folder,
// one file per client library; nothing here includes a client library header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/core/table.hpp"
#include "velmora/core/value.hpp"
#include "velmora/dbo/database/dialect.hpp"
#include "velmora/dbo/database/url.hpp"

namespace velmora::dbo {

enum class ResultShape : std::uint8_t { Records, Table };

struct StatementResult {
  // True when the statement produced a result set, also an empty one.
  bool has_result_set = false;
  // The count the driver reports for the statement (-1 when it reports none).
  std::int64_t affected_rows = -1;
  std::vector<Row> records;  // ResultShape::Records
  Table table;               // ResultShape::Table; no columns when there are no rows
};

class Connection {
 public:
  virtual ~Connection() = default;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] virtual SqlFamily family() const noexcept = 0;

  // Runs one statement. `params` bind in order to its placeholders; with none
  // the text is sent as written. Failures throw DatabaseError kinds.
  virtual StatementResult run(std::string_view sql, std::span<const Value* const> params,
                              ResultShape shape) = 0;
  StatementResult run(std::string_view sql, ResultShape shape = ResultShape::Records) {
    return run(sql, std::span<const Value* const>{}, shape);
  }
  StatementResult run(std::string_view sql, std::span<const Value> params,
                      ResultShape shape = ResultShape::Records);
  // The affected-row count of a statement.
  std::int64_t execute(std::string_view sql, std::span<const Value> params = {}) {
    return run(sql, params).affected_rows;
  }

  // One round trip that proves the connection still works; never throws.
  [[nodiscard]] virtual bool ping() noexcept = 0;

  // Opens a transaction; with `read_committed` at the isolation level
  // "READ COMMITTED" where the database has one (SQLite has not: its
  // transactions are serialisable).
  virtual void begin_transaction(bool read_committed) = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  [[nodiscard]] virtual bool in_transaction() = 0;

  // Brings the connection back to autocommit with no open transaction.
  virtual void reset() = 0;

  // The most values one statement may bind.
  [[nodiscard]] virtual std::size_t max_parameters() const noexcept = 0;
};

// The most values one statement of the family may bind, as its connections report it.
[[nodiscard]] std::size_t max_parameters(SqlFamily family);

// Opens a connection for the URL with the URL's client library.
[[nodiscard]] std::unique_ptr<Connection> open_connection(const DatabaseUrl& url);

[[nodiscard]] std::unique_ptr<Connection> open_postgresql(const DatabaseUrl& url);
[[nodiscard]] std::unique_ptr<Connection> open_mariadb(const DatabaseUrl& url);
[[nodiscard]] std::unique_ptr<Connection> open_sqlite(const DatabaseUrl& url);
[[nodiscard]] std::size_t sqlite_max_parameters();

}  // namespace velmora::dbo
