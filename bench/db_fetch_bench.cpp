// Fetching a large result into a Table, against the client library alone.
//
// 1 million rows x 10 columns (integers, doubles, texts, date-times) are read
// from PostgreSQL and from MariaDB twice in the same run: by Database::query
// into a Table, and by a raw driver loop that only touches each field (libpq
// in single-row mode, Connector/C with mysql_use_result). The ratio of the two
// times shows what decoding into column buffers costs on top of the transfer
// (goal <= 1.2); the peak resident memory of each, against the bytes of field
// text received, shows what fetching costs in memory; the bytes the Table
// itself holds (spare capacity included) against the field bytes, what it
// keeps (goal <= 1.3x).
//
// Run with the servers of scripts/services: build-*/bench/db_fetch_bench.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <type_traits>
#include <variant>

#include "tests/support/service_env.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database.hpp"

namespace {

using velmora::testing::service_env;

constexpr int kRows = 1'000'000;
// The process id in the name keeps two runs on the same server from dropping or filling each
// other's table.
const std::string kTable = "velmora_fetch_bench_" + std::to_string(::getpid());

// User and password are percent-encoded because a character such as '@', ':' or '/' in them would
// be read as a separator of the URL. The prefix carries its own underscore, so "PG_" gives
// PG_USER, PG_HOST and so on.
std::string url(const std::string& scheme, const std::string& prefix) {
  return scheme + "://" + velmora::percent_encode(service_env(prefix + "USER")) + ":" +
         velmora::percent_encode(service_env(prefix + "PASSWORD")) + "@" +
         service_env(prefix + "HOST") + ":" + service_env(prefix + "PORT") + "/" +
         service_env(prefix + "DB");
}

// Peak resident memory since the last reset, in bytes (Linux /proc).
void reset_peak() {
  // Writing 5 to clear_refs sets the kernel's high-water mark (VmHWM) back to the current resident
  // size. If the file can't be opened the mark stays, and a later reading may show a peak reached
  // earlier in the process.
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}
// The key must include its colon. Returns the number of kilobytes on that line, or 0 when no line
// starts with the key.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // For "VmRSS:", six characters long, the text is cut at position 7, behind the colon and one
    // blank; stol skips further blanks and stops before "kB".
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key) + 1));
  }
  return 0;
}

struct Measure {
  // The start value is larger than any real time, so the first iteration's min replaces it.
  double seconds = 1e300;  // best of the iterations
  double peak_mb = 0;
  double raw_mb = 0;
  double table_mb = 0;  // what the Table holds
};

// Bytes a Table holds: values, text bytes and offsets, validity masks.
std::size_t table_bytes(const velmora::Table& t) {
  // Capacity is counted rather than size, since spare room from growing a buffer is memory the
  // Table keeps too. Column names and the column objects themselves are left out.
  std::size_t bytes = 0;
  for (const auto& c : t.columns()) {
    bytes += c.validity().capacity();
    // Text columns report their own total. The others hold plain values, so a capacity of
    // 1,000,000 doubles counts as 8,000,000 bytes.
    std::visit(
        [&](const auto& values) {
          using V = std::decay_t<decltype(values)>;
          if constexpr (std::is_same_v<V, velmora::TextStorage>) {
            bytes += values.memory_bytes();
          } else {
            bytes += values.capacity() * sizeof(typename V::value_type);
          }
        },
        c.storage());
  }
  return bytes;
}
// Shared by the benchmarks and main: measure fills an entry, the Table cases read the raw case's
// raw_mb, and main forms the ratios. References to entries stay valid while others are added, as
// std::map doesn't move its nodes.
std::map<std::string, Measure> results;

// The callable fetches the whole result and returns the bytes of field text. What it creates
// locally is destroyed before it returns, so freeing a Table falls within the measured time.
template <class F>
void measure(benchmark::State& state, const std::string& name, F&& fetch) {
  for (auto _ : state) {
    // The mark is reset before the baseline is read, so the peak can be taken as growth over what
    // the process already held.
    reset_peak();
    const long before = status_kb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const std::size_t raw_bytes = fetch();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // From a baseline of 50,000 kB, a high-water mark of 152,400 kB gives (152,400 - 50,000) /
    // 1024 = 100 MB.
    const double peak = static_cast<double>(status_kb("VmHWM:") - before) / 1024.0;
    Measure& m = results[name];
    m.seconds = std::min(m.seconds, s);
    m.peak_mb = std::max(m.peak_mb, peak);
    m.raw_mb = static_cast<double>(raw_bytes) / (1024.0 * 1024.0);
    // The benchmarks are registered with UseManualTime, which makes the library report the time
    // set here and leave out the reading of /proc.
    state.SetIterationTime(s);
  }
  state.counters["peak_MB"] = results[name].peak_mb;
  state.counters["raw_MB"] = results[name].raw_mb;
}

