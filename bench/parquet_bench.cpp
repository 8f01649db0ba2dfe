// frame::read_parquet of a 10-million-row, 4-column file into a Table against
// the physical limit: DuckDB's own read_parquet into its own materialised
// result, through the C API, in the same run; and frame::write_parquet of the
// same rows against DuckDB's own COPY. The goal is a ratio of at most 1.3.
//
// Two views:
// - "first read": each side once in a fresh process (forked before any
//   DuckDB thread exists), with the process's peak memory growth over the read
//   (VmHWM after resetting it, so each side is measured apart);
// - the Google Benchmark runs: repeated reads in this process, freeing each
//   result outside the clock. Here DuckDB's allocator hands its pages straight
//   back to the next read (and its file cache keeps the file's bytes), while
//   every Table gets fresh pages from the system, so this ratio is the larger.
//
// What separates the two sides: a Table's columns are fresh memory, sized
// (and their pages faulted in) before the copy, which runs on DuckDB's
// workers as they decode; a text column's bytes arrive in chunks and are put
// in row order once all are in (one more copy of the text bytes).
//
// Writing: frame::write_parquet of that Table against DuckDB's COPY of its own
// table of the same rows, each writing a new file; replacing an existing file
// is shown beside it (see the writing benchmarks for why it has no goal).
//
// The floor of a fresh Table, two ways: the same bytes as its column buffers
// mapped fresh and touched once on a few threads; and what its public storage
// asks, each std::vector made at its size (a vector value-initialises its
// elements, on the one thread that makes it) with the text bytes touched once.
// Huge pages are asked for in both. DuckDB's repeated reads pay neither; a
// Table the caller owns does, so the repeated reads are also shown against
// DuckDB plus each floor.
//
// The file (instrument id text, a datetime in Asia/Shanghai, two float64) is
// written once to /tmp and reused while its footer matches.
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/raw_duckdb.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/core/huge_pages.hpp"
#include "velmora/core/table.hpp"

namespace {

using velmora::Column;
using velmora::ColumnType;
using velmora::DataType;
using velmora::Table;
namespace frame = velmora::frame;

constexpr std::size_t kRows = 10'000'000;
const std::string kPath = "/tmp/velmora-parquet-bench-10m.parquet";
const std::string kZone = "Asia/Shanghai";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Table make_table() {
  std::vector<std::string> ids;
  std::vector<std::int64_t> times;
  std::vector<double> open, close;
  ids.reserve(kRows);
  times.reserve(kRows);
  open.reserve(kRows);
  close.reserve(kRows);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  const std::int64_t start = velmora::DateTime::from_parts(2024, 1, 2, 9, 30).wall_micros();
  for (std::size_t i = 0; i < kRows; ++i) {
    char id[16];
    std::snprintf(id, sizeof(id), "%06zu.%s", i % 5000, i % 2 == 0 ? "XSHG" : "XSHE");
    ids.emplace_back(id);
    times.push_back(start + static_cast<std::int64_t>(i / 5000) * 3'000'000);
    open.push_back(10.0 + next());
    close.push_back(10.0 + next());
  }
  std::vector<Column> columns;
  columns.push_back(Column::from_texts("instrument_id", ids));
  columns.push_back(
      Column::from_values("trade_time", ColumnType(DataType::DateTime, kZone), std::move(times)));
  columns.push_back(Column::from_values("open", DataType::Float64, std::move(open)));
  columns.push_back(Column::from_values("close", DataType::Float64, std::move(close)));
  return Table(std::move(columns));
}

bool file_is_current() {
  try {
    const auto schema = frame::read_parquet_schema(kPath);
    const Table rows =
        frame::sql("SELECT CAST(sum(num_rows) AS BIGINT) AS n FROM parquet_file_metadata(" +
                   frame::quote_literal(kPath) + ")");
    return schema.size() == 4 && schema[1].second == ColumnType(DataType::DateTime, kZone) &&
           rows.column("n").values<std::int64_t>()[0] == static_cast<std::int64_t>(kRows);
  } catch (const std::exception&) {
    return false;
  }
}

// ---- one read in a fresh process ----

std::int64_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
  }
  return -1;
}

struct FirstRead {
  double seconds = 0;
  double peak_mb = 0;  // growth of the peak resident set over the read
  std::size_t rows = 0;
};

FirstRead measure(const std::function<void()>& prepare, const std::function<std::size_t()>& read) {
  prepare();
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets VmHWM to the current resident set
  }
  const std::int64_t base = status_kb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  FirstRead r;
  r.rows = read();
  r.seconds = seconds_since(start);
  r.peak_mb = static_cast<double>(status_kb("VmHWM:") - base) / 1024.0;
  return r;
}

