// Database: the relational access layer over a pooled engine.
//
// One object serves one database URL ("postgresql://", "mysql://",
// "starrocks://", "sqlite:///path"; see database/url.hpp). Construction opens
// nothing: an unreachable server fails the first operation. Every statement
// runs in autocommit mode on a pooled connection taken for that operation,
// unless the caller opened a transaction (`begin` or `transaction`), in which
// case every operation of the object runs on the transaction's one connection
// until `commit` or `rollback`. Sessions and table reflection always take
// pooled connections of their own.
//
// Statements the object builds bind every value and quote every identifier;
// raw SQL (`query`, `execute`) is sent as written. Statements run through the
// operations are logged at TRACE (statement text with placeholders, then
// "Elapsed time: {t} seconds"); the bulk writers log progress lines instead;
// the transaction operations log at INFO.
//
// Thread safety: the pool is thread-safe, so operations outside a transaction
// may run from several threads at once, each on its own connection. The
// transaction state belongs to the object: do not use the object from two
// threads while a transaction is open.
//
// Subclasses (Postgres, the warehouse client, the node store, test stand-ins)
// change how raw SQL runs by overriding `do_query`, `do_query_with_session`
// and `execute`: every overload of `query` reaches `do_query`, both of
// `query_with_session` reach `do_query_with_session`, and every operation of
// this class that runs raw SQL goes through them. The overloads themselves are
// not virtual, so an override hides none of them; a subclass whose plain
// `query` returns a Table sets `_default_format`. A subclass with its own
// `close` calls it from its destructor (the base destructor runs only
// Database::close).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velmora/core/table.hpp"
#include "velmora/core/value.hpp"
#include "velmora/dbo/database/errors.hpp"
#include "velmora/dbo/database/filters.hpp"
#include "velmora/dbo/database/types.hpp"

namespace velmora {

namespace dbo {
class Engine;
class Connection;
class Dialect;
}  // namespace dbo
class SqlText;

struct DatabaseOptions {
  int pool_size = 1;
  int max_overflow = 10;
  double pool_timeout = 30;  // seconds to wait for a free pooled connection
  int pool_recycle = 3600;   // seconds after which a pooled connection is renewed
  int chunk_size = 1000;     // rows per chunk of the bulk writers
};

// "records" or "dataframe"; ValueError for any other text.
[[nodiscard]] ReturnFormat parse_return_format(std::string_view text);

// Consecutive slices of a row list, produced one at a time, each `size` rows
// long except possibly the last; nothing for an empty list or a size below one.
class Chunked {
 public:
  Chunked(std::span<const Row> data, std::int64_t size) : data_(data), size_(size) {}
  [[nodiscard]] std::optional<std::span<const Row>> next();

  class iterator {
   public:
    using value_type = std::span<const Row>;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(Chunked* owner) : owner_(owner) { ++*this; }
    const std::span<const Row>& operator*() const { return current_; }
    iterator& operator++() {
      auto next = owner_->next();
      if (next) {
        current_ = *next;
      } else {
        owner_ = nullptr;
      }
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& a, std::default_sentinel_t) {
      return a.owner_ == nullptr;
    }

   private:
    Chunked* owner_ = nullptr;
    std::span<const Row> current_;
  };
  [[nodiscard]] iterator begin() { return iterator(this); }
  [[nodiscard]] std::default_sentinel_t end() const noexcept { return {}; }

 private:
  std::span<const Row> data_;
  std::int64_t size_;
  std::size_t at_ = 0;
};

class Database {
 public:
  explicit Database(std::string connection_string, DatabaseOptions options = {});
  virtual ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The pooled engine of a URL; opens nothing.
  [[nodiscard]] static std::shared_ptr<dbo::Engine> _create_engine(
      std::string_view connection_string, int pool_size, int max_overflow, double pool_timeout,
      int pool_recycle);

  // ---- transactions ----

  // Takes a connection and opens a transaction at "READ COMMITTED" on it;
  // RuntimeError "事务已开启，请先 commit 或 rollback" when one is open.
  Database& begin();
  // RuntimeError "没有活跃的事务" without a transaction. The connection goes
  // back to the pool whether or not the database accepted the commit.
  void commit();
  void rollback();
  [[nodiscard]] bool in_transaction() const noexcept { return _transaction; }

  // Runs `body` (taking the object, or nothing) inside a transaction: commit
  // when it returns, rollback when it throws, and the error is rethrown.
  template <class Body>
  auto transaction(Body&& body);

  // ---- table operations ----

  [[nodiscard]] std::vector<Row> select(std::string_view table_name, const OrderBy& order_by = {},
                                        const Filters& filters = {});
  // Without filters every row is deleted; filters that give no condition delete nothing.
  std::int64_t delete_(std::string_view table_name, const Filters& filters = {});

  std::int64_t insert(std::string_view table_name, const Row& data);
  std::int64_t insert_many(std::string_view table_name, const std::vector<Row>& data,
                           std::optional<int> chunk_size = std::nullopt);
  bool insert_ignore(std::string_view table_name, const Row& data,
                     const std::vector<std::string>& keys);
  bool insert_many_ignore(std::string_view table_name, const std::vector<Row>& data,
                          const std::vector<std::string>& keys,
                          std::optional<int> chunk_size = std::nullopt);
  bool upsert(std::string_view table_name, const Row& data, const std::vector<std::string>& keys);
  // Upserts the rows in chunks, one statement per chunk on PostgreSQL and
  // MySQL, one per row elsewhere. Returns the number of rows given (so it
  // tests true once the call ran), 0 for no rows. Postgres puts its
  // one-statement form in place of this one, also for calls through a
  // Database reference; it returns the count the server reports.
  virtual std::int64_t upsert_many(std::string_view table_name, const std::vector<Row>& data,
                                   const std::vector<std::string>& keys,
                                   std::optional<int> chunk_size = std::nullopt);
  std::int64_t update(std::string_view table_name, const Row& data,
                      const std::vector<std::string>& keys);
  bool update_many(std::string_view table_name, const std::vector<Row>& rows,
                   const std::vector<std::string>& keys,
                   std::optional<int> chunk_size = std::nullopt);

