// MySQL-protocol servers (MySQL, MariaDB, StarRocks) over MariaDB Connector/C.
//
// A statement without values goes out as text and its rows are streamed with
// mysql_use_result, each text field parsed straight into its column. A
// statement with values is a server-side prepared statement (kept in a small
// per-connection cache, since the bulk writers send the same text chunk after
// chunk) whose rows arrive in the binary protocol and are fetched one by one.
#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "velmora/core/text.hpp"
#include "velmora/dbo/database/drivers/driver.hpp"
#include "velmora/dbo/database/drivers/result_builder.hpp"
#include "velmora/dbo/database/errors.hpp"

namespace velmora::dbo {

namespace {

// LONG is the 32-bit INT: unsigned, it reaches 4294967295 and needs Int64, while the unsigned
// narrower types, up to 16777215 for MEDIUMINT, fit Int32. LONGLONG is Int64 whether signed or
// not, so a large unsigned value has to be checked when it is read. Types not listed, such as TIME
// and JSON, are read as text.
TextKind kind_of(const MYSQL_FIELD& field) {
  const bool is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
      return TextKind::Int32;
    case MYSQL_TYPE_LONG:
      return is_unsigned ? TextKind::Int64 : TextKind::Int32;
    case MYSQL_TYPE_LONGLONG:
      return TextKind::Int64;
    case MYSQL_TYPE_FLOAT:
      return TextKind::Float32;
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return TextKind::Float64;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return TextKind::Date;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return TextKind::DateTime;
    default:
      return TextKind::String;
  }
}

// The client library numbers its own errors from 2000, so 2013 is one of them, while 1062 comes
// from the server.
bool client_error(unsigned int code) {
  return code >= 2000 && code < 3000;
}

// Picks the exception kind, with connection trouble tested first. A duplicate key, number 1062
// with SQLSTATE 23000, becomes an IntegrityError with the code "1062": unlike the PostgreSQL
// driver, this one reports the server's own number and uses the SQLSTATE only to choose.
[[noreturn]] void raise(unsigned int code, const char* sqlstate, const char* message,
                        std::string_view secret) {
  std::string text =
      scrub_secret(message == nullptr ? std::string() : std::string(message), secret);
  std::string state = sqlstate == nullptr ? std::string() : std::string(sqlstate);
  std::string number = std::to_string(code);
  // Lost or refused connections, and a server that ended the session.
  if (client_error(code) || state.starts_with("08") || code == 1927 || code == 1053) {
    throw OperationalError(text, number);
  }
  if (state.starts_with("23")) throw IntegrityError(text, number);
  throw DatabaseError(text, number);
}

// mysql_library_init is not thread-safe. With call_once, threads that open their first connections
// together wait for one single call.
void once_library_init() {
  static std::once_flag flag;
  std::call_once(flag, [] { mysql_library_init(0, nullptr, nullptr); });
}

MYSQL_TIME to_mysql_time(const Date& d) {
  // The braces zero the clock fields, so a date has no stray time and the DateTime overload can
  // build on this one.
  MYSQL_TIME t{};
  t.year = static_cast<unsigned>(d.year());
  t.month = static_cast<unsigned>(d.month());
  t.day = static_cast<unsigned>(d.day());
  t.time_type = MYSQL_TIMESTAMP_DATE;
  return t;
}

MYSQL_TIME to_mysql_time(const DateTime& dt) {
  MYSQL_TIME t = to_mysql_time(dt.date());
  t.hour = static_cast<unsigned>(dt.hour());
  t.minute = static_cast<unsigned>(dt.minute());
  t.second = static_cast<unsigned>(dt.second());
  // second_part counts microseconds.
  t.second_part = static_cast<unsigned long>(dt.microsecond());
  t.time_type = MYSQL_TIMESTAMP_DATETIME;
  return t;
}

// One result column of a prepared statement, fetched in the binary protocol.
struct BoundColumn {
  // fetch tells which member the library writes to, kind what the value becomes. The two can
  // differ: a DECIMAL is fetched as Text but has the kind Float64.
  enum class Fetch : std::uint8_t { Int, Double, Time, Text } fetch = Fetch::Text;
  TextKind kind = TextKind::String;
  long long integer = 0;
  double real = 0;
  MYSQL_TIME time{};
  std::vector<char> text;
  // The cell's full length in bytes, even when text was too small to take all of it.
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
  bool is_unsigned = false;
};

// The values of a prepared statement as MySQL binds take them; the buffers
// the binds point into live as long as this.
class ParamBinds {
 public:
  // The vectors get their final size before the first put, so the element addresses stored in the
  // binds stay valid. The binds start zeroed, and each put sets only the fields its type needs.
  explicit ParamBinds(std::span<const Value* const> params)
      : binds_(params.size()),
        ints_(params.size()),
        reals_(params.size()),
        times_(params.size()),
        flags_(params.size()),
        lengths_(params.size()) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::visit([&](const auto& v) { put(i, v); }, params[i]->variant());
    }
  }
  [[nodiscard]] MYSQL_BIND* data() noexcept { return binds_.data(); }

 private:
  // The type alone says NULL; no buffer is read.
  void put(std::size_t i, std::monostate) { binds_[i].buffer_type = MYSQL_TYPE_NULL; }
  void put(std::size_t i, bool b) {
    flags_[i] = b ? 1 : 0;
    binds_[i].buffer_type = MYSQL_TYPE_TINY;
    binds_[i].buffer = &flags_[i];
  }
  void put(std::size_t i, std::int64_t number) {
    ints_[i] = number;
    binds_[i].buffer_type = MYSQL_TYPE_LONGLONG;
    binds_[i].buffer = &ints_[i];
  }
  void put(std::size_t i, double number) {
    reals_[i] = number;
    binds_[i].buffer_type = MYSQL_TYPE_DOUBLE;
    binds_[i].buffer = &reals_[i];
  }
  void put(std::size_t i, const std::string& s) {
    MYSQL_BIND& b = binds_[i];
    // The string is not copied and has to outlive the execute. Its length goes along, so a value
    // may contain NUL bytes. The const_cast only meets the C interface, which reads parameter
    // buffers and does not write them.
    lengths_[i] = s.size();
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = const_cast<char*>(s.data());
    b.buffer_length = s.size();
    b.length = &lengths_[i];
  }
  void put(std::size_t i, const Date& day) {
    times_[i] = to_mysql_time(day);
    binds_[i].buffer_type = MYSQL_TYPE_DATE;
    binds_[i].buffer = &times_[i];
  }
  void put(std::size_t i, const DateTime& time) {
    times_[i] = to_mysql_time(time);
    binds_[i].buffer_type = MYSQL_TYPE_DATETIME;
    binds_[i].buffer = &times_[i];
  }

  std::vector<MYSQL_BIND> binds_;
  std::vector<long long> ints_;
  std::vector<double> reals_;
  std::vector<MYSQL_TIME> times_;
  // One char per flag and not a vector<bool>, since a bind needs the address of a real byte.
  std::vector<char> flags_;
  std::vector<unsigned long> lengths_;
};