FirstRead raw_first_read() {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  duckdb_result result;
  FirstRead r = measure(
      [&] {
        duckdb_open(nullptr, &db);
        duckdb_connect(db, &con);
      },
      [&] {
        const std::string q = "SELECT * FROM read_parquet('" + kPath + "')";
        if (duckdb_query(con, q.c_str(), &result) != DuckDBSuccess) std::abort();
        return static_cast<std::size_t>(duckdb_row_count(&result));
      });
  duckdb_destroy_result(&result);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return r;
}

FirstRead velmora_first_read() {
  Table table;
  return measure([] { (void)frame::sql("SELECT 1"); },
                 [&] {
                   table = frame::read_parquet(kPath);
                   return table.num_rows();
                 });
}

// Runs `f` in a child process and returns what it measured.
FirstRead in_child(FirstRead (*f)()) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const FirstRead r = f();
    if (write(fds[1], &r, sizeof(r)) != static_cast<ssize_t>(sizeof(r))) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  FirstRead r;
  if (read(fds[0], &r, sizeof(r)) != static_cast<ssize_t>(sizeof(r))) std::abort();
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return r;
}

FirstRead best_of(FirstRead (*f)(), int runs) {
  FirstRead best = in_child(f);
  for (int i = 1; i < runs; ++i) {
    const FirstRead r = in_child(f);
    if (r.seconds < best.seconds) best = r;
  }
  return best;
}

// ---- repeated reads ----

velmora::bench::RawDuckDb& raw() {
  static velmora::bench::RawDuckDb instance;
  return instance;
}

// Freeing a result is not part of reading it: both sides free outside the clock.
void raw_reads(benchmark::State& state, const std::string& select) {
  for (auto _ : state) {
    duckdb_result result = raw().read(select, kPath);
    benchmark::DoNotOptimize(duckdb_row_count(&result));
    state.PauseTiming();
    duckdb_destroy_result(&result);
    state.ResumeTiming();
  }
}

void our_reads(benchmark::State& state, std::span<const std::string> columns) {
  for (auto _ : state) {
    auto table = std::make_unique<Table>(frame::read_parquet(kPath, columns));
    benchmark::DoNotOptimize(table->num_rows());
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
}

void BM_duckdb_read_parquet(benchmark::State& state) {
  raw_reads(state, "*");
}
void BM_velmora_read_parquet(benchmark::State& state) {
  our_reads(state, {});
}
void BM_duckdb_read_parquet_two_columns(benchmark::State& state) {
  raw_reads(state, "trade_time, close");
}
void BM_velmora_read_parquet_two_columns(benchmark::State& state) {
  const std::string columns[] = {"trade_time", "close"};
  our_reads(state, columns);
}

const Table& whole_table() {
  static const Table table = frame::read_parquet(kPath);
  return table;
}

// A column's buffers: `vectors`, the bytes of its std::vector buffers (values,
// or a text column's offsets; the validity), which must be value-initialised
// when made; `bytes`, a text column's bytes, which are ours and written once.
struct Buffers {
  std::vector<std::size_t> vectors;
  std::vector<std::size_t> bytes;
};

void add_buffers(const Column& column, Buffers& out) {
  if (column.dtype() == DataType::String) {
    const velmora::TextView cells = column.texts();
    out.bytes.push_back(cells.offsets()[cells.size()]);
    out.vectors.push_back((cells.size() + 1) * sizeof(std::uint64_t));
  } else {
    std::visit(
        [&](const auto& values) {
          if constexpr (requires {
                          values.data();
                          values.size();
                        }) {
            out.vectors.push_back(values.size() * sizeof(*values.data()));
          }
        },
        column.storage());
  }
  if (!column.validity().empty()) out.vectors.push_back(column.validity().size());
}

Buffers buffers_of(std::span<const char* const> names) {
  Buffers out;
  if (names.empty()) {
    for (const Column& column : whole_table().columns()) add_buffers(column, out);
  } else {
    for (const char* name : names) add_buffers(whole_table().column(name), out);
  }
  return out;
}

constexpr const char* kTwoColumns[] = {"trade_time", "close"};

// Fresh mappings of these sizes, huge pages asked for; unmapped with it.
struct FreshMaps {
  explicit FreshMaps(const std::vector<std::size_t>& sizes_) : sizes(sizes_) {
    for (const std::size_t size : sizes) {
      void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) std::abort();
      (void)::madvise(p, size, MADV_HUGEPAGE);
      maps.push_back(static_cast<char*>(p));
    }
  }
  ~FreshMaps() {
    for (std::size_t m = 0; m < maps.size(); ++m) ::munmap(maps[m], sizes[m]);
  }
  FreshMaps(const FreshMaps&) = delete;
  FreshMaps& operator=(const FreshMaps&) = delete;
  std::vector<std::size_t> sizes;
  std::vector<char*> maps;
};