const char* kSelect = "SELECT i, i2, f1, f2, s1, s2, t1, t2, i3, i4 FROM ";

void setup() {
  // Both servers get the same values, so their field bytes are comparable. Row 1 holds 1, 1000,
  // 0.5, 1.25, 'str1', 'name_1', one second past midnight, 09:30:00.124456, 1 and 3. The casts to
  // bigint and float8 fix the column types, which CREATE TABLE AS takes from the expressions.
  velmora::Database pg(url("postgresql", "PG_"));
  (void)pg.execute("DROP TABLE IF EXISTS " + kTable);
  (void)pg.execute("CREATE TABLE " + kTable +
                   " AS SELECT i, i::bigint * 1000 AS i2, i * 0.5::float8 AS f1, i * 1.25::float8 "
                   "AS f2, 'str' || i AS s1, 'name_' || (i % 100) AS s2, TIMESTAMP '2024-01-01' "
                   "+ i * INTERVAL '1 second' AS t1, TIMESTAMP '2024-01-01 09:30:00.123456' + i * "
                   "INTERVAL '1 millisecond' AS t2, i % 7 AS i3, i::bigint * 3 AS i4 FROM "
                   "generate_series(1, " +
                   std::to_string(kRows) + ") AS i");
  // The types are declared here and the rows come from seq_1_to_1000000, a virtual table of
  // MariaDB's Sequence engine, so that engine must be available.
  velmora::Database my(url("mysql", "MYSQL_"));
  (void)my.execute("DROP TABLE IF EXISTS " + kTable);
  (void)my.execute("CREATE TABLE " + kTable +
                   " (i INT, i2 BIGINT, f1 DOUBLE, f2 DOUBLE, s1 VARCHAR(32), s2 VARCHAR(32), "
                   "t1 DATETIME, t2 DATETIME(6), i3 INT, i4 BIGINT)");
  (void)my.execute(
      "INSERT INTO " + kTable +
      " SELECT seq, seq * 1000, seq * 0.5, seq * 1.25, CONCAT('str', seq), "
      "CONCAT('name_', seq % 100), TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND, "
      "TIMESTAMP '2024-01-01 09:30:00.123456' + INTERVAL seq * 1000 MICROSECOND, "
      "seq % 7, seq * 3 FROM seq_1_to_" +
      std::to_string(kRows));
}

void teardown() {
  velmora::Database(url("postgresql", "PG_")).execute("DROP TABLE IF EXISTS " + kTable);
  velmora::Database(url("mysql", "MYSQL_")).execute("DROP TABLE IF EXISTS " + kTable);
}

void BM_pg_raw_libpq(benchmark::State& state) {
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  // Named strings keep the pointers in the values array alive until the connect call; keys and
  // values are matched by position and both end with a null pointer.
  const std::string host = service_env("PG_HOST"), port = service_env("PG_PORT"),
                    db = service_env("PG_DB"), user = service_env("PG_USER"),
                    password = service_env("PG_PASSWORD");
  const char* values[] = {host.c_str(), port.c_str(),     db.c_str(),
                          user.c_str(), password.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  const std::string sql = kSelect + kTable;
  measure(state, "pg_raw", [&] {
    PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    // Single-row mode has to be chosen right after sending and before the first PQgetResult;
    // otherwise libpq collects the whole result in memory first.
    PQsetSingleRowMode(conn);
    std::size_t bytes = 0;
    // Rows arrive as one PGresult each, followed by one with no rows, for which the loops do
    // nothing. Reading on to the null pointer is what frees the connection for the next
    // iteration's query.
    while (PGresult* r = PQgetResult(conn)) {
      const int n = PQntuples(r), m = PQnfields(r);
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
          bytes += static_cast<std::size_t>(PQgetlength(r, i, j));
          benchmark::DoNotOptimize(PQgetvalue(r, i, j)[0]);
        }
      }
      PQclear(r);
    }
    return bytes;
  });
  PQfinish(conn);
}