class MariaConnection final : public Connection {
 public:
  // Takes ownership of conn. The dialect is held by reference and must outlive the connection.
  MariaConnection(MYSQL* conn, std::string secret, const Dialect& dialect)
      : conn_(conn), secret_(std::move(secret)), dialect_(dialect) {}
  ~MariaConnection() override {
    // Closing a statement sends a message to the server, so it has to happen while the connection
    // is still open.
    for (auto& [sql, stmt] : cache_) mysql_stmt_close(stmt);
    mysql_close(conn_);
  }

  [[nodiscard]] SqlFamily family() const noexcept override { return SqlFamily::MySQL; }
  [[nodiscard]] std::size_t max_parameters() const noexcept override {
    return dialect_.max_parameters();
  }

  StatementResult run(std::string_view sql, std::span<const Value* const> params,
                      ResultShape shape) override {
    if (params.empty()) return run_text(sql, shape);
    return run_prepared(sql, params, shape);
  }

  bool ping() noexcept override { return mysql_ping(conn_) == 0; }

  void begin_transaction(bool read_committed) override {
    // Without SESSION the setting holds for the next transaction only, so it goes directly before
    // START TRANSACTION. A dialect without isolation levels starts with the server's default.
    if (read_committed && dialect_.has_isolation_levels())
      text("SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
    text("START TRANSACTION");
  }
  void commit() override { text("COMMIT"); }
  void rollback() override { text("ROLLBACK"); }
  // Reads the status flags from the server's last reply, without a query.
  bool in_transaction() override { return (conn_->server_status & SERVER_STATUS_IN_TRANS) != 0; }

  // The rollback comes first because switching autocommit on would commit an open transaction. The
  // switch is sent only when the status flags show autocommit off, which saves a round trip in the
  // usual case.
  void reset() override {
    if (in_transaction()) rollback();
    if ((conn_->server_status & SERVER_STATUS_AUTOCOMMIT) == 0 && mysql_autocommit(conn_, 1) != 0) {
      fail();
    }
  }

 private:
  [[noreturn]] void fail() {
    raise(mysql_errno(conn_), mysql_sqlstate(conn_), mysql_error(conn_), secret_);
  }
  [[noreturn]] void fail(MYSQL_STMT* stmt) {
    raise(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt), secret_);
  }

