// The export road's read side against the plain road and a raw DuckDB read.
//
// A result of factor-data shape (factor_no BIGINT, instrument_id text,
// trade_time DATETIME(6), value DOUBLE; 5 million rows by default, or
// $VELMORA_BENCH_ROWS) lies once in the test MariaDB and once as eight
// numbered Parquet files, written beforehand, in a directory the local sshd
// serves. Measured in the same run:
//   export  SFTPClient::read_df of the files in name order: download over the
//           local sshd, decode, stack (what query_with_cache does after the
//           warehouse has written the files);
//   plain   StarRocks::query of the same rows through MariaDB into a Table;
//   raw     DuckDB reading the same files from the local disk into its own
//           materialised result: the floor for decoding them;
//   sftp    OpenSSH's sftp client fetching the same files (its connection
//           set-up, measured apart, taken off): the floor for moving them.
// Printed: export / (sftp + raw), the road against its physical limit (goal
// <= 1.3), and plain / export (what the road gains over the plain road).
// The export and raw sides each run once untimed first: the raw side's DuckDB
// is open before its first timed read, and so is the library's for the export
// side, whose first read in a process would otherwise also start DuckDB.
#include <benchmark/benchmark.h>

#include <duckdb.h>
#include <pwd.h>
#include <unistd.h>
#include "bench/time_reporter.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/sftp_cli.hpp"
#include "tests/support/service_env.hpp"
#include "tests/support/warehouse_mariadb.hpp"
#include "velmora/dbo/sr.hpp"
#include "velmora/utils/sftp.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::testing::service_env;
using velmora::testing::service_port;

constexpr int kFiles = 8;

long long row_count() {
  const char* text = std::getenv("VELMORA_BENCH_ROWS");
  const long long n = text != nullptr ? std::atoll(text) : 0;
  return n > 0 ? n : 5'000'000;
}

std::string table_name() {
  return "bench_sr_export_" + std::to_string(row_count());
}

std::string export_dir() {
  return service_env("SFTP_HOME") + "/bench-sr-export-" + std::to_string(row_count());
}

class Duck {
 public:
  Duck() {
    if (duckdb_open(nullptr, &db_) != DuckDBSuccess ||
        duckdb_connect(db_, &conn_) != DuckDBSuccess) {
      throw std::runtime_error("cannot open DuckDB");
    }
  }
  ~Duck() {
    duckdb_disconnect(&conn_);
    duckdb_close(&db_);
  }
  // Runs a query and returns its row count (the result is fully materialised).
  long long run(const std::string& sql) {
    duckdb_result result;
    if (duckdb_query(conn_, sql.c_str(), &result) != DuckDBSuccess) {
      const std::string error = duckdb_result_error(&result);
      duckdb_destroy_result(&result);
      throw std::runtime_error("DuckDB: " + error);
    }
    const auto rows = static_cast<long long>(duckdb_row_count(&result));
    duckdb_destroy_result(&result);
    return rows;
  }

 private:
  duckdb_database db_ = nullptr;
  duckdb_connection conn_ = nullptr;
};

Duck& duck() {
  static Duck instance;
  return instance;
}

// The same rows in MariaDB (kept between runs) and as Parquet files.
void prepare() {
  const long long n = row_count();
  velmora::testing::MariaDb db;
  const std::string table = "`" + table_name() + "`";
  bool ready = false;
  try {
    ready = db.rows("SELECT COUNT(*) FROM " + table).at(0).at(0) == std::to_string(n);
  } catch (const std::exception&) {
  }
  if (!ready) {
    std::printf("loading %lld rows into MariaDB %s ...\n", n, table_name().c_str());
    db.execute("DROP TABLE IF EXISTS " + table);
    db.execute("CREATE TABLE " + table +
               " (factor_no BIGINT, instrument_id VARCHAR(16), trade_time DATETIME(6), value "
               "DOUBLE)");
    db.execute("INSERT INTO " + table +
               " SELECT seq MOD 40 + 1, CONCAT(LPAD((seq DIV 40) MOD 5000, 6, '0'), '.XSHG'), "
               "TIMESTAMP('2024-01-05 09:30:00') + INTERVAL (seq DIV 200000) MINUTE, seq * 0.001 "
               "FROM seq_0_to_" +
               std::to_string(n - 1));
  }

  const passwd* account = ::getpwnam(service_env("SFTP_USER").c_str());
  if (account == nullptr) throw std::runtime_error("no SFTP account");
  const fs::path home = service_env("SFTP_HOME");
  fs::create_directories(home);
  if (::chown(home.c_str(), account->pw_uid, account->pw_gid) != 0) {
    throw std::runtime_error("cannot hand the SFTP home to its account");
  }
  const fs::path dir = export_dir();
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (int k = 0; k < kFiles; ++k) {
    const long long begin = n * k / kFiles;
    const long long end = n * (k + 1) / kFiles;
    duck().run(
        "COPY (SELECT i % 40 + 1 AS factor_no, "
        "lpad(CAST((i // 40) % 5000 AS VARCHAR), 6, '0') || '.XSHG' AS instrument_id, "
        "TIMESTAMP '2024-01-05 09:30:00' + to_minutes(CAST(i // 200000 AS BIGINT)) AS "
        "trade_time, CAST(i AS DOUBLE) * 0.001 AS value FROM range(" +
        std::to_string(begin) + ", " + std::to_string(end) + ") t(i)) TO '" +
        (dir / ("data_bench_0_" + std::to_string(k) + ".parquet")).string() + "' (FORMAT parquet)");
  }
}

