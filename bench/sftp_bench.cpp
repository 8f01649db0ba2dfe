// SFTPClient::read_df on a 100 MB export of several Parquet files against the
// physical limit: the same bytes fetched by OpenSSH's sftp command-line client
// (its connection set-up, measured apart, taken off) from the local sshd of
// scripts/services. "download" is our transfer alone, without the Parquet
// reading, into memory files used in turn as read_df uses them. The goal for
// read_df is a ratio of at most 1.2.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/sftp_cli.hpp"
#include "tests/support/service_env.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/core/table.hpp"
#include "velmora/utils/sftp.hpp"
#include "velmora/utils/sftp_download.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::testing::service_env;
using velmora::testing::service_port;

constexpr int kFiles = 8;
// A multiple of the 5000 instruments, so a file holds 40 whole time steps. BM_read_df checks the
// total of 8 * 200,000 = 1,600,000 rows.
constexpr std::size_t kRowsPerFile = 200'000;  // 8 files of about 12.5 MB
constexpr int kFactors = 8;

// What the benchmarks share: names and sizes run in parallel, entry i of both describing one file,
// and bytes is the sum of sizes.
struct Export {
  fs::path dir;  // the same path locally and on the server
  std::vector<std::string> names;
  std::vector<std::uint64_t> sizes;
  std::uint64_t bytes = 0;
};

// A factor export as the warehouse writes it: an instrument, a time and
// floating-point factor values, which compress little.
velmora::Table export_part(int part) {
  using velmora::Column;
  using velmora::DataType;
  std::vector<std::string> instruments;
  std::vector<std::int64_t> times;
  instruments.reserve(kRowsPerFile);
  times.reserve(kRowsPerFile);
  // The part + 1 keeps the state of part 0 from being zero; the xorshift below would then return
  // zero for ever. Each part gets its own seed, so the files differ in their factor values while
  // their instruments and times repeat.
  std::uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(part + 1);
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Instruments run fastest: row 12,345 gets id 002345.XSHE and the third time step (12,345 / 5000
  // = 2, so 2 * 60,000,000 above the start).
  for (std::size_t row = 0; row < kRowsPerFile; ++row) {
    char id[16];
    std::snprintf(id, sizeof(id), "%06zu.XSHE", row % 5000);
    instruments.emplace_back(id);
    times.push_back(1'700'000'000'000'000 + static_cast<std::int64_t>(row / 5000) * 60'000'000);
  }
  std::vector<Column> columns;
  columns.push_back(Column::from_texts("instrument_id", instruments));
  columns.push_back(Column::from_values("trade_time", DataType::Int64, std::move(times)));
  for (int f = 0; f < kFactors; ++f) {
    std::vector<double> values(kRowsPerFile);
    // Dropping 11 bits leaves 53, as many as a double holds exactly; scaled by 2^-53 they lie in
    // [0, 1), and the shift moves them to [-0.5, 0.5). A draw of 2^63 becomes 2^52, then 0.5, then
    // 0. The state carries on from column to column, so no two factors repeat the same sequence.
    for (double& v : values) v = static_cast<double>(next() >> 11) * 0x1p-53 - 0.5;
    columns.push_back(
        Column::from_values("factor_" + std::to_string(f), DataType::Float64, std::move(values)));
  }
  return velmora::Table(std::move(columns));
}

// Set once the_export has begun its work, so that main can tell whether there is a directory to
// remove without creating one by asking.
bool export_made = false;

// Builds the files on the first call and hands out the same export afterwards. Each benchmark
// calls it ahead of its timing loop, which keeps the writing of the files out of the measured
// times.
const Export& the_export() {
  static const Export made = [] {
    export_made = true;
    Export e;
    // The server's user has to exist as a local account too, because the directories and files are
    // given to its uid and gid.
    const passwd* account = ::getpwnam(service_env("SFTP_USER").c_str());
    if (account == nullptr) throw std::runtime_error("no SFTP account");
    const fs::path home = service_env("SFTP_HOME");
    fs::create_directories(home);
    ::chown(home.c_str(), account->pw_uid, account->pw_gid);
    e.dir = home / ("bench-sftp-" + std::to_string(::getpid()));
    fs::remove_all(e.dir);
    fs::create_directory(e.dir);
    ::chown(e.dir.c_str(), account->pw_uid, account->pw_gid);
    for (int part = 0; part < kFiles; ++part) {
      const std::string name = "data_0_" + std::to_string(part) + "_0.parquet";
      const fs::path path = e.dir / name;
      velmora::frame::write_parquet(export_part(part), path.string());
      ::chown(path.c_str(), account->pw_uid, account->pw_gid);
      e.names.push_back(name);
      // Taken once the file is complete: BM_download passes this size to the transfer, and
      // BM_cli_get compares its copies with it.
      e.sizes.push_back(fs::file_size(path));
      e.bytes += e.sizes.back();
    }
    std::printf("export: %d files, %.1f MB in %s\n", kFiles, static_cast<double>(e.bytes) / 1e6,
                e.dir.c_str());
    return e;
  }();
  return made;
}

velmora::SftpSetting setting() {
  return velmora::SftpSetting{service_env("SFTP_HOST"), service_port("SFTP_PORT"),
                              service_env("SFTP_USER"), service_env("SFTP_PASSWORD"),
                              service_env("SFTP_HOME")};
}

// Logs in and leaves again; print_ratios takes this time off that of cli_get, so both have to go
// through the same run_sftp_cli.
void BM_cli_connect_only(benchmark::State& state) {
  (void)the_export();
  for (auto _ : state) velmora::bench::run_sftp_cli("bye\n");
}

void BM_cli_get(benchmark::State& state) {
  const Export& e = the_export();
  const fs::path local =
      fs::temp_directory_path() / ("sftp-bench-get-" + std::to_string(::getpid()));
  for (auto _ : state) {
    // Every iteration copies into a new, empty directory, and clearing away the last copy is not
    // timed.
    state.PauseTiming();
    fs::remove_all(local);
    fs::create_directory(local);
    state.ResumeTiming();
    velmora::bench::run_sftp_cli("get " + e.dir.string() + "/*.parquet " + local.string() +
                                 "/\nbye\n");
  }
  // Checks what the last iteration left, as the earlier copies have been removed by then.
  for (std::size_t i = 0; i < e.names.size(); ++i) {
    if (fs::file_size(local / e.names[i]) != e.sizes[i]) state.SkipWithError("incomplete copy");
  }
  fs::remove_all(local);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.bytes));
}