  void text(const char* sql) {
    if (mysql_real_query(conn_, sql, std::strlen(sql)) != 0) fail();
    drain_results();
  }

  // Results after the first (a CALL) are read and dropped so that the
  // connection is ready for the next statement.
  void drain_results() {
    // mysql_use_result returns null for a result without rows, such as the closing status of a
    // CALL, and then there is nothing to free. For the others, mysql_free_result also reads off
    // the rows that were not fetched.
    while (mysql_more_results(conn_)) {
      if (mysql_next_result(conn_) != 0) fail();
      if (MYSQL_RES* extra = mysql_use_result(conn_)) mysql_free_result(extra);
    }
  }

  // Collects the rows for both protocols. run_text and decode call setup once, fill the builders
  // or the records while counting rows, and end with finish. layout.slot gives a result column's
  // position in the output; a negative slot leaves it out.
  struct Shape {
    explicit Shape(ResultShape s) : shape(s) {}
    ResultShape shape;
    std::vector<TextKind> kinds;
    ResultLayout layout;
    std::vector<ColumnBuilder> builders;
    std::vector<Row> records;
    std::size_t rows = 0;

    void setup(MYSQL_FIELD* fields, unsigned int n) {
      std::vector<std::string> labels;
      labels.reserve(n);
      kinds.clear();
      for (unsigned int c = 0; c < n; ++c) {
        labels.emplace_back(fields[c].name, fields[c].name_length);
        kinds.push_back(kind_of(fields[c]));
      }
      layout.build(labels);
      if (shape == ResultShape::Table) {
        // Types go in by slot, so builders and layout.names share one order, which finish needs
        // when it names the columns.
        std::vector<ColumnType> types(layout.names.size());
        for (std::size_t c = 0; c < kinds.size(); ++c) {
          if (layout.slot[c] >= 0) {
            types[static_cast<std::size_t>(layout.slot[c])] = column_type_of(kinds[c]);
          }
        }
        builders.clear();
        builders.reserve(types.size());
        for (auto& t : types) builders.emplace_back(t);
      }
    }

    // Adds a row that already has each name with a default Value, so null cells need no write. The
    // reference holds only until the next call, when records may reallocate.
    Row& new_record() {
      Row row;
      row.reserve(layout.names.size());
      for (const auto& name : layout.names) row.emplace_back(name, Value{});
      records.push_back(std::move(row));
      return records.back();
    }

    // Moves the rows out, so it may be called only once. With no rows the table stays without
    // columns while has_result_set is true.
    void finish(StatementResult& out) {
      out.has_result_set = true;
      if (shape == ResultShape::Table) {
        if (rows == 0) return;
        std::vector<Column> columns;
        columns.reserve(builders.size());
        for (std::size_t c = 0; c < builders.size(); ++c) {
          columns.push_back(builders[c].finish(layout.names[c]));
        }
        out.table = Table(std::move(columns));
      } else {
        out.records = std::move(records);
      }
    }
  };

