// SQLite over the sqlite3 library.
//
// The file named by the URL is created when absent. Prepared statements are
// kept in a small per-connection cache because the row-by-row writers send
// the same text once per row. Values come back as SQLite stored them
// (integer, real, text, blob as bytes, null); a Table column takes the type
// that holds every value of the column.
#include <sqlite3.h>

#include <cstdlib>
#include <list>
#include <string>
#include <variant>
#include <vector>

#include "velmora/core/text.hpp"
#include "velmora/dbo/database/drivers/driver.hpp"
#include "velmora/dbo/database/drivers/result_builder.hpp"
#include "velmora/dbo/database/errors.hpp"

namespace velmora::dbo {

namespace {

// Expects the code of the call that just failed on db, because sqlite3_errmsg describes the most
// recent one. The text is copied at once, before unwinding runs further SQLite calls.
[[noreturn]] void raise(sqlite3* db, int code) {
  std::string message = sqlite3_errmsg(db);
  // The low byte of an extended code is its primary code: 2067, a unique violation, gives 19,
  // SQLITE_CONSTRAINT. The exception still carries the full number.
  const int primary = code & 0xff;
  std::string number = std::to_string(code);
  if (primary == SQLITE_CONSTRAINT) throw IntegrityError(message, number);
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_CANTOPEN ||
      primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_READONLY) {
    throw OperationalError(message, number);
  }
  throw DatabaseError(message, number);
}

// Owns the database handle and the cached statements. Nothing here locks, and open_sqlite opens
// the handle with SQLITE_OPEN_NOMUTEX, so a connection must be used by one thread at a time.
class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override {
    // Statements are finalized first, since sqlite3_close_v2 keeps the database open for as long
    // as unfinalized ones remain.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }

  [[nodiscard]] SqlFamily family() const noexcept override { return SqlFamily::SQLite; }
  [[nodiscard]] std::size_t max_parameters() const noexcept override {
    // A new limit of -1 asks for the current one without changing it.
    return static_cast<std::size_t>(sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
  }

  // Fetches the statement from the cache, binds the parameters, then steps it to the end while
  // collecting rows in the requested shape. The parameter Values must stay alive throughout the
  // call, because strings are bound without a copy.
  StatementResult run(std::string_view sql, std::span<const Value* const> params,
                      ResultShape shape) override {
    sqlite3_stmt* stmt = prepared(sql);
    // Unbind and reset on every way out: a statement left stepping would
    // keep its read transaction and block writers on other connections.
    struct Reset {
      sqlite3_stmt* stmt;
      ~Reset() {
        sqlite3_reset(stmt);
        // sqlite3_reset keeps the bindings. Without this call the cached statement would go on
        // pointing at the caller's strings after run() returns.
        sqlite3_clear_bindings(stmt);
      }
    } reset_guard{stmt};

    // Checked up front because SQLite treats an unbound placeholder as NULL and would run the
    // statement without complaint.
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (static_cast<std::size_t>(expected) != params.size()) {
      throw DatabaseError("the statement has " + std::to_string(expected) + " placeholder(s) but " +
                          std::to_string(params.size()) + " value(s) were given for them");
    }
    // SQLite numbers parameters from 1, hence the + 1.
    for (std::size_t i = 0; i < params.size(); ++i) bind(stmt, static_cast<int>(i) + 1, *params[i]);

    int columns = 0;
    ResultLayout layout;
    std::vector<ColumnBuilder> builders;
    // The shape is read after the first step: a schema change since the
    // statement was cached makes SQLite re-prepare it inside the step, and
    // the column list read before it would be the old one.
    const auto read_shape = [&] {
      columns = sqlite3_column_count(stmt);
      // No columns means the statement yields no result set; layout and builders stay empty.
      if (columns == 0) return;
      std::vector<std::string> labels;
      labels.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        labels.emplace_back(name == nullptr ? "" : name);
      }
      layout.build(labels);
      if (shape == ResultShape::Table) {
        // One builder per unique label, in the order of layout.names, so a slot indexes both.
        for (const auto& name : layout.names) builders.push_back(ColumnBuilder::inferred(name));
      }
    };
    StatementResult out;
    // This counter only grows during a connection's life, so comparing it after the run shows
    // whether this statement changed any rows.
    const sqlite3_int64 changes_before = sqlite3_total_changes64(db_);
    std::size_t rows = 0;
    for (bool first = true;; first = false) {
      const int rc = sqlite3_step(stmt);
      if (rc != SQLITE_DONE && rc != SQLITE_ROW) raise(db_, sqlite3_extended_errcode(db_));
      // Comes before the SQLITE_DONE test so that a query without rows still learns its columns
      // and is reported as having a result set.
      if (first) read_shape();
      if (rc == SQLITE_DONE) break;
      if (shape == ResultShape::Table) {
        for (int c = 0; c < columns; ++c) {
          const int slot = layout.slot[static_cast<std::size_t>(c)];
          // A later column of the same label supplies the value, so this one is skipped.
          if (slot < 0) continue;
          ColumnBuilder& b = builders[static_cast<std::size_t>(slot)];
          // SQLite types belong to cells, not columns, so the type is asked again for each row and
          // the builder reconciles them, or throws TypeError.
          switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
              b.push_inferred_int(sqlite3_column_int64(stmt, c));
              break;
            case SQLITE_FLOAT:
              b.push_inferred_double(sqlite3_column_double(stmt, c));
              break;
            case SQLITE_NULL:
              b.push_null();
              break;
            // Text and blobs both land here and may share one string column.
            default:
              b.push_inferred_text(text_of(stmt, c));
              break;
          }
        }
      } else {
        Row row;
        row.reserve(layout.names.size());
        // Every unique label gets its place first, with a null Value, so that the loop below can
        // assign by slot.
        for (const auto& name : layout.names) row.emplace_back(name, Value{});
        for (int c = 0; c < columns; ++c) {
          const int slot = layout.slot[static_cast<std::size_t>(c)];
          if (slot < 0) continue;
          row[static_cast<std::size_t>(slot)].second = value_of(stmt, c);
        }
        out.records.push_back(std::move(row));
      }
      ++rows;
    }
    out.has_result_set = columns > 0;
    if (columns > 0) {
      // For a statement with a result set, the number of rows returned is reported.
      out.affected_rows = static_cast<std::int64_t>(rows);
      // With no rows out.table stays as constructed; the result set is then visible only through
      // has_result_set.
      if (shape == ResultShape::Table && rows > 0) {
        std::vector<Column> cols;
        cols.reserve(builders.size());
        for (std::size_t c = 0; c < builders.size(); ++c) {
          cols.push_back(builders[c].finish(layout.names[c]));
        }
        out.table = Table(std::move(cols));
      }
    } else {
      // Statements that change no rows (a table definition) report 0, not
      // the count of an earlier statement that sqlite3_changes would repeat.
      out.affected_rows = sqlite3_total_changes64(db_) != changes_before
                              ? static_cast<std::int64_t>(sqlite3_changes64(db_))
                              : 0;
    }
    return out;
  }