  // ---- raw SQL ----

  // Runs one statement through the connection scope; records by default
  // (a Table on Postgres and the warehouse client).
  QueryResult query(std::string_view sql) { return do_query(sql, {}, _default_format); }
  QueryResult query(std::string_view sql, ReturnFormat return_format) {
    return do_query(sql, {}, return_format);
  }
  // The same with values bound to the statement's placeholders.
  QueryResult query(std::string_view sql, std::span<const Value> params,
                    ReturnFormat return_format) {
    return do_query(sql, params, return_format);
  }
  // `query` with a fixed shape; a statement without a result set gives an empty value.
  [[nodiscard]] std::vector<Row> query_records(std::string_view sql);
  [[nodiscard]] Table query_table(std::string_view sql);
  // The affected-row count the driver reports.
  virtual std::int64_t execute(std::string_view sql);

  // A session bound to the engine; closed when the returned object goes away.
  [[nodiscard]] Session get_session() { return session_factory(); }
  QueryResult query_with_session(std::string_view sql, Session& session) {
    return do_query_with_session(sql, session, ReturnFormat::records);
  }
  QueryResult query_with_session(std::string_view sql, Session& session,
                                 ReturnFormat return_format) {
    return do_query_with_session(sql, session, return_format);
  }

  // Rolls back an open transaction, then closes the pooled connections (those
  // in use when they come back). The object stays usable.
  virtual void close();

  // ---- state ----

  // The pooled engine (its class is internal to the library: database/engine.hpp).
  std::shared_ptr<dbo::Engine> engine;
  // Table definitions read so far, keyed by "schema.name" or "name".
  std::map<std::string, TableDefinition> metadata;
  std::optional<std::string> schema;  // absent: the connection's default schema
  SessionFactory session_factory;
  int chunk_size;

 protected:
  // What every `query` runs: the statement on the connection scope, `params`
  // bound to its placeholders (none: sent as written).
  virtual QueryResult do_query(std::string_view sql, std::span<const Value> params,
                               ReturnFormat return_format);
  // What both `query_with_session` run: the statement on the session's connection.
  virtual QueryResult do_query_with_session(std::string_view sql, Session& session,
                                            ReturnFormat return_format);

  // The shape of a `query` that names none.
  ReturnFormat _default_format = ReturnFormat::records;

  void _cleanup();
  // The transaction's connection while one is open, else a pooled one.
  [[nodiscard]] ConnectionScope _get_connection();
  // Reads the table's definition from the catalogue on a pooled connection of
  // its own (never the transaction's); NoSuchTableError naming a missing table.
  TableDefinition _get_table(std::string_view table_name);
  [[nodiscard]] std::string _get_dialect_name() const;
  // Converts rows read from the table to the values its declared column types
  // give, as `select` returns them (only where the dialect stores them otherwise).
  void _read_typed(const TableDefinition& table, std::vector<Row>& rows) const;
  [[nodiscard]] Row _filter_valid_columns(const TableDefinition& table, const Row& data) const;
  [[nodiscard]] std::vector<Row> _filter_valid_columns(const TableDefinition& table,
                                                       const std::vector<Row>& data) const;
  [[nodiscard]] std::vector<SqlText> _build_conditions(const TableDefinition& table,
                                                       const Filters& filters) const;
  [[nodiscard]] static Chunked _chunked(std::span<const Row> data, std::int64_t size) {
    return Chunked(data, size);
  }
  bool _generic_upsert(dbo::Connection* conn, const TableDefinition& table, const Row& data,
                       const std::vector<std::string>& keys);

  // Runs raw SQL on a connection or session and shapes its rows; AssertionError
  // for an absent connection.
  static QueryResult _query(dbo::Connection* conn, std::string_view sql);
  static QueryResult _query(dbo::Connection* conn, std::string_view sql,
                            ReturnFormat return_format);
  static QueryResult _query(dbo::Connection* conn, std::string_view sql,
                            std::span<const Value> params, ReturnFormat return_format);
  static QueryResult _query(Session* session, std::string_view sql, ReturnFormat return_format);

  std::optional<dbo::PooledConnection> _conn;
  bool _transaction = false;

 private:
  // Operations outside a transaction may run from several threads at once,
  // and each reflection writes `metadata`.
  std::mutex metadata_mutex_;

  [[nodiscard]] const dbo::Dialect& dialect() const noexcept;
  // Runs one built statement with its TRACE lines (its text, then the elapsed
  // time) and returns the rows it affected.
  std::int64_t run_traced(const SqlText& sql);
  [[nodiscard]] std::size_t chunk_rows(std::optional<int> requested) const;
};

// ---- template ----

template <class Body>
auto Database::transaction(Body&& body) {
  begin();
  const auto run = [&]() -> decltype(auto) {
    if constexpr (std::is_invocable_v<Body&, Database&>) {
      return std::invoke(body, *this);
    } else {
      return std::invoke(body);
    }
  };
  using Result = decltype(run());
  if constexpr (std::is_void_v<Result>) {
    try {
      run();
    } catch (...) {
      rollback();
      throw;
    }
    commit();
  } else {
    std::optional<std::decay_t<Result>> result;
    try {
      result.emplace(run());
    } catch (...) {
      rollback();
      throw;
    }
    commit();
    return std::move(*result);
  }
}

}  // namespace velmora
