// The process's one in-memory DuckDB database and the connections opened on it.
//
// Internal to velmora/core/frame*.cpp. The database is opened on first use and
// closed at exit. A Connection is used by one call at a time, so calls on
// several threads do not share session state; the calls that read files reuse
// idle connections, the others open their own. DuckDB's
// handles appear here only as forward-declared pointers.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

struct _duckdb_connection;
struct _duckdb_prepared_statement;
struct _duckdb_logical_type;
struct _duckdb_extracted_statements;

namespace velmora::frame::detail {

class Connection {
 public:
  // What a connection may carry from one call to the next.
  enum class Session {
    // A connection of its own, closed with its scope: for statements that
    // leave state in the session (views, settings, the caller's own SQL).
    Own,
    // One of the database's idle connections, given back when the scope ends
    // without an exception: for our own statements, which leave nothing in
    // the session. Opening a connection, and its first statement, cost about
    // as much as reading a small file's few columns.
    Reused,
  };

  explicit Connection(Session session = Session::Own);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] _duckdb_connection* handle() const noexcept { return connection_; }
  // DuckDB's number for this connection, which the registered functions use to
  // find what this connection lent them.
  [[nodiscard]] std::uint64_t id() const noexcept { return id_; }

  // Runs a statement and drops its result; a failure raises (see raise_error).
  void execute(const std::string& sql) const;

 private:
  _duckdb_connection* connection_ = nullptr;
  std::uint64_t id_ = 0;
  Session session_;
  int exceptions_ = 0;  // in flight when the connection was taken
};

// The table velmora_row_numbers(i BIGINT) holding 0, 1, 2, … in order, at
// least `rows` of them, while this lives. DuckDB scans its own tables in
// parallel and keeps their order, which no table function of ours can ask
// for: a query over these numbers reads a lent Table on all of DuckDB's
// threads and still in order. The table grows when a longer one is asked for
// and is kept for the next call.
class RowNumbers {
 public:
  static constexpr const char* kTable = "velmora_row_numbers";
  RowNumbers(const Connection& connection, std::size_t rows);

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

// A prepared statement, destroyed with its scope.
class Prepared {
 public:
  // Prepares one statement; a failure raises.
  Prepared(const Connection& connection, const std::string& sql);
  ~Prepared();
  Prepared(Prepared&& other) noexcept : statement_(other.statement_) { other.statement_ = nullptr; }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  [[nodiscard]] _duckdb_prepared_statement* handle() const noexcept { return statement_; }
  [[nodiscard]] std::size_t column_count() const;
  [[nodiscard]] std::string column_name(std::size_t index) const;
  // Owned by the caller: release with LogicalType.
  [[nodiscard]] _duckdb_logical_type* column_type(std::size_t index) const;

  // Runs the statement and drops its result.
  void execute() const;

 private:
  friend class Statements;
  // Takes a statement prepared elsewhere; raises (and destroys it) if it holds an error.
  explicit Prepared(_duckdb_prepared_statement* statement);
  _duckdb_prepared_statement* statement_ = nullptr;
};

// The statements of a query text, split by DuckDB's parser.
class Statements {
 public:
  // A text DuckDB cannot parse raises ValueError.
  Statements(const Connection& connection, const std::string& query);
  ~Statements();
  Statements(const Statements&) = delete;
  Statements& operator=(const Statements&) = delete;

  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  [[nodiscard]] Prepared prepare(std::size_t index) const;

 private:
  const Connection& connection_;
  _duckdb_extracted_statements* statements_ = nullptr;
  std::size_t count_ = 0;
};

// Owns a logical type handle.
class LogicalType {
 public:
  explicit LogicalType(_duckdb_logical_type* type) noexcept : type_(type) {}
  ~LogicalType();
  LogicalType(const LogicalType&) = delete;
  LogicalType& operator=(const LogicalType&) = delete;
  LogicalType(LogicalType&& other) noexcept : type_(other.type_) { other.type_ = nullptr; }
  [[nodiscard]] _duckdb_logical_type* get() const noexcept { return type_; }

 private:
  _duckdb_logical_type* type_;
};

// Raises the velmora error kind that matches a DuckDB error type (a
// duckdb_error_type value): OSError for I/O and permission failures,
// NotImplementedError, RuntimeError for interrupts, memory and internal
// failures, ValueError for everything the statement or its data got wrong.
[[noreturn]] void raise_error(int error_type, const std::string& message);

}  // namespace velmora::frame::detail