// Adds the threads that touch a share of every mapping each.
void touch_in_shares(const FreshMaps& fresh, std::vector<std::jthread>& workers) {
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&fresh, t, threads] {
      for (std::size_t m = 0; m < fresh.maps.size(); ++m) {
        const std::size_t size = fresh.sizes[m];
        const std::size_t from = size * t / threads, to = size * (t + 1) / threads;
        std::memset(fresh.maps[m] + from, 0, to - from);
      }
    });
  }
}

// Every buffer mapped fresh and touched once by a share of the threads.
void touch_fresh(benchmark::State& state, const Buffers& buffers) {
  std::vector<std::size_t> sizes = buffers.vectors;
  sizes.insert(sizes.end(), buffers.bytes.begin(), buffers.bytes.end());
  for (auto _ : state) {
    std::optional<FreshMaps> fresh(std::in_place, sizes);
    {
      std::vector<std::jthread> workers;
      touch_in_shares(*fresh, workers);
    }
    benchmark::DoNotOptimize(fresh->maps.data());
    state.PauseTiming();
    fresh.reset();
    state.ResumeTiming();
  }
  std::size_t total = 0;
  for (const std::size_t size : sizes) total += size;
  state.counters["MB"] = static_cast<double>(total) / 1e6;
}

// What the public storage asks of a fresh Table: each std::vector buffer made
// at its size (value-initialised by one thread, as a vector is; all of them at
// once, huge pages asked for before the first touch, as a read does) and the
// text bytes touched once by a share of the threads.
void make_vectors(benchmark::State& state, const Buffers& buffers) {
  for (auto _ : state) {
    std::vector<std::vector<char>> vectors(buffers.vectors.size());
    std::optional<FreshMaps> fresh(std::in_place, buffers.bytes);
    {
      std::vector<std::jthread> workers;
      for (std::size_t v = 0; v < vectors.size(); ++v) {
        workers.emplace_back([&, v] {
          vectors[v].reserve(buffers.vectors[v]);
          velmora::frame::detail::advise_huge_pages(vectors[v].data(), vectors[v].capacity());
          vectors[v].resize(buffers.vectors[v]);
        });
      }
      touch_in_shares(*fresh, workers);
    }
    benchmark::DoNotOptimize(vectors.data());
    state.PauseTiming();
    vectors.clear();
    fresh.reset();
    state.ResumeTiming();
  }
}

void BM_fresh_pages_all_columns(benchmark::State& state) {
  touch_fresh(state, buffers_of({}));
}

void BM_fresh_pages_two_columns(benchmark::State& state) {
  touch_fresh(state, buffers_of(kTwoColumns));
}

void BM_table_vectors_all_columns(benchmark::State& state) {
  make_vectors(state, buffers_of({}));
}

void BM_table_vectors_two_columns(benchmark::State& state) {
  make_vectors(state, buffers_of(kTwoColumns));
}

// Writing: DuckDB's COPY from its own table of the same rows, against
// frame::write_parquet of the Table read from the same file. The goal compares
// writing a new file: each iteration's output is removed outside the clock.
//
// Replacing an existing file is shown apart, without a goal, because the two
// sides do different things there: frame::write_parquet writes a file beside
// the target and renames it over the target (readers see the old file or the
// new one, never a part), and on ext4 a rename over an existing file first
// starts the new file's write-back, so a crash cannot leave an empty file;
// DuckDB truncates the target and rewrites it in place, which is neither.
const std::string kWritePath = "/tmp/velmora-parquet-bench-write-" + std::to_string(::getpid());
const std::string kRawWritePath = kWritePath + "-raw.parquet";
const std::string kOurWritePath = kWritePath + ".parquet";

void raw_copy_to(const std::string& path) {
  static const bool loaded = [] {
    duckdb_result result;
    const std::string q = "CREATE TABLE t AS SELECT * FROM read_parquet('" + kPath + "')";
    if (duckdb_query(raw().con, q.c_str(), &result) != DuckDBSuccess) std::abort();
    duckdb_destroy_result(&result);
    return true;
  }();
  (void)loaded;
  const std::string q = "COPY t TO '" + path + "' (FORMAT parquet)";
  duckdb_result result;
  if (duckdb_query(raw().con, q.c_str(), &result) != DuckDBSuccess) std::abort();
  duckdb_destroy_result(&result);
}

// `write` once per iteration; `fresh`: with the previous output removed
// outside the clock, so each iteration writes a new file.
template <class Write>
void writes(benchmark::State& state, const std::string& path, bool fresh, Write write) {
  if (!fresh) write();  // the file every timed write replaces
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      std::remove(path.c_str());
      state.ResumeTiming();
    }
    write();
  }
  std::remove(path.c_str());
}

void BM_duckdb_write_parquet(benchmark::State& state) {
  writes(state, kRawWritePath, true, [] { raw_copy_to(kRawWritePath); });
}

