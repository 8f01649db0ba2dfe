// Database::upsert_many inside a transaction, against the client library alone.
//
// 100 000 rows of 6 columns are upserted into an empty table on SQLite and on
// PostgreSQL, once through `transaction()` + `upsert_many` and once by a raw
// loop that prepares the same upsert once and executes it per row inside one
// transaction. The printed ratio is velmora's time over the raw loop's. On
// SQLite upsert_many also writes row by row (INSERT OR REPLACE), so the ratio
// is the cost of building, logging and binding each row; on PostgreSQL it
// sends one multi-row statement per chunk of 1000 rows, so it beats a loop of
// one round trip per row.
//
// Run with the servers of scripts/services: build-*/bench/db_upsert_bench.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/service_env.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database.hpp"

namespace {

using velmora::testing::service_env;

constexpr int kRows = 100'000;
const std::string kTable = "velmora_upsert_bench_" + std::to_string(::getpid());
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

std::vector<velmora::Row> make_rows() {
  std::vector<velmora::Row> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    rows.push_back({{"id", i},
                    {"name", "name_" + std::to_string(i % 1000)},
                    {"qty", i % 97},
                    {"price", i * 0.25},
                    {"note", "some longer note text " + std::to_string(i)},
                    {"grp", i % 7}});
  }
  return rows;
}

const std::vector<velmora::Row>& rows() {
  static const std::vector<velmora::Row> all = make_rows();
  return all;
}

const char* kColumns =
    "(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, note TEXT, "
    "grp INTEGER)";

std::map<std::string, double> best;

template <class Prepare, class Run>
void timed(benchmark::State& state, const std::string& name, Prepare&& prepare, Run&& run) {
  for (auto _ : state) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    run();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    if (best.count(name) == 0 || s < best[name]) best[name] = s;
  }
  state.counters["rows_per_s"] = kRows / best[name];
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
        if (stmt == nullptr) sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const auto& row : rows()) {
          sqlite3_bind_int64(stmt, 1, std::get<std::int64_t>(row[0].second));
          const auto& name = std::get<std::string>(row[1].second);
          sqlite3_bind_text(stmt, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
          sqlite3_bind_int64(stmt, 3, std::get<std::int64_t>(row[2].second));
          sqlite3_bind_double(stmt, 4, std::get<double>(row[3].second));
          const auto& note = std::get<std::string>(row[4].second);
          sqlite3_bind_text(stmt, 5, note.data(), static_cast<int>(note.size()), SQLITE_STATIC);
          sqlite3_bind_int64(stmt, 6, std::get<std::int64_t>(row[5].second));
          sqlite3_step(stmt);
          sqlite3_reset(stmt);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      });
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void BM_sqlite_velmora(benchmark::State& state) {
  velmora::Database db(sqlite_url());
  timed(
      state, "sqlite_velmora", [&] { (void)db.execute("DELETE FROM " + kTable); },
      [&] { db.transaction([&] { db.upsert_many(kTable, rows(), {"id"}); }); });
}

// ---- PostgreSQL ----

void BM_pg_raw(benchmark::State& state) {
  const std::string host = service_env("PG_HOST"), port = service_env("PG_PORT"),
                    dbname = service_env("PG_DB"), user = service_env("PG_USER"),
                    password = service_env("PG_PASSWORD");
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {host.c_str(), port.c_str(),     dbname.c_str(),
                          user.c_str(), password.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  const std::string sql = "INSERT INTO " + kTable +
                          " (id, name, qty, price, note, grp) VALUES ($1, $2, $3, $4, $5, $6) ON "
                          "CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, qty = EXCLUDED.qty, "
                          "price = EXCLUDED.price, note = EXCLUDED.note, grp = EXCLUDED.grp";
  PQclear(PQprepare(conn, "upsert", sql.c_str(), 6, nullptr));
  timed(
      state, "pg_raw", [&] { PQclear(PQexec(conn, ("DELETE FROM " + kTable).c_str())); },
      [&] {
        PQclear(PQexec(conn, "BEGIN"));
        std::string texts[6];
        const char* params[6];
        for (const auto& row : rows()) {
          texts[0] = std::to_string(std::get<std::int64_t>(row[0].second));
          texts[2] = std::to_string(std::get<std::int64_t>(row[2].second));
          texts[3] = velmora::format_float(std::get<double>(row[3].second));
          texts[5] = std::to_string(std::get<std::int64_t>(row[5].second));
          params[0] = texts[0].c_str();
          params[1] = std::get<std::string>(row[1].second).c_str();
          params[2] = texts[2].c_str();
          params[3] = texts[3].c_str();
          params[4] = std::get<std::string>(row[4].second).c_str();
          params[5] = texts[5].c_str();
          PQclear(PQexecPrepared(conn, "upsert", 6, params, nullptr, nullptr, 0));
        }
        PQclear(PQexec(conn, "COMMIT"));
      });
  PQfinish(conn);
}

void BM_pg_velmora(benchmark::State& state) {
  velmora::Database db(pg_url());
  timed(
      state, "pg_velmora", [&] { (void)db.execute("DELETE FROM " + kTable); },
      [&] { db.transaction([&] { db.upsert_many(kTable, rows(), {"id"}); }); });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)rows();
  velmora::Database sqlite(sqlite_url());
  (void)sqlite.execute("CREATE TABLE " + kTable + " " + kColumns);
  velmora::Database pg(pg_url());
  (void)pg.execute("DROP TABLE IF EXISTS " + kTable);
  (void)pg.execute("CREATE TABLE " + kTable +
                   " (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price DOUBLE PRECISION, "
                   "note TEXT, grp INTEGER)");
  for (auto* b : {benchmark::RegisterBenchmark("sqlite/raw_prepared_loop", BM_sqlite_raw),
                  benchmark::RegisterBenchmark("sqlite/velmora_upsert_many", BM_sqlite_velmora),
                  benchmark::RegisterBenchmark("pg/raw_prepared_loop", BM_pg_raw),
                  benchmark::RegisterBenchmark("pg/velmora_upsert_many", BM_pg_velmora)}) {
    b->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  (void)pg.execute("DROP TABLE IF EXISTS " + kTable);
  sqlite.close();
  std::filesystem::remove(kSqlitePath);
  for (const char* side : {"sqlite", "pg"}) {
    const std::string s(side);
    if (best.count(s + "_velmora") && best.count(s + "_raw")) {
      std::printf("%-6s upsert_many / raw prepared loop: ratio %.2f (goal <= 1.2)\n", side,
                  best[s + "_velmora"] / best[s + "_raw"]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
