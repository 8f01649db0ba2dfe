// PostgreSQL over libpq.
//
// Statements go through the extended protocol (PQsendQueryParams), so one
// text holds one statement and values travel as text parameters. Results are
// read in single-row mode: libpq then holds one row at a time instead of the
// whole result, and each row is decoded straight into the column builders.
#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database/drivers/driver.hpp"
#include "velmora/dbo/database/drivers/result_builder.hpp"
#include "velmora/dbo/database/errors.hpp"

namespace velmora::dbo {

namespace {

// Type OIDs of pg_type that map to something other than text.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700, kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184;

// Types not listed are read as String, so a uuid or an array comes back in the server's text form.
// An oid is unsigned and 32 bits wide, so its upper half needs Int64.
TextKind kind_of(Oid type) {
  switch (type) {
    case kBool:
      return TextKind::Bool;
    case kBytea:
      return TextKind::Bytea;
    case kInt2:
    case kInt4:
      return TextKind::Int32;
    case kInt8:
    case kOid:
      return TextKind::Int64;
    case kFloat4:
      return TextKind::Float32;
    case kFloat8:
    case kNumeric:
      return TextKind::Float64;
    case kDate:
      return TextKind::Date;
    case kTimestamp:
      return TextKind::DateTime;
    case kTimestampTz:
      return TextKind::DateTimeUtc;
    default:
      return TextKind::String;
  }
}

// libpq ends its messages with a newline, which would otherwise end up in the exception text. A
// null message gives an empty string.
std::string trimmed(const char* message) {
  std::string text = message == nullptr ? std::string() : std::string(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Takes the place of libpq's default notice processor, which prints server notices to stderr.
void silent_notices(void*, const char*) {}

struct ResultDeleter {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// Parameters as libpq takes them: text forms with a type OID each; strings
// are passed as "unknown" so that the server reads them as the column needs.
class ParamBlock {
 public:
  // Works in two passes. Each put either stores a finished pointer in values_ or notes where its
  // text begins in arena_. Once the arena has stopped growing, and so can no longer move, the
  // offsets become pointers. For the int64 values 7 and 12 the arena holds 7, NUL, 1, 2, NUL, and
  // the offsets are 0 and 2.
  explicit ParamBlock(std::span<const Value* const> params) {
    const std::size_t n = params.size();
    types_.assign(n, 0);
    values_.assign(n, nullptr);
    offsets_.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
      std::visit([&](const auto& v) { put(i, v); }, params[i]->variant());
    }
    for (std::size_t i = 0; i < n; ++i) {
      // An offset of -1 marks a value that never went to the arena; its pointer, or null, is
      // already in place.
      if (offsets_[i] >= 0) values_[i] = arena_.data() + offsets_[i];
    }
  }
  [[nodiscard]] int size() const noexcept { return static_cast<int>(values_.size()); }
  [[nodiscard]] const Oid* types() const noexcept { return types_.data(); }
  [[nodiscard]] const char* const* values() const noexcept { return values_.data(); }

 private:
  // Text written to the arena; its address is taken once the arena stops growing.
  void start_text(std::size_t i, Oid type) {
    types_[i] = type;
    offsets_[i] = static_cast<std::ptrdiff_t>(arena_.size());
  }
  template <class T>
  void append_number(T number) {
    // Large enough for the longest output, 20 characters for an int64 and 24 for a double in its
    // shortest exact form, so the error code of to_chars is not looked at.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, number);
    arena_.append(buf, r.ptr);
    // to_chars writes no terminator, and libpq reads a text parameter as a C string.
    arena_ += '\0';
  }

  // Keeps the null pointer and the type 0 from the constructor, which libpq sends as an SQL NULL.
  void put(std::size_t, std::monostate) {}
  void put(std::size_t i, bool b) {
    types_[i] = kBool;
    values_[i] = b ? "true" : "false";
  }
  void put(std::size_t i, std::int64_t number) {
    start_text(i, kInt8);
    append_number(number);
  }
  void put(std::size_t i, double d) {
    types_[i] = kFloat8;
    // NaN and the infinities use literals in PostgreSQL's spelling and need no arena text, so
    // their offset stays -1.
    if (std::isnan(d)) {
      values_[i] = "NaN";
    } else if (std::isinf(d)) {
      values_[i] = d > 0 ? "Infinity" : "-Infinity";
    } else {
      start_text(i, kFloat8);
      append_number(d);
    }
  }
  void put(std::size_t i, const std::string& text) {
    // libpq sends a parameter up to its first NUL: the rest would be lost.
    if (text.find('\0') != std::string::npos) {
      throw ValueError(
          "a bound text value holds a NUL character, which PostgreSQL text "
          "cannot store");
    }
    // Points into the caller's string without a copy, so the parameters must outlive this block.
    values_[i] = text.c_str();
  }
  void put(std::size_t i, const Date& day) {
    start_text(i, kDate);
    append_date_text(arena_, day);
    arena_ += '\0';
  }
  void put(std::size_t i, const DateTime& t) {
    // Type and text have to agree: an aware value goes out as timestamptz with its UTC offset
    // after the wall time, a naive one as timestamp with the wall time alone.
    start_text(i, t.is_aware() ? kTimestampTz : kTimestamp);
    append_datetime_text(arena_, t.wall_micros());
    if (t.is_aware()) append_utc_offset_text(arena_, t);
    arena_ += '\0';
  }

  std::vector<Oid> types_;
  std::vector<const char*> values_;
  std::vector<std::ptrdiff_t> offsets_;
  std::string arena_;
};

class PgConnection final : public Connection {
 public:
  // Takes ownership of conn, which the destructor closes. The secret is kept so that it can be
  // scrubbed from error messages.
  PgConnection(PGconn* conn, std::string secret) : conn_(conn), secret_(std::move(secret)) {
    PQsetNoticeProcessor(conn_, silent_notices, nullptr);
  }
  ~PgConnection() override { PQfinish(conn_); }

  [[nodiscard]] SqlFamily family() const noexcept override { return SqlFamily::PostgreSQL; }
  [[nodiscard]] std::size_t max_parameters() const noexcept override {
    return Dialect::of(SqlFamily::PostgreSQL).max_parameters();
  }

  StatementResult run(std::string_view sql, std::span<const Value* const> params,
                      ResultShape shape) override {
    // Checked before the block is built, so a statement with too many values is neither converted
    // nor sent.
    if (params.size() > max_parameters()) {
      throw DatabaseError("statement binds " + std::to_string(params.size()) +
                          " values; PostgreSQL takes at most " + std::to_string(max_parameters()));
    }
    // PQsendQueryParams needs a terminated string, which a string_view does not promise.
    const std::string text(sql);
    const ParamBlock block(params);
    // The null lengths and formats declare text parameters, and the final 0 asks for text results,
    // which the cell parsers expect.
    if (PQsendQueryParams(conn_, text.c_str(), block.size(), block.types(), block.values(), nullptr,
                          nullptr, 0) == 0) {
      fail_connection();
    }
    // Has to follow the send directly, before the first PQgetResult; otherwise libpq would gather
    // the whole result in memory.
    PQsetSingleRowMode(conn_);
    return collect(shape);
  }

  bool ping() noexcept override {
    // A connection that libpq already knows to be broken is reported without a round trip.
    if (PQstatus(conn_) != CONNECTION_OK) return false;
    ResultPtr r(PQexec(conn_, "SELECT 1"));
    return r && PQresultStatus(r.get()) == PGRES_TUPLES_OK;
  }

  void begin_transaction(bool read_committed) override {
    command(read_committed ? "BEGIN ISOLATION LEVEL READ COMMITTED" : "BEGIN");
  }

  void commit() override {
    // COMMIT of a transaction that already failed answers "ROLLBACK": it
    // committed nothing, so it must not pass for a commit.
    const std::string status = command("COMMIT");
    if (status == "ROLLBACK") {
      throw DatabaseError("COMMIT refused: the transaction had failed and was rolled back",
                          "25P02");
    }
  }
  void rollback() override { command("ROLLBACK"); }

  // Answers from libpq's local state, without a query. A failed transaction counts as open, since
  // it still needs a ROLLBACK.
  bool in_transaction() override {
    const auto s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
  }

  // A lost connection throws, as nothing can be rolled back on it. Autocommit needs no step of its
  // own: outside an explicit BEGIN, PostgreSQL commits each statement by itself.
  void reset() override {
    const auto s = PQtransactionStatus(conn_);
    if (s == PQTRANS_UNKNOWN || PQstatus(conn_) != CONNECTION_OK) {
      throw OperationalError("connection lost");
    }
    if (s != PQTRANS_IDLE) command("ROLLBACK");
  }

 private:
  [[noreturn]] void fail_connection() {
    throw OperationalError(scrub_secret(trimmed(PQerrorMessage(conn_)), secret_));
  }

  // Picks the exception by SQLSTATE. Class 08 and the 57P codes, such as 57P01 for an
  // administrator's shutdown, give OperationalError, and class 23, such as 23505 for a duplicate
  // key, gives IntegrityError. The connection status is tested along with the first group, so a
  // loss reported without any SQLSTATE still counts as operational.
  [[noreturn]] void fail(const PGresult* r) {
    std::string message = trimmed(PQresultErrorMessage(r));
    if (message.empty()) message = trimmed(PQerrorMessage(conn_));
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    std::string code = state == nullptr ? std::string() : std::string(state);
    message = scrub_secret(std::move(message), secret_);
    if (PQstatus(conn_) != CONNECTION_OK || code.starts_with("08") || code.starts_with("57P")) {
      throw OperationalError(message, code);
    }
    if (code.starts_with("23")) throw IntegrityError(message, code);
    throw DatabaseError(message, code);
  }

  // Runs a statement without a result and returns its command tag.
  std::string command(const char* sql) {
    ResultPtr r(PQexec(conn_, sql));
    // Without a result object only the connection can say what went wrong.
    if (!r) fail_connection();
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(r.get());
    // The tag belongs to the result, so it is copied into the returned string before r is freed.
    return PQcmdStatus(r.get());
  }

  // Turns result rows into records or column builders. setup must run before read, since it fills
  // kinds and layout. layout.slot maps a result column to its position in layout.names, and a
  // negative slot leaves the column out.
  struct Reader {
    explicit Reader(ResultShape s) : shape(s) {}
    ResultShape shape;
    bool ready = false;
    std::vector<TextKind> kinds;
    ResultLayout layout;
    std::vector<ColumnBuilder> builders;
    std::vector<Row> records;
    std::size_t rows = 0;

    void setup(const PGresult* r) {
      const int n = PQnfields(r);
      std::vector<std::string> labels;
      labels.reserve(static_cast<std::size_t>(n));
      kinds.clear();
      for (int c = 0; c < n; ++c) {
        labels.emplace_back(PQfname(r, c));
        kinds.push_back(kind_of(PQftype(r, c)));
      }
      layout.build(labels);
      if (shape == ResultShape::Table) {
        builders.clear();
        builders.reserve(layout.names.size());
        // Types are placed by slot, so that the builder at position i belongs to layout.names[i];
        // collect relies on this when it names the columns.
        std::vector<ColumnType> types(layout.names.size());
        for (std::size_t c = 0; c < kinds.size(); ++c) {
          if (layout.slot[c] >= 0)
            types[static_cast<std::size_t>(layout.slot[c])] = column_type_of(kinds[c]);
        }
        for (auto& t : types) builders.emplace_back(t);
      }
      ready = true;
    }

    void read(const PGresult* r) {
      const int n = PQntuples(r);
      const int m = static_cast<int>(kinds.size());
      for (int i = 0; i < n; ++i) {
        if (shape == ResultShape::Table) {
          for (int c = 0; c < m; ++c) {
            const int slot = layout.slot[static_cast<std::size_t>(c)];
            if (slot < 0) continue;
            ColumnBuilder& b = builders[static_cast<std::size_t>(slot)];
            // PQgetvalue returns an empty string for NULL, so only PQgetisnull tells the two
            // apart. The null is still pushed, or this column would fall a row short of the
            // others.
            if (PQgetisnull(r, i, c)) {
              b.push_null();
            } else {
              append_text_cell(b, kinds[static_cast<std::size_t>(c)],
                               std::string_view(PQgetvalue(r, i, c),
                                                static_cast<std::size_t>(PQgetlength(r, i, c))),
                               layout.names[static_cast<std::size_t>(slot)]);
            }
          }
        } else {
          Row row;
          row.reserve(layout.names.size());
          // Each name gets its entry first, so a null cell can simply be skipped and keeps the
          // default Value.
          for (const auto& name : layout.names) row.emplace_back(name, Value{});
          for (int c = 0; c < m; ++c) {
            const int slot = layout.slot[static_cast<std::size_t>(c)];
            if (slot < 0 || PQgetisnull(r, i, c)) continue;
            row[static_cast<std::size_t>(slot)].second =
                text_cell_value(kinds[static_cast<std::size_t>(c)],
                                std::string_view(PQgetvalue(r, i, c),
                                                 static_cast<std::size_t>(PQgetlength(r, i, c))),
                                layout.names[static_cast<std::size_t>(slot)]);
          }
          records.push_back(std::move(row));
        }
        ++rows;
      }
    }
  };

  // Reads until PQgetResult returns null, as libpq takes no new command before that. A query with
  // three rows gives three PGRES_SINGLE_TUPLE results of one row and then an empty
  // PGRES_TUPLES_OK. Errors are held back until the loop ends, and rows read before an error are
  // dropped.
  StatementResult collect(ResultShape shape) {
    StatementResult out;
    Reader reader(shape);
    std::exception_ptr failure;
    ResultPtr error_result;
    while (PGresult* raw = PQgetResult(conn_)) {
      ResultPtr r(raw);
      if (failure || error_result) continue;  // drain what is left before reporting
      try {
        switch (PQresultStatus(r.get())) {
          case PGRES_SINGLE_TUPLE:
          case PGRES_TUPLES_OK: {
            out.has_result_set = true;
            // For a query without rows the closing PGRES_TUPLES_OK is the first result seen, and
            // it still describes the columns.
            if (!reader.ready) reader.setup(r.get());
            reader.read(r.get());
            // Only the closing result carries a count. With INSERT ... RETURNING of three rows,
            // the single-row results leave affected_rows alone and the last one sets it to 3.
            const char* tuples = PQcmdTuples(r.get());
            if (tuples != nullptr && *tuples != '\0') {
              std::int64_t count = 0;
              if (parse_int64(tuples, count)) out.affected_rows = count;
            }
            break;
          }
          case PGRES_COMMAND_OK: {
            const char* tuples = PQcmdTuples(r.get());
            std::int64_t count = 0;
            out.affected_rows = (tuples != nullptr && parse_int64(tuples, count)) ? count : -1;
            break;
          }
          case PGRES_EMPTY_QUERY:
            break;
          case PGRES_COPY_IN:
          case PGRES_COPY_OUT:
          case PGRES_COPY_BOTH:
            failure = std::make_exception_ptr(
                DatabaseError("COPY to or from the client is not supported here"));
            PQputCopyEnd(conn_, "not supported");
            break;
          default:
            // Moved out of r so that the result outlives this pass; fail reads its message and
            // SQLSTATE after the loop.
            error_result = std::move(r);
            break;
        }
      } catch (...) {
        // A cell that cannot be parsed ends up here. Throwing at once would leave unread rows on
        // the connection.
        failure = std::current_exception();
      }
    }
    if (error_result) fail(error_result.get());
    if (failure) std::rethrow_exception(failure);
    // A connection that broke on the way must not pass for a complete result.
    if (PQstatus(conn_) != CONNECTION_OK) fail_connection();
    // Without a count from the server, the rows read are the count.
    if (out.affected_rows < 0 && out.has_result_set)
      out.affected_rows = static_cast<std::int64_t>(reader.rows);
    if (out.has_result_set) {
      if (shape == ResultShape::Table) {
        if (reader.rows > 0) {
          std::vector<Column> columns;
          columns.reserve(reader.builders.size());
          for (std::size_t c = 0; c < reader.builders.size(); ++c) {
            columns.push_back(reader.builders[c].finish(reader.layout.names[c]));
          }
          out.table = Table(std::move(columns));
        }
      } else {
        out.records = std::move(reader.records);
      }
    }
    return out;
  }

  PGconn* conn_;
  std::string secret_;
};

}  // namespace

// Builds libpq's keyword lists from the defaults, then the URL's fields, then its query options.
// set replaces the value of a key it already has, so the later source wins: connect_timeout=30 in
// the query takes the place of 10. Empty URL fields are not set, which leaves libpq its own
// defaults.
std::unique_ptr<Connection> open_postgresql(const DatabaseUrl& url) {
  std::vector<std::pair<std::string, std::string>> options;
  const auto set = [&](std::string key, std::string value) {
    for (auto& [k, v] : options) {
      if (k == key) {
        v = std::move(value);
        return;
      }
    }
    options.emplace_back(std::move(key), std::move(value));
  };
  set("connect_timeout", "10");
  set("client_encoding", "UTF8");
  // Timestamps are parsed from the ISO text form.
  set("options", "-c DateStyle=ISO");
  if (!url.host.empty()) set("host", url.host);
  if (url.port) set("port", std::to_string(*url.port));
  if (!url.username.empty()) set("user", url.username);
  if (!url.password.empty()) set("password", url.password);
  if (!url.database.empty()) set("dbname", url.database);
  for (const auto& [k, v] : url.query) set(k, v);

  // These point into the strings of options, which must not change until the connect call has
  // returned.
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : options) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  // A null key ends the list.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The 0 stops libpq from expanding dbname as a connection string, so a database name with an
  // equals sign stays a name.
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (conn == nullptr) throw OperationalError("out of memory opening a PostgreSQL connection");
  // A failed attempt still leaves a PGconn that holds the message and has to be freed, so the
  // message is copied before PQfinish.
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = scrub_secret(trimmed(PQerrorMessage(conn)), url.password);
    PQfinish(conn);
    throw OperationalError(message, "08001");
  }
  return std::make_unique<PgConnection>(conn, url.password);
}

}  // namespace velmora::dbo