void BM_velmora_write_parquet(benchmark::State& state) {
  const Table& table = whole_table();
  writes(state, kOurWritePath, true, [&] { frame::write_parquet(table, kOurWritePath); });
}

void BM_duckdb_replace_parquet(benchmark::State& state) {
  writes(state, kRawWritePath, false, [] { raw_copy_to(kRawWritePath); });
}

void BM_velmora_replace_parquet(benchmark::State& state) {
  const Table& table = whole_table();
  writes(state, kOurWritePath, false, [&] { frame::write_parquet(table, kOurWritePath); });
}

BENCHMARK(BM_duckdb_write_parquet)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_velmora_write_parquet)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_duckdb_replace_parquet)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_velmora_replace_parquet)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

BENCHMARK(BM_duckdb_read_parquet)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_velmora_read_parquet)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_fresh_pages_all_columns)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_fresh_pages_two_columns)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_table_vectors_all_columns)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_table_vectors_two_columns)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_duckdb_read_parquet_two_columns)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(BM_velmora_read_parquet_two_columns)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[run.run_name.function_name] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  [[nodiscard]] double seconds(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Forking is only safe before this process starts DuckDB's threads, so the
  // file is checked and written in a child too.
  const FirstRead written = in_child(+[]() -> FirstRead {
    FirstRead r;
    if (file_is_current()) return r;
    const Table table = make_table();
    const auto start = std::chrono::steady_clock::now();
    frame::write_parquet(table, kPath);
    r.seconds = seconds_since(start);
    r.rows = table.num_rows();
    return r;
  });
  if (written.rows > 0) {
    std::printf("wrote %s (%zu rows) in %.2f s\n", kPath.c_str(), written.rows, written.seconds);
  }

  const FirstRead raw_read = best_of(raw_first_read, 3);
  const FirstRead our_read = best_of(velmora_first_read, 3);
  if (raw_read.rows != kRows || our_read.rows != kRows) {
    std::fprintf(stderr, "row counts differ: raw %zu, velmora %zu\n", raw_read.rows, our_read.rows);
    return 1;
  }
  std::printf("first read in a fresh process (best of 3):\n");
  std::printf("  raw DuckDB read_parquet : %7.3f s, peak memory +%.0f MB\n", raw_read.seconds,
              raw_read.peak_mb);
  std::printf("  frame::read_parquet     : %7.3f s, peak memory +%.0f MB\n", our_read.seconds,
              our_read.peak_mb);
  std::printf("  first read: ratio %.2f (goal <= 1.3)\n\n", our_read.seconds / raw_read.seconds);
  std::fflush(stdout);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* ours, const char* theirs) {
    const double a = reporter.seconds(ours), b = reporter.seconds(theirs);
    return b > 0 ? a / b : 0.0;
  };
  std::printf("\nrepeated reads in one process:\n");
  std::printf("  repeated reads, all columns: ratio %.2f (goal <= 1.3)\n",
              ratio("BM_velmora_read_parquet", "BM_duckdb_read_parquet"));
  std::printf("  repeated reads, two columns: ratio %.2f (goal <= 1.3)\n",
              ratio("BM_velmora_read_parquet_two_columns", "BM_duckdb_read_parquet_two_columns"));
  // The same reads against DuckDB plus what a Table of its own needs: fresh
  // pages alone, and the vectors its public storage makes (value-initialised).
  const auto with_floors = [&](const char* ours, const char* theirs, const char* columns) {
    const double a = reporter.seconds(ours), b = reporter.seconds(theirs),
                 f = reporter.seconds(std::string("BM_fresh_pages_") + columns),
                 v = reporter.seconds(std::string("BM_table_vectors_") + columns);
    std::printf(
        "    %s: ours %.1f ms; DuckDB + fresh pages (%.1f ms) %.1f ms: %.2f; "
        "DuckDB + a Table's vectors (%.1f ms) %.1f ms: %.2f\n",
        columns, a * 1e3, f * 1e3, (b + f) * 1e3, b + f > 0 ? a / (b + f) : 0.0, v * 1e3,
        (b + v) * 1e3, b + v > 0 ? a / (b + v) : 0.0);
  };
  with_floors("BM_velmora_read_parquet", "BM_duckdb_read_parquet", "all_columns");
  with_floors("BM_velmora_read_parquet_two_columns", "BM_duckdb_read_parquet_two_columns",
              "two_columns");
  std::printf("  write_parquet / DuckDB's COPY of its own table: ratio %.2f (goal <= 1.3)\n",
              ratio("BM_velmora_write_parquet", "BM_duckdb_write_parquet"));
  std::printf("    replacing an existing file (ours renamed over it, DuckDB's truncated): %.2f\n",
              ratio("BM_velmora_replace_parquet", "BM_duckdb_replace_parquet"));
  benchmark::Shutdown();
  return 0;
}