// Our transfer alone, on a plain libssh channel.
void BM_download(benchmark::State& state) {
  const Export& e = the_export();
  ssh_session session = ssh_new();
  const std::string host = service_env("SFTP_HOST");
  const std::string user = service_env("SFTP_USER");
  const std::string known = service_env("SFTP_KNOWN_HOSTS");
  const int port = service_port("SFTP_PORT");
  const bool no_config = false;
  // Options take effect at ssh_connect, so all are set before it. With configuration processing
  // off, the ssh config files of the machine cannot change the measurement.
  ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(session, SSH_OPTIONS_PORT, &port);
  ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no_config);
  ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
  const int no_delay = 1;  // as SFTPClient sets it
  ssh_options_set(session, SSH_OPTIONS_NODELAY, &no_delay);
  // The order matters: the host key is checked against the known hosts file first, and a mismatch
  // stops the chain before the password is sent.
  if (ssh_connect(session) != SSH_OK ||
      ssh_session_is_known_server(session) != SSH_KNOWN_HOSTS_OK ||
      ssh_userauth_password(session, nullptr, service_env("SFTP_PASSWORD").c_str()) !=
          SSH_AUTH_SUCCESS) {
    state.SkipWithError("cannot log in");
    ssh_free(session);
    return;
  }
  sftp_session sftp = sftp_new(session);
  sftp_init(sftp);
  // Two buffers taking turns, as read_df uses them.
  velmora::frame::ParquetBuffer buffers[2];
  for (auto _ : state) {
    for (std::size_t i = 0; i < e.names.size(); ++i) {
      auto& buffer = buffers[i % 2];
      // The slot's old buffer is moved in and the returned one takes its place, so from the third
      // file on the transfer is given a buffer that an earlier file has been through.
      buffer = velmora::sftp::download(sftp, (e.dir / e.names[i]).string(), e.sizes[i], {},
                                       std::move(buffer));
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  // The SFTP session runs over the SSH session and has to be freed before it.
  sftp_free(sftp);
  ssh_disconnect(session);
  ssh_free(session);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.bytes));
}

void BM_read_df(benchmark::State& state) {
  const Export& e = the_export();
  velmora::SFTPClient::set_default_known_hosts(service_env("SFTP_KNOWN_HOSTS"));
  velmora::SFTPClient client(setting());
  // Connecting outside the loop leaves the login out of the time, matching the client's transfer
  // with its set-up taken off.
  client.connect();
  std::size_t rows = 0;
  for (auto _ : state) {
    const velmora::Table table = client.read_df(e.dir.string(), "*.parquet");
    rows = table.num_rows();
  }
  if (rows != kFiles * kRowsPerFile) state.SkipWithError("wrong row count");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.bytes));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Aggregates are left out; with repetitions the last one replaces those before it. The time
      // is per iteration in the benchmark's unit, milliseconds for all four, so they can be
      // subtracted and divided directly.
      if (run.run_type == Run::RT_Iteration)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    const auto time = [&](const char* prefix) {
      // Looked up by prefix because the library appends the settings to the name, as in
      // sftp/cli_get/iterations:5/real_time.
      for (const auto& [name, t] : times_) {
        if (name.starts_with(prefix)) return t;
      }
      // A benchmark left out by a filter yields NaN, which carries through the subtraction and the
      // division.
      return std::nan("");
    };
    const double transfer = time("sftp/cli_get") - time("sftp/cli_connect_only");
    std::printf("\nsftp client transfer without its connection set-up: %.1f ms\n", transfer);
    for (const char* name : {"sftp/download", "sftp/read_df"}) {
      const double ratio = time(name) / transfer;
      // With 300 ms for cli_get and 100 ms for the connection, the transfer is 200 ms: read_df at
      // 230 ms gives 1.150, at 250 ms 1.250 and the mark. The negated test also marks a NaN ratio.
      std::printf("  %-16s / that transfer: ratio %6.3f (goal <= 1.2)%s\n", name, ratio,
                  !(ratio <= 1.2) ? "  (above goal)" : "");
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // A fixed iteration count spares the library its trial runs to find one, so each function, with
  // its set-up, is entered once per repetition.
  benchmark::RegisterBenchmark("sftp/cli_connect_only", BM_cli_connect_only)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("sftp/cli_get", BM_cli_get)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("sftp/download", BM_download)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("sftp/read_df", BM_read_df)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  if (export_made) {
    // Taking the error code keeps a failed removal from throwing once the results are printed.
    std::error_code ignored;
    fs::remove_all(the_export().dir, ignored);
  }
  benchmark::Shutdown();
  return 0;
}