  // Rows are streamed, so the connection is busy until the result has been read and freed. Hence
  // the order: fetch all rows, check for an error, free the result, drain further results. For a
  // result set, affected_rows is the number of rows read.
  StatementResult run_text(std::string_view sql, ResultShape shape) {
    if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) fail();
    StatementResult out;
    MYSQL_RES* res = mysql_use_result(conn_);
    if (res == nullptr) {
      // A null result is normal for an INSERT. A field count other than zero means that there was
      // a result set and reading it failed.
      if (mysql_field_count(conn_) != 0) fail();
      // Taken before the drain, since each further result replaces the count.
      out.affected_rows = static_cast<std::int64_t>(mysql_affected_rows(conn_));
      drain_results();
      return out;
    }
    struct Free {
      void operator()(MYSQL_RES* r) const noexcept { mysql_free_result(r); }
    };
    // Frees the result also when a cell fails to parse and an exception leaves the loop.
    std::unique_ptr<MYSQL_RES, Free> guard(res);
    Shape reader(shape);
    const unsigned int n = mysql_num_fields(res);
    reader.setup(mysql_fetch_fields(res), n);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      // Valid for the current row only. Sizing the cells by these lengths, not by a terminator,
      // keeps text with NUL bytes whole.
      const unsigned long* lengths = mysql_fetch_lengths(res);
      if (shape == ResultShape::Table) {
        for (unsigned int c = 0; c < n; ++c) {
          const int slot = reader.layout.slot[c];
          if (slot < 0) continue;
          ColumnBuilder& b = reader.builders[static_cast<std::size_t>(slot)];
          if (row[c] == nullptr) {
            // A null still takes its place, so that the builders stay equally long.
            b.push_null();
          } else {
            append_text_cell(b, reader.kinds[c], std::string_view(row[c], lengths[c]),
                             reader.layout.names[static_cast<std::size_t>(slot)]);
          }
        }
      } else {
        Row& record = reader.new_record();
        for (unsigned int c = 0; c < n; ++c) {
          const int slot = reader.layout.slot[c];
          if (slot < 0 || row[c] == nullptr) continue;
          record[static_cast<std::size_t>(slot)].second =
              text_cell_value(reader.kinds[c], std::string_view(row[c], lengths[c]),
                              reader.layout.names[static_cast<std::size_t>(slot)]);
        }
      }
      ++reader.rows;
    }
    // mysql_fetch_row returns null both at the end and on failure; only the error number tells a
    // cut-off result from a complete one.
    if (mysql_errno(conn_) != 0) fail();
    // The current result has to be freed before drain_results may ask for the next one.
    guard.reset();
    drain_results();
    reader.finish(out);
    out.affected_rows = static_cast<std::int64_t>(reader.rows);
    return out;
  }

  // Looks a statement up by its exact text and moves a hit to the front, so the list runs from
  // most to least recently used. When a 17th text comes in, it goes to the front and the statement
  // at the back is closed, so the new one is not the one dropped. The cache owns the returned
  // handle, and a later call may close it.
  MYSQL_STMT* prepared(std::string_view sql) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->first == sql) {
        cache_.splice(cache_.begin(), cache_, it);
        return cache_.front().second;
      }
    }
    MYSQL_STMT* stmt = mysql_stmt_init(conn_);
    if (stmt == nullptr) fail();
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
      // Number, state and message are copied first, because closing the statement frees the handle
      // they are read from.
      const unsigned int code = mysql_stmt_errno(stmt);
      std::string state = mysql_stmt_sqlstate(stmt);
      std::string message = mysql_stmt_error(stmt);
      mysql_stmt_close(stmt);
      raise(code, state.c_str(), message.c_str(), secret_);
    }
    cache_.emplace_front(std::string(sql), stmt);
    if (cache_.size() > kCacheSize) {
      mysql_stmt_close(cache_.back().second);
      cache_.pop_back();
    }
    return stmt;
  }

  // Closes a statement and takes it out of the cache, so the next run of the same text prepares it
  // anew. The handle must not be used afterwards.
  void forget(MYSQL_STMT* stmt) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->second == stmt) {
        mysql_stmt_close(stmt);
        cache_.erase(it);
        return;
      }
    }
  }

  StatementResult run_prepared(std::string_view sql, std::span<const Value* const> params,
                               ResultShape shape) {
    if (params.size() > max_parameters()) {
      throw DatabaseError("statement binds " + std::to_string(params.size()) +
                          " values; the server takes at most " + std::to_string(max_parameters()));
    }
    MYSQL_STMT* stmt = prepared(sql);
    // The library reads as many binds as the statement has placeholders, so with fewer values it
    // would read past the end of the array.
    if (mysql_stmt_param_count(stmt) != params.size()) {
      forget(stmt);
      throw DatabaseError("statement has a different number of placeholders than values");
    }
    // Lives to the end of the function and so outlasts the execute that reads its buffers.
    ParamBinds binds(params);
    execute(stmt, binds);
    StatementResult out;
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    // A statement such as an INSERT has no result metadata; its count comes from the statement,
    // and has_result_set stays false.
    if (meta == nullptr) {
      out.affected_rows = static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt));
      return out;
    }
    struct Free {
      void operator()(MYSQL_RES* r) const noexcept { mysql_free_result(r); }
    };
    std::unique_ptr<MYSQL_RES, Free> meta_guard(meta);
    // Releases pending rows however decode ends. The statement stays in the cache, and rows left
    // on it would keep the connection busy for the next command.
    struct FreeResult {
      MYSQL_STMT* stmt;
      ~FreeResult() { mysql_stmt_free_result(stmt); }
    } free_result{stmt};
    decode(stmt, meta, shape, out);
    return out;
  }

  void execute(MYSQL_STMT* stmt, ParamBinds& binds) {
    // Bound anew on each run, because a cached statement still refers to the buffers of its
    // previous run, which are gone.
    if (mysql_stmt_bind_param(stmt, binds.data()) != 0) fail(stmt);
    if (mysql_stmt_execute(stmt) != 0) {
      // Read before forget, which closes stmt. Only client errors drop the statement; after a
      // server error such as a duplicate key it stays cached and can run again.
      const unsigned int code = mysql_stmt_errno(stmt);
      if (client_error(code)) forget(stmt);
      fail_stmt_or_conn(stmt, code);
    }
  }

  // Fetches the rows of an executed statement in the binary protocol.
  void decode(MYSQL_STMT* stmt, MYSQL_RES* meta, ResultShape shape, StatementResult& out) {
    const unsigned int m = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    Shape reader(shape);
    reader.setup(fields, m);
    // Has its final size from the start: the binds point into these elements, so the vector must
    // not grow before the last fetch.
    std::vector<BoundColumn> columns(m);
    std::vector<MYSQL_BIND> out_binds(m);
    for (unsigned int c = 0; c < m; ++c) {
      bind_column(columns[c], out_binds[c], fields[c], reader.kinds[c]);
    }
    if (mysql_stmt_bind_result(stmt, out_binds.data()) != 0) fail(stmt);

    for (;;) {
      const int status = mysql_stmt_fetch(stmt);
      if (status == MYSQL_NO_DATA) break;
      // Only 1 is an error. MYSQL_DATA_TRUNCATED passes this test: it can mean a cell longer than
      // its buffer, which read_cell fetches again.
      if (status == 1) fail(stmt);
      // A row has one target, either this record or the builders, and read_cell tells them apart
      // by whether its builder is null.
      Row* record = shape == ResultShape::Records ? &reader.new_record() : nullptr;
      for (unsigned int c = 0; c < m; ++c) {
        const int slot = reader.layout.slot[c];
        if (slot < 0) continue;
        BoundColumn& col = columns[c];
        ColumnBuilder* builder =
            record == nullptr ? &reader.builders[static_cast<std::size_t>(slot)] : nullptr;
        if (col.is_null) {
          if (builder != nullptr) builder->push_null();
          continue;
        }
        Value value =
            read_cell(stmt, c, col, reader.layout.names[static_cast<std::size_t>(slot)], builder);
        if (record != nullptr) (*record)[static_cast<std::size_t>(slot)].second = std::move(value);
      }
      ++reader.rows;
    }
    reader.finish(out);
    out.affected_rows = static_cast<std::int64_t>(reader.rows);
  }

  // The result buffer of one column, by the kind it is read as.
  static void bind_column(BoundColumn& col, MYSQL_BIND& b, const MYSQL_FIELD& field,
                          TextKind kind) {
    col.kind = kind;
    col.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
    b.is_null = &col.is_null;
    b.error = &col.error;
    b.length = &col.length;
    switch (col.kind) {
      case TextKind::Int32:
      case TextKind::Int64:
        col.fetch = BoundColumn::Fetch::Int;
        // The library widens each integer type to 64 bits, so one buffer serves them all.
        // is_unsigned makes it extend unsigned values without a sign.
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &col.integer;
        b.is_unsigned = col.is_unsigned;
        break;
      case TextKind::Float32:
      case TextKind::Float64:
        if (field.type == MYSQL_TYPE_FLOAT || field.type == MYSQL_TYPE_DOUBLE) {
          col.fetch = BoundColumn::Fetch::Double;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &col.real;
          break;
        }
        [[fallthrough]];  // DECIMAL arrives as text
      default:
        col.fetch = BoundColumn::Fetch::Text;
        // Starts from the column's declared length plus one, held between 64 and 4096: a length of
        // 40 gives 64, 1020 gives 1021 and 60000 gives 4096. This bounds the memory per column,
        // and longer cells are handled in read_cell.
        col.text.resize(std::clamp<unsigned long>(field.length + 1, 64, 4096));
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = col.text.data();
        b.buffer_length = col.text.size();
        break;
      case TextKind::Date:
      case TextKind::DateTime:
        col.fetch = BoundColumn::Fetch::Time;
        // A TIMESTAMP is fetched as DATETIME too, as both fill the same MYSQL_TIME.
        b.buffer_type = field.type == MYSQL_TYPE_DATE ? MYSQL_TYPE_DATE : MYSQL_TYPE_DATETIME;
        b.buffer = &col.time;
        break;
    }
  }

  // One fetched cell that is not null: pushed to `builder` when there is
  // one, else returned.
  Value read_cell(MYSQL_STMT* stmt, unsigned int c, BoundColumn& col, const std::string& name,
                  ColumnBuilder* builder) {
    Value value;
    switch (col.fetch) {
      case BoundColumn::Fetch::Int: {
        // An unsigned BIGINT lands bit for bit in a signed integer, so 9223372036854775808 shows
        // up as -9223372036854775808. Cast back to unsigned it is above the int64 maximum,
        // 9223372036854775807, and is refused instead of coming out negative.
        if (col.is_unsigned &&
            static_cast<unsigned long long>(col.integer) >
                static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
          throw ValueError("value " + std::to_string(static_cast<unsigned long long>(col.integer)) +
                           " of column " + quote_text(name) + " does not fit int64");
        }
        // A record holds int64 for both widths. Only a Table column narrows, and kind_of gives
        // Int32 just to types whose values fit.
        if (builder == nullptr) {
          value = Value(static_cast<std::int64_t>(col.integer));
        } else if (col.kind == TextKind::Int32) {
          builder->push<std::int32_t>(static_cast<std::int32_t>(col.integer));
        } else {
          builder->push<std::int64_t>(col.integer);
        }
        break;
      }
      case BoundColumn::Fetch::Double:
        if (builder == nullptr) {
          value = Value(col.real);
        } else if (col.kind == TextKind::Float32) {
          // The library widened a FLOAT to double, so narrowing it again gives back the stored
          // value.
          builder->push<float>(static_cast<float>(col.real));
        } else {
          builder->push<double>(col.real);
        }
        break;
      case BoundColumn::Fetch::Time: {
        const MYSQL_TIME& t = col.time;
        // MySQL's zero date, 0000-00-00, is no calendar day and becomes null: pushed to the
        // builder, or left as the default Value for a record.
        if (t.year == 0 && t.month == 0 && t.day == 0) {
          if (builder != nullptr) builder->push_null();
          break;
        }
        Date day;
        char buf[16];
        // Goes through text so that parse_date decides whether the day is valid: year 2024, month
        // 3 and day 5 give 2024-03-05.
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", t.year, t.month, t.day);
        if (!parse_date(buf, day)) {
          throw ValueError("cannot read date " + quote_text(buf) + " of column " +
                           quote_text(name));
        }
        if (col.kind == TextKind::Date) {
          if (builder == nullptr) {
            value = Value(day);
          } else {
            builder->push<Date>(day);
          }
        } else {
          // Wall-clock microseconds with no time zone applied. A time of 01:02:03.000004 adds 3723
          // seconds and 4 microseconds to the start of the day. The casts make the products 64
          // bits wide.
          const std::int64_t micros =
              static_cast<std::int64_t>(day.days()) * kMicrosPerDay +
              (static_cast<std::int64_t>(t.hour) * 3600 + t.minute * 60 + t.second) *
                  kMicrosPerSecond +
              static_cast<std::int64_t>(t.second_part);
          if (builder == nullptr) {
            value = Value(DateTime::from_wall_micros(micros));
          } else {
            builder->push<std::int64_t>(micros);
          }
        }
        break;
      }
      case BoundColumn::Fetch::Text: {
        std::string_view cell;
        std::string long_cell;
        // With a 4096-byte buffer, a cell of 4096 bytes is used as it is, since the view needs no
        // terminator, and one of 5000 bytes is fetched again.
        if (col.length > col.text.size()) {
          // Longer than the buffer: fetch this cell whole.
          long_cell.resize(col.length);
          MYSQL_BIND whole{};
          unsigned long got = 0;
          whole.buffer_type = MYSQL_TYPE_STRING;
          whole.buffer = long_cell.data();
          whole.buffer_length = col.length;
          whole.length = &got;
          // c is the column's position in the result, not its slot, and the 0 is the offset within
          // the cell.
          if (mysql_stmt_fetch_column(stmt, &whole, c, 0) != 0) fail(stmt);
          cell = long_cell;
        } else {
          cell = std::string_view(col.text.data(), col.length);
        }
        if (builder == nullptr) {
          // The kind decides how the text is parsed, so a DECIMAL goes through the same parser as
          // in run_text.
          value = text_cell_value(col.kind, cell, name);
        } else {
          append_text_cell(*builder, col.kind, cell, name);
        }
        break;
      }
    }
    return value;
  }

  [[noreturn]] void fail_stmt_or_conn(MYSQL_STMT* stmt, unsigned int code) {
    // After a client error execute has already closed stmt, so the error has to come from the
    // connection.
    if (client_error(code)) fail();
    fail(stmt);
  }

  static constexpr std::size_t kCacheSize = 16;
  MYSQL* conn_;
  std::string secret_;
  const Dialect& dialect_;
  // Most recently used first. A statement is closed on eviction in prepared, in forget, or in the
  // destructor, and the first two also remove its entry, so it is not closed twice.
  std::list<std::pair<std::string, MYSQL_STMT*>> cache_;
};

}  // namespace

