/*
 * Keeps one in-memory DuckDB database for the process and wraps the C API's handles in objects
 * that release them. A Connection comes from a pool of idle ones when its session may be reused,
 * and is opened anew otherwise. Statements splits a query text and prepares its parts one by one
 * as Prepared objects, while RowNumbers holds a shared table of row numbers steady for its user.
 * Errors from running or preparing SQL pass through raise_error, which picks the exception type.
 */
#include "velmora/core/duckdb_instance.hpp"

#include <duckdb.h>

#include <exception>
#include <mutex>
#include <vector>

#include "velmora/core/duckdb_sink.hpp"
#include "velmora/core/duckdb_table_scan.hpp"
#include "velmora/core/errors.hpp"

namespace velmora::frame::detail {

namespace {

class Database {
 public:
  // The destructor does not run when a constructor throws, so each failing step closes what was
  // opened before it.
  Database() {
    duckdb_config config = nullptr;
    if (duckdb_create_config(&config) != DuckDBSuccess) {
      throw RuntimeError("DuckDB: cannot create a configuration");
    }
    // Buffers read from /proc/self/fd/N must never be served from a cache
    // keyed by that reusable name; and a query must not fetch extensions from
    // the network behind the caller's back.
    duckdb_set_config(config, "enable_external_file_cache", "false");
    duckdb_set_config(config, "autoinstall_known_extensions", "false");
    char* error = nullptr;
    // A null path asks for an in-memory database. The configuration is destroyed right after,
    // whether or not the open succeeded.
    const duckdb_state state = duckdb_open_ext(nullptr, &database_, config, &error);
    duckdb_destroy_config(&config);
    if (state != DuckDBSuccess) {
      // Copied first, because the message is DuckDB's allocation and is freed before the throw.
      const std::string text = error != nullptr ? error : "unknown error";
      duckdb_free(error);
      throw RuntimeError("DuckDB: cannot open the in-memory database: " + text);
    }
    duckdb_connection connection = nullptr;
    if (duckdb_connect(database_, &connection) != DuckDBSuccess) {
      duckdb_close(&database_);
      throw RuntimeError("DuckDB: cannot connect to the in-memory database");
    }
    try {
      register_table_scan(connection);
      register_parquet_sink(connection);
    } catch (...) {
      duckdb_disconnect(&connection);
      duckdb_close(&database_);
      throw;
    }
    duckdb_disconnect(&connection);
  }
  ~Database() {
    // Connections go before the database they belong to.
    for (duckdb_connection& idle : idle_) duckdb_disconnect(&idle);
    duckdb_close(&database_);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  [[nodiscard]] duckdb_database get() const noexcept { return database_; }

  // An idle connection, or nullptr when there is none.
  duckdb_connection take_idle() {
    const std::lock_guard lock(idle_mutex_);
    if (idle_.empty()) return nullptr;
    // The connection given back last is handed out first.
    duckdb_connection connection = idle_.back();
    idle_.pop_back();
    return connection;
  }
  // Keeps a connection for the next call; beyond a few, closes it.
  void give_back(duckdb_connection connection) {
    {
      // The inner scope ends the lock before the disconnect below, so closing a surplus connection
      // does not hold up other threads. With 32 already idle, the next one returned is closed.
      const std::lock_guard lock(idle_mutex_);
      if (idle_.size() < kIdleConnections) {
        idle_.push_back(connection);
        return;
      }
    }
    duckdb_disconnect(&connection);
  }

  // Guards velmora_row_numbers; `row_numbers` is how many it holds.
  std::shared_mutex row_numbers_mutex;
  // Changes only under the exclusive lock, after the table has been replaced.
  std::size_t row_numbers = 0;

 private:
  // As many as calls that commonly run at once.
  static constexpr std::size_t kIdleConnections = 32;
  duckdb_database database_ = nullptr;
  std::mutex idle_mutex_;
  std::vector<duckdb_connection> idle_;
};

// Built on the first call, with other threads waiting for it; if the constructor throws, the next
// call tries again.
Database& database() {
  static Database instance;
  return instance;
}

}  // namespace

// The count of exceptions in flight is stored so that the destructor can compare it. A Connection
// made while one exception unwinds sees 1 at both ends and can still be reused; only a count that
// has changed closes it.
Connection::Connection(Session session)
    : session_(session), exceptions_(std::uncaught_exceptions()) {
  if (session_ == Session::Reused) connection_ = database().take_idle();
  // Reached with nullptr when the pool is empty, so a reused session falls back to a new
  // connection.
  if (connection_ == nullptr && duckdb_connect(database().get(), &connection_) != DuckDBSuccess) {
    throw RuntimeError("DuckDB: cannot open a connection");
  }
  duckdb_client_context context = nullptr;
  duckdb_connection_get_client_context(connection_, &context);
  id_ = duckdb_client_context_get_connection_id(context);
  duckdb_destroy_client_context(&context);
}

Connection::~Connection() {
  // A scope left by an exception may have left the session in any state.
  if (session_ == Session::Reused && std::uncaught_exceptions() == exceptions_) {
    database().give_back(connection_);
    return;
  }
  duckdb_disconnect(&connection_);
}

void Connection::execute(const std::string& sql) const {
  duckdb_result result;
  if (duckdb_query(connection_, sql.c_str(), &result) != DuckDBSuccess) {
    const int type = duckdb_result_error_type(&result);
    const char* message = duckdb_result_error(&result);
    // The message belongs to the result, so it is copied before the result is destroyed.
    std::string text = message != nullptr ? message : "unknown error";
    duckdb_destroy_result(&result);
    raise_error(type, text);
  }
  duckdb_destroy_result(&result);
}

// On return the table holds at least `rows` numbers and lock_ keeps it from being replaced. A
// thread must not make a second RowNumbers while it holds one, since growing would wait for its
// own shared lock.
RowNumbers::RowNumbers(const Connection& connection, std::size_t rows) {
  Database& db = database();
  // A shared lock cannot be upgraded, so it is dropped, the exclusive one taken and the size
  // checked again, as another thread may have grown the table in between. With 100 held and 500
  // asked for, the first pass rebuilds the table as 0 to 499 and the second returns with the
  // shared lock.
  for (;;) {
    lock_ = std::shared_lock(db.row_numbers_mutex);
    if (db.row_numbers >= rows) return;
    lock_.unlock();
    std::unique_lock grow(db.row_numbers_mutex);
    if (db.row_numbers < rows) {
      connection.execute(std::string("CREATE OR REPLACE TABLE ") + kTable +
                         " AS SELECT range AS i FROM range(" + std::to_string(rows) + ")");
      db.row_numbers = rows;
    }
  }
}

namespace {

// A failed prepare reports no error type of its own; its text begins with one.
[[noreturn]] void raise_prepare_error(duckdb_prepared_statement* statement) {
  const char* message = duckdb_prepare_error(*statement);
  const std::string text = message != nullptr ? message : "unknown error";
  // Destroyed here because the Prepared constructor that called this is about to fail, and its
  // destructor will not run.
  duckdb_destroy_prepare(statement);
  duckdb_error_type type = DUCKDB_ERROR_INVALID_INPUT;
  // Matches only at the start of the text, so a query that merely quotes "IO Error" is not
  // mistaken for one. Texts with none of these prefixes stay invalid input and end as ValueError.
  if (text.rfind("IO Error", 0) == 0) type = DUCKDB_ERROR_IO;
  if (text.rfind("Permission Error", 0) == 0) type = DUCKDB_ERROR_PERMISSION;
  if (text.rfind("Not implemented Error", 0) == 0) type = DUCKDB_ERROR_NOT_IMPLEMENTED;
  if (text.rfind("Out of Memory Error", 0) == 0) type = DUCKDB_ERROR_OUT_OF_MEMORY;
  if (text.rfind("INTERNAL Error", 0) == 0) type = DUCKDB_ERROR_INTERNAL;
  raise_error(type, text);
}

}  // namespace

Prepared::Prepared(const Connection& connection, const std::string& sql) {
  if (duckdb_prepare(connection.handle(), sql.c_str(), &statement_) != DuckDBSuccess) {
    raise_prepare_error(&statement_);
  }
}

// Takes over the statement, and also destroys it if it carries an error.
Prepared::Prepared(duckdb_prepared_statement statement) : statement_(statement) {
  if (duckdb_prepare_error(statement_) != nullptr) raise_prepare_error(&statement_);
}

void Prepared::execute() const {
  duckdb_result result;
  if (duckdb_execute_prepared(statement_, &result) != DuckDBSuccess) {
    const int type = duckdb_result_error_type(&result);
    const char* message = duckdb_result_error(&result);
    const std::string text = message != nullptr ? message : "unknown error";
    duckdb_destroy_result(&result);
    raise_error(type, text);
  }
  duckdb_destroy_result(&result);
}

Statements::Statements(const Connection& connection, const std::string& query)
    : connection_(connection) {
  count_ = duckdb_extract_statements(connection.handle(), query.c_str(), &statements_);
  // Zero statements is a failure only when DuckDB gives a message with it; otherwise the object is
  // simply empty.
  if (count_ == 0) {
    const char* message = duckdb_extract_statements_error(statements_);
    if (message != nullptr) {
      const std::string text = message;
      duckdb_destroy_extracted(&statements_);
      throw ValueError(text);
    }
  }
}

Statements::~Statements() {
  duckdb_destroy_extracted(&statements_);
}

Prepared Statements::prepare(std::size_t index) const {
  duckdb_prepared_statement statement = nullptr;
  // The returned state is not looked at, since the Prepared constructor finds a failure from the
  // statement's own error. Preparing on demand lets a statement refer to a table that an earlier
  // one in the same text creates, once that one has run.
  duckdb_prepare_extracted_statement(connection_.handle(), statements_, index, &statement);
  return Prepared(statement);
}

Prepared::~Prepared() {
  duckdb_destroy_prepare(&statement_);
}

std::size_t Prepared::column_count() const {
  return duckdb_prepared_statement_column_count(statement_);
}

std::string Prepared::column_name(std::size_t index) const {
  const char* name = duckdb_prepared_statement_column_name(statement_, index);
  std::string out = name != nullptr ? name : "";
  // DuckDB allocates the name for the caller; the cast is needed because duckdb_free takes a
  // non-const pointer.
  duckdb_free(const_cast<char*>(name));
  return out;
}

// The caller owns the returned handle and must destroy it, as LogicalType does.
_duckdb_logical_type* Prepared::column_type(std::size_t index) const {
  return duckdb_prepared_statement_column_logical_type(statement_, index);
}

LogicalType::~LogicalType() {
  if (type_ != nullptr) duckdb_destroy_logical_type(&type_);
}

void raise_error(int error_type, const std::string& message) {
  switch (static_cast<duckdb_error_type>(error_type)) {
    case DUCKDB_ERROR_IO:
    case DUCKDB_ERROR_PERMISSION:
    case DUCKDB_ERROR_NETWORK:
    case DUCKDB_ERROR_HTTP:
      throw OSError(message);
    case DUCKDB_ERROR_NOT_IMPLEMENTED:
      throw NotImplementedError(message);
    case DUCKDB_ERROR_INTERRUPT:
    case DUCKDB_ERROR_OUT_OF_MEMORY:
    case DUCKDB_ERROR_FATAL:
    case DUCKDB_ERROR_INTERNAL:
    case DUCKDB_ERROR_CONNECTION:
    case DUCKDB_ERROR_TRANSACTION:
    case DUCKDB_ERROR_SCHEDULER:
      throw RuntimeError(message);
    // Whatever is not listed, such as syntax, binding or conversion errors, counts as a fault in
    // the query or its values.
    default:
      throw ValueError(message);
  }
}

}  // namespace velmora::frame::detail