velmora::SftpSetting sftp_setting() {
  return {service_env("SFTP_HOST"), service_port("SFTP_PORT"), service_env("SFTP_USER"),
          service_env("SFTP_PASSWORD"), export_dir()};
}

void BM_export(benchmark::State& state) {
  velmora::SFTPClient::Options options;
  options.known_hosts = service_env("SFTP_KNOWN_HOSTS");
  velmora::SFTPClient client(sftp_setting(), velmora::SFTPClient::kDefaultMode, options);
  client.connect();
  (void)client.read_df(export_dir(), "*.parquet", velmora::FileOrder::natural);
  for (auto _ : state) {
    velmora::Table table = client.read_df(export_dir(), "*.parquet", velmora::FileOrder::natural);
    if (table.num_rows() != static_cast<std::size_t>(row_count())) state.SkipWithError("rows");
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * row_count());
}

void BM_plain(benchmark::State& state) {
  velmora::StarRocksSetting setting{service_env("MYSQL_HOST"), service_port("MYSQL_PORT"), 1,
                                    service_env("MYSQL_USER"), service_env("MYSQL_PASSWORD")};
  velmora::StarRocks client(setting);
  const std::string sql =
      "SELECT factor_no, instrument_id, trade_time, value FROM `" + table_name() + "`";
  for (auto _ : state) {
    velmora::Table table = client.query_table(sql);
    if (table.num_rows() != static_cast<std::size_t>(row_count())) state.SkipWithError("rows");
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * row_count());
}

void BM_raw(benchmark::State& state) {
  const std::string sql = "SELECT * FROM read_parquet('" + export_dir() + "/*.parquet')";
  (void)duck().run(sql);
  for (auto _ : state) {
    if (duck().run(sql) != row_count()) state.SkipWithError("rows");
  }
  state.SetItemsProcessed(state.iterations() * row_count());
}

void BM_sftp_connect_only(benchmark::State& state) {
  for (auto _ : state) velmora::bench::run_sftp_cli("bye\n");
}

void BM_sftp_get(benchmark::State& state) {
  const fs::path local =
      fs::temp_directory_path() / ("sr-export-bench-get-" + std::to_string(::getpid()));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(local);
    fs::create_directory(local);
    state.ResumeTiming();
    velmora::bench::run_sftp_cli("get " + export_dir() + "/*.parquet " + local.string() +
                                 "/\nbye\n");
  }
  fs::remove_all(local);
}

class RatioReporter : public velmora::bench::TimeReporter {
 public:
  void print_ratios() const {
    const auto time = [&](const char* prefix) {
      for (const auto& [name, t] : times()) {
        if (name.rfind(prefix, 0) == 0) return t;
      }
      return 0.0;
    };
    const double exported = time("export");
    const double plain = time("plain");
    const double raw = time("raw");
    const double transfer = time("sftp_get") - time("sftp_connect_only");
    std::printf("\n%lld rows, %d files\n", row_count(), kFiles);
    if (exported > 0 && raw > 0 && transfer > 0) {
      std::printf(
          "export road / (SFTP transfer %.0f ms + local DuckDB read %.0f ms): ratio %.2f (goal <= "
          "1.3)\n",
          transfer, raw, exported / (transfer + raw));
    }
    if (exported > 0 && plain > 0) {
      std::printf("plain road / export road: %.2f (what the export road gains)\n",
                  plain / exported);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  prepare();
  benchmark::RegisterBenchmark("export", BM_export)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("plain", BM_plain)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("raw", BM_raw)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("sftp_connect_only", BM_sftp_connect_only)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("sftp_get", BM_sftp_get)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