// Sets the options between mysql_init and mysql_real_connect, since they apply to the connect that
// follows. The URL's query overrides the defaults of utf8mb4 and ten seconds.
std::unique_ptr<Connection> open_mariadb(const DatabaseUrl& url) {
  once_library_init();
  MYSQL* conn = mysql_init(nullptr);
  if (conn == nullptr) throw OperationalError("out of memory opening a MySQL connection");
  const std::string* charset = url.query_value("charset");
  mysql_optionsv(conn, MYSQL_SET_CHARSET_NAME, charset != nullptr ? charset->c_str() : "utf8mb4");
  unsigned int connect_timeout = 10;
  if (const std::string* t = url.query_value("connect_timeout")) {
    // atoi gives 0 for text that is not a number; max raises that, and negative values, to one
    // second.
    connect_timeout = static_cast<unsigned int>(std::max(1, std::atoi(t->c_str())));
  }
  mysql_optionsv(conn, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  // Without these keys in the URL the library's own timeouts stay in force.
  for (const char* key : {"read_timeout", "write_timeout"}) {
    if (const std::string* t = url.query_value(key)) {
      unsigned int seconds = static_cast<unsigned int>(std::max(1, std::atoi(t->c_str())));
      mysql_optionsv(conn, key[0] == 'r' ? MYSQL_OPT_READ_TIMEOUT : MYSQL_OPT_WRITE_TIMEOUT,
                     &seconds);
    }
  }
  const std::string* socket = url.query_value("unix_socket");
  // Matched rows, not changed rows, are what UPDATE reports on every dialect.
  const unsigned long flags = CLIENT_FOUND_ROWS | CLIENT_MULTI_RESULTS;
  // Null, or 0 for the port, leaves that setting to the library's default. CLIENT_MULTI_RESULTS
  // lets the server answer a CALL with several results, which drain_results reads off.
  if (mysql_real_connect(conn, url.host.empty() ? nullptr : url.host.c_str(),
                         url.username.empty() ? nullptr : url.username.c_str(),
                         url.password.c_str(),
                         url.database.empty() ? nullptr : url.database.c_str(),
                         url.port ? static_cast<unsigned int>(*url.port) : 0u,
                         socket != nullptr ? socket->c_str() : nullptr, flags) == nullptr) {
    // The number and the message belong to the handle, so both are read before mysql_close frees
    // it.
    const unsigned int code = mysql_errno(conn);
    std::string message = scrub_secret(mysql_error(conn), url.password);
    mysql_close(conn);
    throw OperationalError(message, std::to_string(code));
  }
  return std::make_unique<MariaConnection>(conn, url.password, Dialect::named(url.dialect));
}

}  // namespace velmora::dbo