  // The library runs inside this process, so there is no server to contact and the handle alone is
  // tested.
  bool ping() noexcept override { return db_ != nullptr; }

  // A plain BEGIN is deferred: SQLite takes no lock until the first read or write, so a busy error
  // can surface at a later statement.
  void begin_transaction(bool) override { exec("BEGIN"); }
  void commit() override { exec("COMMIT"); }
  void rollback() override { exec("ROLLBACK"); }
  // Asks SQLite instead of keeping a flag, since some errors make SQLite roll back by itself.
  // Autocommit is off exactly while a transaction is open.
  bool in_transaction() override { return sqlite3_get_autocommit(db_) == 0; }
  void reset() override {
    // ROLLBACK outside a transaction is an error in SQLite, hence the test.
    if (in_transaction()) rollback();
  }

 private:
  // The returned view points into SQLite's memory and ends with the next step or reset, so it must
  // be copied before then. Blobs are read as blobs to get their bytes without a text conversion.
  static std::string_view text_of(sqlite3_stmt* stmt, int c) {
    const auto* p =
        static_cast<const char*>(sqlite3_column_type(stmt, c) == SQLITE_BLOB
                                     ? sqlite3_column_blob(stmt, c)
                                     : static_cast<const void*>(sqlite3_column_text(stmt, c)));
    // Must follow the pointer call: sqlite3_column_text may convert the value, and the byte count
    // has to describe the converted form.
    const int n = sqlite3_column_bytes(stmt, c);
    // SQLite returns a null pointer for a zero-length blob, which becomes an empty view.
    return p == nullptr ? std::string_view() : std::string_view(p, static_cast<std::size_t>(n));
  }

