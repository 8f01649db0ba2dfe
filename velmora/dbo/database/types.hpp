// Values that Database operations hand out: raw-query results, table
// definitions, sessions and connection scopes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/core/table.hpp"
#include "velmora/core/value.hpp"
#include "velmora/dbo/database/pooled_connection.hpp"

namespace velmora {

// The shape a raw query returns its rows in.
enum class ReturnFormat : std::uint8_t { records, dataframe };

// What a raw statement gave: nothing (a statement without a result set), a
// list of Row records, or a Table. An empty result set is a value: an empty
// list, or a Table with no rows and no columns.
class QueryResult {
 public:
  QueryResult() = default;
  explicit QueryResult(std::vector<Row> records) : value_(std::move(records)) {}
  explicit QueryResult(Table table) : value_(std::move(table)) {}

  [[nodiscard]] bool has_value() const noexcept { return value_.index() != 0; }
  explicit operator bool() const noexcept { return has_value(); }
  [[nodiscard]] bool is_records() const noexcept { return value_.index() == 1; }
  [[nodiscard]] bool is_table() const noexcept { return value_.index() == 2; }

  // TypeError when the result holds another shape.
  [[nodiscard]] const std::vector<Row>& records() const&;
  [[nodiscard]] std::vector<Row>& records() &;
  [[nodiscard]] std::vector<Row> records() &&;
  [[nodiscard]] const Table& table() const&;
  [[nodiscard]] Table& table() &;
  [[nodiscard]] Table table() &&;

 private:
  std::variant<std::monostate, std::vector<Row>, Table> value_;
};

// One column of a table definition, as the database's catalogue declares it.
struct ColumnDefinition {
  std::string name;
  std::string type;  // the declared type text, e.g. "integer", "varchar(32)", "DATETIME"
  bool nullable = true;
  bool primary_key = false;
};

// A table's definition as `Database::_get_table` read it from the live database.
struct TableDefinition {
  std::string name;                       // as the catalogue names it
  std::optional<std::string> schema;      // absent: the connection's default schema
  std::vector<ColumnDefinition> columns;  // in the table's order

  // The column of that exact name (case counts), or nullptr.
  [[nodiscard]] const ColumnDefinition* find(std::string_view column) const noexcept;
  [[nodiscard]] bool has_column(std::string_view column) const noexcept {
    return find(column) != nullptr;
  }
  // KeyError carrying the name when there is none.
  [[nodiscard]] const ColumnDefinition& column(std::string_view column) const;
  [[nodiscard]] std::vector<std::string> column_names() const;
};

// A unit of work that takes one pooled connection at its first statement and
// keeps it until it is closed (also on destruction), so that its statements
// run in order on that connection, in autocommit mode. Move-only; one thread
// at a time.
class Session {
 public:
  explicit Session(std::shared_ptr<dbo::Engine> engine) : engine_(std::move(engine)) {}
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session() { close(); }

  // The session's connection, taken from the pool on first use.
  [[nodiscard]] dbo::Connection& connection();
  [[nodiscard]] bool has_connection() const noexcept { return static_cast<bool>(conn_); }
  // Gives the connection back to the pool; the session may take a new one later.
  void close() noexcept { conn_.release(); }

 private:
  std::shared_ptr<dbo::Engine> engine_;
  dbo::PooledConnection conn_;
};

// Makes sessions bound to one engine.
class SessionFactory {
 public:
  SessionFactory() = default;
  explicit SessionFactory(std::shared_ptr<dbo::Engine> engine) : engine_(std::move(engine)) {}
  [[nodiscard]] Session operator()() const { return Session(engine_); }

 private:
  std::shared_ptr<dbo::Engine> engine_;
};

// The connection an operation runs its statements on: the open transaction's
// (left open when the scope ends) or one taken from the pool (given back when
// the scope ends, also by an error).
class ConnectionScope {
 public:
  explicit ConnectionScope(dbo::Connection& transaction_connection)
      : conn_(&transaction_connection) {}
  explicit ConnectionScope(dbo::PooledConnection pooled)
      : pooled_(std::move(pooled)), conn_(pooled_.get()) {}
  ConnectionScope(ConnectionScope&& other) noexcept
      : pooled_(std::move(other.pooled_)), conn_(other.conn_) {
    other.conn_ = nullptr;
  }
  ConnectionScope& operator=(ConnectionScope&&) = delete;

  [[nodiscard]] dbo::Connection& connection() const noexcept { return *conn_; }
  [[nodiscard]] dbo::Connection* operator->() const noexcept { return conn_; }
  [[nodiscard]] dbo::Connection& operator*() const noexcept { return *conn_; }
  [[nodiscard]] bool pooled() const noexcept { return static_cast<bool>(pooled_); }

  // For operations that write their own SQL and run several statements on
  // one scope, with values bound to the statement's placeholders:
  // the rows of a statement, each value as stored;
  [[nodiscard]] std::vector<Row> records(std::string_view sql, std::span<const Value> params) const;
  // a statement that binds values where they lie, without copying them;
  void run(std::string_view sql, std::span<const Value* const> params) const;
  // the most values one statement may bind.
  [[nodiscard]] std::size_t max_parameters() const noexcept;

 private:
  dbo::PooledConnection pooled_;
  dbo::Connection* conn_;
};

}  // namespace velmora