void BM_pg_velmora_table(benchmark::State& state) {
  velmora::Database db(url("postgresql", "PG_"));
  const std::string sql = kSelect + kTable;
  // The Table case can't see the driver's byte count, so it takes the one recorded by pg_raw,
  // which therefore has to run first.
  const std::size_t raw = results["pg_raw"].raw_mb * 1024 * 1024;
  measure(state, "pg_table", [&] {
    const velmora::Table t = db.query_table(sql);
    if (t.num_rows() != kRows) state.SkipWithError("wrong row count");
    results["pg_table"].table_mb = static_cast<double>(table_bytes(t)) / (1024.0 * 1024.0);
    return raw;
  });
}

void BM_mysql_raw_use_result(benchmark::State& state) {
  MYSQL* conn = mysql_init(nullptr);
  mysql_real_connect(conn, service_env("MYSQL_HOST").c_str(), service_env("MYSQL_USER").c_str(),
                     service_env("MYSQL_PASSWORD").c_str(), service_env("MYSQL_DB").c_str(),
                     static_cast<unsigned>(velmora::testing::service_port("MYSQL_PORT")), nullptr,
                     0);
  const std::string sql = kSelect + kTable;
  measure(state, "mysql_raw", [&] {
    mysql_real_query(conn, sql.data(), sql.size());
    MYSQL_RES* res = mysql_use_result(conn);
    const unsigned m = mysql_num_fields(res);
    std::size_t bytes = 0;
    // The row and its lengths belong to the current fetch and must be used before the next one.
    // Reading until null also drains the connection, which accepts no new query before that.
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      const unsigned long* lengths = mysql_fetch_lengths(res);
      for (unsigned j = 0; j < m; ++j) {
        bytes += lengths[j];
        // Connector/C gives an SQL NULL as a null pointer, while PQgetvalue gives an empty string
        // that can be read without a test.
        if (row[j] != nullptr) benchmark::DoNotOptimize(row[j][0]);
      }
    }
    mysql_free_result(res);
    return bytes;
  });
  mysql_close(conn);
}

void BM_mysql_velmora_table(benchmark::State& state) {
  velmora::Database db(url("mysql", "MYSQL_"));
  const std::string sql = kSelect + kTable;
  const std::size_t raw = results["mysql_raw"].raw_mb * 1024 * 1024;
  measure(state, "mysql_table", [&] {
    const velmora::Table t = db.query_table(sql);
    if (t.num_rows() != kRows) state.SkipWithError("wrong row count");
    results["mysql_table"].table_mb = static_cast<double>(table_bytes(t)) / (1024.0 * 1024.0);
    return raw;
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setup();
  // Benchmarks run in the order of registration by default, which puts each raw loop ahead of the
  // Table case that needs its byte count.
  for (auto* b :
       {benchmark::RegisterBenchmark("pg/raw_libpq_single_row", BM_pg_raw_libpq),
        benchmark::RegisterBenchmark("pg/velmora_query_table", BM_pg_velmora_table),
        benchmark::RegisterBenchmark("mysql/raw_use_result", BM_mysql_raw_use_result),
        benchmark::RegisterBenchmark("mysql/velmora_query_table", BM_mysql_velmora_table)}) {
    b->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  teardown();
  for (const char* side : {"pg", "mysql"}) {
    const Measure& raw = results[std::string(side) + "_raw"];
    const Measure& table = results[std::string(side) + "_table"];
    std::printf("%-5s time Table / raw loop: ratio %.2f (goal <= 1.2)\n", side,
                table.seconds / raw.seconds);
    std::printf(
        "%-5s memory Table / field bytes: ratio %.2f (goal <= 1.3); the Table holds %.0f MB of "
        "the %.0f MB of field text received; fetch peak %.0f MB (raw loop peak %.0f MB)\n",
        side, table.table_mb / raw.raw_mb, table.table_mb, raw.raw_mb, table.peak_mb, raw.peak_mb);
  }
  benchmark::Shutdown();
  return 0;
}