  // Cells of a Row keep their own types, so a column that mixes numbers and text is no error here,
  // unlike in the Table shape.
  static Value value_of(sqlite3_stmt* stmt, int c) {
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_INTEGER:
        return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
      case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt, c));
      case SQLITE_NULL:
        return Value{};
      default:
        return Value(std::string(text_of(stmt, c)));
    }
  }

  void bind(sqlite3_stmt* stmt, int index, const Value& v) {
    // The overload of bind_one is chosen by the alternative the Value holds; a new alternative
    // needs its own overload.
    const int rc = std::visit([&](const auto& x) { return bind_one(stmt, index, x); }, v.variant());
    if (rc != SQLITE_OK) raise(db_, rc);
  }
  static int bind_one(sqlite3_stmt* stmt, int index, std::monostate) {
    return sqlite3_bind_null(stmt, index);
  }
  static int bind_one(sqlite3_stmt* stmt, int index, bool b) {
    // SQLite has no boolean storage class, so true and false are stored as the integers 1 and 0
    // and read back as integers.
    return sqlite3_bind_int64(stmt, index, b ? 1 : 0);
  }
  static int bind_one(sqlite3_stmt* stmt, int index, std::int64_t number) {
    return sqlite3_bind_int64(stmt, index, number);
  }
  static int bind_one(sqlite3_stmt* stmt, int index, double number) {
    return sqlite3_bind_double(stmt, index, number);
  }
  static int bind_one(sqlite3_stmt* stmt, int index, const std::string& s) {
    // SQLITE_STATIC means SQLite keeps the pointer and copies nothing, which holds because run()
    // clears the bindings before it returns. The explicit length keeps embedded zero bytes.
    return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  // Dates and date-times are bound as their ISO text, which SQLite copies.
  static int bind_one(sqlite3_stmt* stmt, int index, const Date& day) {
    return bind_copy(stmt, index, day.iso());
  }
  static int bind_one(sqlite3_stmt* stmt, int index, const DateTime& time) {
    return bind_copy(stmt, index, time.iso());
  }
  static int bind_copy(sqlite3_stmt* stmt, int index, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite take its copy before the call returns, so the ISO text need
    // not live until the first step.
    return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }

  void exec(const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    // The message can be freed right away, because raise() reads it again from the connection.
    if (error != nullptr) sqlite3_free(error);
    if (rc != SQLITE_OK) raise(db_, sqlite3_extended_errcode(db_));
  }

  // Returns a statement that the cache owns, so callers must not finalize it. The lookup compares
  // the exact SQL text; a hit moves to the front, which leaves the least recently used entry at
  // the back.
  sqlite3_stmt* prepared(std::string_view sql) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->first == sql) {
        cache_.splice(cache_.begin(), cache_, it);
        return cache_.front().second;
      }
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // The length is passed because a string_view need not end in a zero byte. On an error stmt
    // stays null and there is nothing to finalize.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) raise(db_, rc);
    // Blank text or a lone comment compiles without an error but gives no statement.
    if (stmt == nullptr) throw DatabaseError("no statement in the SQL text");
    // One text, one statement: a second statement would otherwise be dropped silently.
    const char* end = sql.data() + sql.size();
    if (tail != nullptr && tail < end) {
      sqlite3_stmt* next = nullptr;
      const char* rest = nullptr;
      sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &next, &rest);
      // A trailing semicolon, blanks or a comment after the statement produce no second statement
      // and are accepted.
      if (next != nullptr) {
        sqlite3_finalize(next);
        sqlite3_finalize(stmt);
        throw DatabaseError("the SQL text holds more than one statement; send them one by one");
      }
    }
    cache_.emplace_front(std::string(sql), stmt);
    // The new entry is already at the front, so the one evicted is an older one: the 17th distinct
    // text drops the least recently used of the previous 16.
    if (cache_.size() > kCacheSize) {
      sqlite3_finalize(cache_.back().second);
      cache_.pop_back();
    }
    return stmt;
  }

  static constexpr std::size_t kCacheSize = 16;
  sqlite3* db_;
  // Most recently used first. A list lets splice move an entry to the front without copying its
  // text.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;
};

}  // namespace

// Opens a temporary in-memory database to ask for the limit. The static initializer runs once,
// even with several threads, and later calls return the stored number.
std::size_t sqlite_max_parameters() {
  // The library's build decides; a connection of ours never lowers it.
  static const std::size_t limit = [] {
    sqlite3* db = nullptr;
    int n = 999;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      n = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    }
    // Also reached after a failed open, which can still hand back a handle; closing a null one
    // does nothing.
    sqlite3_close_v2(db);
    return static_cast<std::size_t>(n);
  }();
  return limit;
}

std::unique_ptr<Connection> open_sqlite(const DatabaseUrl& url) {
  // An empty database name opens an in-memory database, which belongs to this connection alone and
  // disappears when it closes.
  const std::string path = url.database.empty() ? std::string(":memory:") : url.database;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that holds the message, so it is read before the
    // close. The handle is null when SQLite could not allocate it.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    throw OperationalError("unable to open database file " + quote_text(path) + ": " + message,
                           std::to_string(rc));
  }
  int timeout_ms = 5000;
  if (const std::string* t = url.query_value("timeout")) {
    // The URL gives seconds, with fractions allowed, and SQLite wants milliseconds: "2.5" becomes
    // 2500. A value of 0 turns waiting off, so a locked database fails at once.
    timeout_ms = static_cast<int>(std::atof(t->c_str()) * 1000);
  }
  sqlite3_busy_timeout(db, timeout_ms);
  // From here on calls return extended codes, which raise() reduces to the primary one when it
  // picks the exception.
  sqlite3_extended_result_codes(db, 1);
  // The connection object takes over the handle and closes it in its destructor.
  return std::make_unique<SqliteConnection>(db);
}

}  // namespace velmora::dbo
