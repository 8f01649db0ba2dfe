// upsert_many against the client libraries alone.
//
// PostgreSQL: Postgres::upsert_many of 100 000 and 1 000 000 rows of 6 columns
// into an empty table sends one INSERT ... SELECT FROM unnest(...) ON CONFLICT
// statement with one array parameter per column. It is compared with a raw
// libpq program that builds the same arrays by hand and sends the same
// statement (the limit: target at most 1.1x), and with a raw loop that
// prepares the one-row upsert once and executes it per row in one
// transaction. Database::upsert_many (one unnest statement per chunk of 1000
// rows, in a transaction) is shown beside them.
//
// SQLite: upsert_many writes row by row (INSERT OR REPLACE) against a raw
// prepared loop, so that ratio is the cost of building and binding each row.
//
// Run with the servers of scripts/services: build-*/bench/db_upsert_bench.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/best_time.hpp"
#include "tests/support/service_env.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database.hpp"
#include "velmora/dbo/pg.hpp"

namespace {

using velmora::testing::service_env;

// Also the default row count of rows() and timed(), which the SQLite cases rely on.
constexpr int kRows = 100'000;       // SQLite
constexpr int kMaxRows = 1'000'000;  // PostgreSQL: 100k and 1M
const std::string kTable = "velmora_upsert_bench_" + std::to_string(::getpid());
// Built from kTable, so it must stay below it: globals of one source file are initialised in the
// order they are written.
const std::string kSqlitePath =
    (std::filesystem::temp_directory_path() / (kTable + ".sqlite3")).string();

std::string pg_url() {
  return "postgresql://" + velmora::percent_encode(service_env("PG_USER")) + ":" +
         velmora::percent_encode(service_env("PG_PASSWORD")) + "@" + service_env("PG_HOST") + ":" +
         service_env("PG_PORT") + "/" + service_env("PG_DB");
}
std::string sqlite_url() {
  return "sqlite:///" + kSqlitePath;
}

// The raw loops read the cells by position and by exact type, so the order of the columns and the
// integer, double or text kind of each must match their statements. The ids are distinct. Row 1001
// is id 1001, "name_1", qty 31, price 250.25, a note ending in 1001, and grp 0.
std::vector<velmora::Row> make_rows() {
  std::vector<velmora::Row> rows;
  rows.reserve(kMaxRows);
  for (int i = 0; i < kMaxRows; ++i) {
    rows.push_back({{"id", i},
                    {"name", "name_" + std::to_string(i % 1000)},
                    {"qty", i % 97},
                    {"price", i * 0.25},
                    {"note", "some longer note text " + std::to_string(i)},
                    {"grp", i % 7}});
  }
  return rows;
}

const std::vector<velmora::Row>& all_rows() {
  // Built on the first call and kept until exit, so making the million rows is paid for once. The
  // call of rows() in main puts that cost before the benchmarks.
  static const std::vector<velmora::Row> all = make_rows();
  return all;
}

// The first n rows, as one list (the writers take a vector).
const std::vector<velmora::Row>& rows(std::size_t n = kRows) {
  // One copy is kept per size. A later size leaves earlier ones in place, so a returned reference
  // stays valid for the whole run. n must not exceed kMaxRows, as the range is cut from all_rows()
  // without a check.
  static std::map<std::size_t, std::vector<velmora::Row>> cut;
  auto it = cut.find(n);
  if (it == cut.end()) {
    it = cut.emplace(n, std::vector<velmora::Row>(all_rows().begin(),
                                                  all_rows().begin() + static_cast<long>(n)))
             .first;
  }
  return it->second;
}

// Used for the SQLite table; main spells out the PostgreSQL one with its own type for price. The
// primary key on id is what INSERT OR REPLACE detects conflicts by.
const char* kColumns =
    "(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, note TEXT, "
    "grp INTEGER)";

// Collects the times of all cases under the names given to timed. main looks them up by the same
// strings, so renaming a case means changing both places.
velmora::bench::BestTimes best;

// The emptying of the table is passed apart from the writing, so that each case states the two
// steps separately. n is the number of rows that one call of run writes.
template <class Prepare, class Run>
void timed(benchmark::State& state, const std::string& name, Prepare&& prepare, Run&& run,
           std::size_t n = kRows) {
  velmora::bench::time_best(state, best, name, static_cast<double>(n), prepare, run);
}

// ---- SQLite ----

void BM_sqlite_raw(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(kSqlitePath.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "INSERT OR REPLACE INTO " + kTable +
                          " (id, name, qty, price, note, grp) VALUES (?, ?, ?, ?, ?, ?)";
  timed(
      state, "sqlite_raw",
      [&] { sqlite3_exec(db, ("DELETE FROM " + kTable).c_str(), nullptr, nullptr, nullptr); },
      [&] {
        // Prepared on the first pass and kept for the later ones, so parsing the SQL is not
        // repeated.
        if (stmt == nullptr) sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        // One transaction covers all rows. Without it SQLite would commit after each insert, and
        // the cost of those commits would hide that of binding and stepping.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const auto& row : rows()) {
          // Parameters are numbered from 1 while the cells of a row are numbered from 0.
          sqlite3_bind_int64(stmt, 1, std::get<std::int64_t>(row[0].second));
          const auto& name = std::get<std::string>(row[1].second);
          // SQLITE_STATIC tells SQLite not to copy the text. That holds because the strings live
          // in the cache behind rows(), which outlasts the statement; a temporary string would
          // leave a dangling pointer.
          sqlite3_bind_text(stmt, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
          sqlite3_bind_int64(stmt, 3, std::get<std::int64_t>(row[2].second));
          sqlite3_bind_double(stmt, 4, std::get<double>(row[3].second));
          const auto& note = std::get<std::string>(row[4].second);
          sqlite3_bind_text(stmt, 5, note.data(), static_cast<int>(note.size()), SQLITE_STATIC);
          sqlite3_bind_int64(stmt, 6, std::get<std::int64_t>(row[5].second));
          sqlite3_step(stmt);
          // A stepped statement must be reset before new values can be bound. The reset keeps the
          // old bindings, and the next row overwrites all six.
          sqlite3_reset(stmt);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      });
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void BM_sqlite_velmora(benchmark::State& state) {
  velmora::Database db(sqlite_url());
  // The explicit transaction matches the BEGIN and COMMIT of the raw loop, so the two cases differ
  // in how rows are built and bound and not in how often they commit.
  timed(
      state, "sqlite_velmora", [&] { (void)db.execute("DELETE FROM " + kTable); },
      [&] { db.transaction([&] { db.upsert_many(kTable, rows(), {"id"}); }); });
}

// ---- PostgreSQL ----

velmora::PostgresSetting pg_setting() {
  return {service_env("PG_HOST"), std::stoi(service_env("PG_PORT")), service_env("PG_USER"),
          service_env("PG_PASSWORD")};
}

// The caller owns the connection and ends it with PQfinish. The local strings need to live only
// until the connect call returns.
PGconn* pg_connect() {
  const std::string host = service_env("PG_HOST"), port = service_env("PG_PORT"),
                    user = service_env("PG_USER"), password = service_env("PG_PASSWORD");
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {host.c_str(), port.c_str(),     "quant",
                          user.c_str(), password.c_str(), nullptr};
  return PQconnectdbParams(keys, values, 0);
}

// Starting each pass from an empty table, with distinct ids, means that the ON CONFLICT branch is
// not taken and plain inserts are measured. PQclear frees the result whatever the outcome.
void pg_clear(PGconn* conn) {
  PQclear(PQexec(conn, ("TRUNCATE " + kTable).c_str()));
}

// 100,000 gives "100k" and 1,000,000 gives "1M", the two labels main asks for. The division drops
// remainders, so 1,500,000 would be "1M" as well.
std::string rows_label(std::size_t n) {
  return n >= 1'000'000 ? std::to_string(n / 1'000'000) + "M" : std::to_string(n / 1000) + "k";
}

void BM_pg_raw_loop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  PGconn* conn = pg_connect();
  const std::string sql = "INSERT INTO " + kTable +
                          " (id, name, qty, price, note, grp) VALUES ($1, $2, $3, $4, $5, $6) ON "
                          "CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, qty = EXCLUDED.qty, "
                          "price = EXCLUDED.price, note = EXCLUDED.note, grp = EXCLUDED.grp";
  // Prepared once per connection and outside the timed part. The null type list leaves it to the
  // server to infer the parameter types from the target columns.
  PQclear(PQprepare(conn, "upsert", sql.c_str(), 6, nullptr));
  const auto& data = rows(n);
  timed(
      state, "pg_raw_loop_" + rows_label(n), [&] { pg_clear(conn); },
      [&] {
        PQclear(PQexec(conn, "BEGIN"));
        // Declared outside the row loop so that the strings can reuse their buffers. Slots 1 and 4
        // stay empty, since those two texts are passed straight from the row.
        std::string texts[6];
        const char* params[6];
        for (const auto& row : data) {
          texts[0] = std::to_string(std::get<std::int64_t>(row[0].second));
          texts[2] = std::to_string(std::get<std::int64_t>(row[2].second));
          texts[3] = velmora::format_float(std::get<double>(row[3].second));
          texts[5] = std::to_string(std::get<std::int64_t>(row[5].second));
          // The pointers are taken again for each row because assigning a new text may move a
          // string's buffer.
          params[0] = texts[0].c_str();
          params[1] = std::get<std::string>(row[1].second).c_str();
          params[2] = texts[2].c_str();
          params[3] = texts[3].c_str();
          params[4] = std::get<std::string>(row[4].second).c_str();
          params[5] = texts[5].c_str();
          // The call waits for the server's answer before the next row is sent, so this case pays
          // one round trip per row.
          PQclear(PQexecPrepared(conn, "upsert", 6, params, nullptr, nullptr, 0));
        }
        PQclear(PQexec(conn, "COMMIT"));
      },
      n);
  PQfinish(conn);
}

// The statement Postgres::upsert_many sends, with the arrays built by hand:
// numbers printed, texts quoted (the data holds no quote or backslash).
void BM_pg_raw_unnest(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  PGconn* conn = pg_connect();
  const std::string sql =
      "INSERT INTO \"" + kTable +
      "\" (\"id\", \"name\", \"qty\", \"price\", \"note\", \"grp\") SELECT * FROM "
      "unnest($1::integer[], $2::text[], $3::integer[], $4::double precision[], $5::text[], "
      "$6::integer[]) ON CONFLICT (\"id\") DO UPDATE SET \"id\" = EXCLUDED.\"id\", \"name\" = "
      "EXCLUDED.\"name\", \"qty\" = EXCLUDED.\"qty\", \"price\" = EXCLUDED.\"price\", "
      "\"note\" = EXCLUDED.\"note\", \"grp\" = EXCLUDED.\"grp\"";
  const auto& data = rows(n);
  timed(
      state, "pg_raw_unnest_" + rows_label(n), [&] { pg_clear(conn); },
      [&] {
        std::string arrays[6];
        char buf[32];
        // unnest takes one array per column, so the rows are walked column by column. The first
        // three prices become {0,0.25,0.5} and the first three names {"name_0","name_1","name_2"}.
        for (int c = 0; c < 6; ++c) {
          std::string& out = arrays[c];
          // A starting size of 12 characters per element. The notes, with over 22 characters each,
          // outgrow it and the string enlarges itself.
          out.reserve(n * 12);
          out += '{';
          for (std::size_t r = 0; r < n; ++r) {
            if (r > 0) out += ',';
            const velmora::Value& v = data[r][static_cast<std::size_t>(c)].second;
            // to_chars writes no terminating zero, so the text is appended up to the returned end
            // pointer. The buffer of 32 is enough: an int64 needs at most 20 characters and the
            // shortest form of a double at most 24.
            if (const auto* i = std::get_if<std::int64_t>(&v)) {
              out.append(buf, std::to_chars(buf, buf + sizeof buf, *i).ptr);
            } else if (const auto* d = std::get_if<double>(&v)) {
              out.append(buf, std::to_chars(buf, buf + sizeof buf, *d).ptr);
            } else {
              out += '"';
              out += std::get<std::string>(v);
              out += '"';
            }
          }
          out += '}';
        }
        const char* params[6];
        // Taken after all arrays are complete, since appending could still have moved their
        // buffers.
        for (int c = 0; c < 6; ++c) params[c] = arrays[c].c_str();
        // The statement is a transaction of its own, so no BEGIN or COMMIT is needed around it.
        PGresult* r = PQexecParams(conn, sql.c_str(), 6, nullptr, params, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) std::fprintf(stderr, "%s", PQerrorMessage(conn));
        PQclear(r);
      },
      n);
  PQfinish(conn);
}

void BM_pg_velmora(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  velmora::Postgres pg(pg_setting());
  const auto& data = rows(n);
  // The connection and the rows are ready before this call, so neither is part of the work handed
  // over for timing.
  timed(
      state, "pg_velmora_" + rows_label(n), [&] { (void)pg.execute("TRUNCATE " + kTable); },
      [&] { (void)pg.upsert_many(kTable, data, {"id"}); }, n);
}

void BM_pg_velmora_chunked(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  velmora::Database db(pg_url());
  const auto& data = rows(n);
  // The outer transaction puts all chunks into a single commit, like the one statement of the
  // unnest cases.
  timed(
      state, "pg_velmora_chunked_" + rows_label(n), [&] { (void)db.execute("TRUNCATE " + kTable); },
      [&] { db.transaction([&] { (void)db.upsert_many(kTable, data, {"id"}); }); }, n);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)rows();
  // Creates the file and the table that both SQLite cases open again through connections of their
  // own.
  velmora::Database sqlite(sqlite_url());
  (void)sqlite.execute("CREATE TABLE " + kTable + " " + kColumns);
  velmora::Database pg(pg_url());
  (void)pg.execute("DROP TABLE IF EXISTS " + kTable);
  (void)pg.execute("CREATE TABLE " + kTable +
                   " (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price DOUBLE PRECISION, "
                   "note TEXT, grp INTEGER)");
  for (auto* b : {benchmark::RegisterBenchmark("sqlite/raw_prepared_loop", BM_sqlite_raw),
                  benchmark::RegisterBenchmark("sqlite/velmora_upsert_many", BM_sqlite_velmora)}) {
    b->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  using Bench = void (*)(benchmark::State&);
  // The slow row-by-row loop stands last, so the other results for a size appear before it starts.
  const std::pair<const char*, Bench> pg_benches[] = {
      {"pg/raw_unnest_statement", BM_pg_raw_unnest},
      {"pg/velmora_postgres_upsert_many", BM_pg_velmora},
      {"pg/velmora_database_upsert_many_chunked", BM_pg_velmora_chunked},
      {"pg/raw_prepared_loop", BM_pg_raw_loop}};
  for (const long n : {100'000L, 1'000'000L}) {
    for (const auto& [name, bench] : pg_benches) {
      // One row per round trip takes long: one pass of that loop is enough.
      const int iterations = bench == BM_pg_raw_loop ? 1 : n > 100'000 ? 3 : 7;
      // The same four names are registered for both sizes; the library tells them apart by adding
      // the argument, as in name/100000. Arg is what the functions read with state.range(0).
      benchmark::RegisterBenchmark(name, bench)
          ->Arg(n)
          ->Iterations(iterations)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  (void)pg.execute("DROP TABLE IF EXISTS " + kTable);
  // Closed before the file is removed, so that no open connection still refers to it.
  sqlite.close();
  std::filesystem::remove(kSqlitePath);
  // A command-line filter can leave a case out. Asking count first avoids operator[], which would
  // insert a zero and divide by it.
  if (best.count("sqlite_velmora") && best.count("sqlite_raw")) {
    std::printf("sqlite 100k upsert_many / raw prepared loop: ratio %.2f (goal <= 1.5)\n",
                best["sqlite_velmora"] / best["sqlite_raw"]);
  }
  for (const char* label : {"100k", "1M"}) {
    const std::string l(label);
    // Joins each prefix with the label, so "pg_velmora_" and "1M" look up "pg_velmora_1M". A
    // printed ratio of 0.00 means that one of the two cases has no recorded time.
    const auto ratio = [&](const std::string& a, const std::string& b) {
      return best.count(a + l) && best.count(b + l) ? best[a + l] / best[b + l] : 0.0;
    };
    std::printf("pg %-4s Postgres::upsert_many / raw unnest statement: ratio %.2f (goal <= 1.1)\n",
                label, ratio("pg_velmora_", "pg_raw_unnest_"));
    std::printf("pg %-4s Postgres::upsert_many / raw prepared loop: ratio %.2f (goal <= 1.0)\n",
                label, ratio("pg_velmora_", "pg_raw_loop_"));
    std::printf(
        "pg %-4s Database::upsert_many (chunks of 1000) / raw unnest statement: ratio %.2f (goal "
        "<= 1.2)\n",
        label, ratio("pg_velmora_chunked_", "pg_raw_unnest_"));
  }
  benchmark::Shutdown();
  return 0;
}
