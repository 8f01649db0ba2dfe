// The local data cache's hit path against DuckDB reading the same columns, in
// the same run:
//
//   FactorDataCache::read_factor_from_cache over cache files of 5000 x 200
//   float32 factors with their records, all 5000 instruments asked
//     projected: 20 factors  vs  DuckDB's own read_parquet of instrument_id,
//                                trade_time and those 20 columns (goal <= 1.3)
//     whole: every column    vs  DuckDB's own read_parquet of the whole file
//                                (goal <= 1.3)
//   and, by itself, the 20 factors with the instruments asked in reverse order,
//   which the filters cannot take as the file's own order.
//
// DuckDB's side is a database of its own, through the C API, its result
// materialised and freed inside the clock as the cache's Table is. Beside the
// ratios, frame::read_parquet of the same columns splits each one into the
// data read the hit is built on and the cache's own work around it.
//
// Each iteration reads every file once, in turn. Nothing is fetched on a hit,
// so the facade is a Velmora over an empty Setting. VELMORA_BENCH_CACHE_FILES
// sets the number of files (default 20; 200 holds 800 MB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_main.hpp"
#include "bench/raw_duckdb.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/datacache/variants.hpp"
#include "velmora/setting.hpp"
#include "velmora/velmora/velmora.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::Column;
using velmora::DataType;
using velmora::DateTime;
using velmora::Table;

constexpr std::size_t kInstruments = 5000;
constexpr std::size_t kFactors = 200;
constexpr std::size_t kProjected = 20;

std::size_t file_count() {
  const char* text = std::getenv("VELMORA_BENCH_CACHE_FILES");
  const long n = text != nullptr ? std::atol(text) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : 20;
}

DateTime time_point(std::size_t k) {
  // One-minute bars from 09:31 on.
  return DateTime::from_parts(2025, 2, 27, 9, 31, 0)
      .add_micros(static_cast<std::int64_t>(k) * 60'000'000);
}

Table cache_file(const DateTime& t, const std::vector<std::string>& instruments,
                 const std::vector<std::string>& factors) {
  std::vector<Column> columns;
  columns.push_back(Column::from_texts("instrument_id", std::span<const std::string>(instruments)));
  columns.push_back(Column::from_values("trade_time", DataType::DateTime,
                                        std::vector<std::int64_t>(kInstruments, t.wall_micros())));
  for (std::size_t j = 0; j < kFactors; ++j) {
    std::vector<float> values(kInstruments);
    for (std::size_t i = 0; i < kInstruments; ++i) {
      values[i] = static_cast<float>(i * kFactors + j) * 0.001f;
    }
    columns.push_back(Column::from_values(factors[j], DataType::Float32, std::move(values)));
  }
  return Table(std::move(columns));
}

struct Fixture {
  Fixture()
      : dir(fs::temp_directory_path() / ("data_cache_bench_" + std::to_string(::getpid()))),
        facade(setting) {
    for (std::size_t i = 0; i < kInstruments; ++i) {
      instruments.push_back(std::to_string(600000 + i) + ".XSHG");
    }
    reversed.assign(instruments.rbegin(), instruments.rend());
    for (std::size_t j = 0; j < kFactors; ++j) factors.push_back("factor_" + std::to_string(j));
    for (std::size_t j = 0; j < kProjected; ++j) projected.push_back(factors[j * 7 % kFactors]);
    projected_columns = {"instrument_id", "trade_time"};
    projected_columns.insert(projected_columns.end(), projected.begin(), projected.end());
    velmora::FactorDataCache writer(facade, dir.string(), "factors", /*update_cache=*/true);
    for (std::size_t k = 0; k < file_count(); ++k) {
      times.push_back(time_point(k));
      paths.push_back(writer.get_cache_filepath(times.back()));
      writer.update_datacache(paths.back(), cache_file(times.back(), instruments, factors),
                              {velmora::UpdateLevel::META, velmora::UpdateLevel::DF});
    }
    cache = std::make_unique<velmora::FactorDataCache>(facade, dir.string(), "factors");
  }
  ~Fixture() {
    cache.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  velmora::Setting setting;
  velmora::Velmora facade;
  std::vector<std::string> instruments, reversed, factors, projected, projected_columns, paths;
  std::vector<DateTime> times;
  std::unique_ptr<velmora::FactorDataCache> cache;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Reads and frees: DuckDB's result is freed inside the clock, as the cache's Table is.
std::size_t raw_read(const std::string& select, const std::string& path) {
  static velmora::bench::RawDuckDb db;
  duckdb_result result = db.read(select, path);
  const auto rows = static_cast<std::size_t>(duckdb_row_count(&result));
  duckdb_destroy_result(&result);
  return rows;
}

std::string select_list(const std::vector<std::string>& columns) {
  std::string out;
  for (const auto& c : columns) out += (out.empty() ? "" : ", ") + c;
  return out;
}

// Every time point's file once, through the cache.
void cache_reads(benchmark::State& state, const std::vector<std::string>& factors,
                 const std::vector<std::string>& instruments) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const DateTime& t : f.times) {
      Table got = f.cache->read_factor_from_cache(t, factors, instruments);
      benchmark::DoNotOptimize(got.num_rows());
    }
  }
}

void cache_read_projected(benchmark::State& state) {
  cache_reads(state, fixture().projected, fixture().instruments);
}

void cache_read_projected_reordered(benchmark::State& state) {
  cache_reads(state, fixture().projected, fixture().reversed);
}

void duckdb_read_projected_limit(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string select = select_list(f.projected_columns);
  for (auto _ : state) {
    for (const std::string& path : f.paths) benchmark::DoNotOptimize(raw_read(select, path));
  }
}

void cache_read_whole(benchmark::State& state) {
  cache_reads(state, {}, fixture().instruments);
}

void duckdb_read_whole_limit(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const std::string& path : f.paths) benchmark::DoNotOptimize(raw_read("*", path));
  }
}

// The Parquet read the hit is built on, of the columns the cache reads.
void frame_read_projected(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const std::string& path : f.paths) {
      benchmark::DoNotOptimize(velmora::frame::read_parquet(path, f.projected_columns).num_rows());
    }
  }
}

void frame_read_whole(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const std::string& path : f.paths) {
      benchmark::DoNotOptimize(velmora::frame::read_parquet(path).num_rows());
    }
  }
}

// The column names the hit path reads before its data, by themselves.
void column_name_reads(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const std::string& path : f.paths) {
      benchmark::DoNotOptimize(velmora::frame::read_parquet_columns(path).size());
    }
  }
}

}  // namespace

BENCHMARK(column_name_reads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cache_read_projected)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cache_read_projected_reordered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(duckdb_read_projected_limit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cache_read_whole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(duckdb_read_whole_limit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frame_read_projected)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frame_read_whole)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const Fixture& f = fixture();
  std::printf("%zu cache files of %zu x %zu float32 factors\n", f.paths.size(), kInstruments,
              kFactors);
  const auto times = velmora::bench::run_benchmarks(argc, argv, "3");
  std::printf("\n");
  velmora::bench::print_ratio(times, "read_factor_from_cache, 20 factors vs DuckDB read_parquet",
                              "cache_read_projected", "duckdb_read_projected_limit", 1.3);
  velmora::bench::print_ratio(times, "read_factor_from_cache, whole file vs DuckDB read_parquet",
                              "cache_read_whole", "duckdb_read_whole_limit", 1.3);
  // Where each ratio's time goes: the Parquet read under the hit, and the cache around it.
  const char* const split[][3] = {
      {"  of which frame::read_parquet, 20 factors vs DuckDB", "frame_read_projected",
       "duckdb_read_projected_limit"},
      {"  of which frame::read_parquet, whole file vs DuckDB", "frame_read_whole",
       "duckdb_read_whole_limit"},
      {"  the cache around it, 20 factors (hit / frame read)", "cache_read_projected",
       "frame_read_projected"},
      {"  the cache around it, whole file (hit / frame read)", "cache_read_whole",
       "frame_read_whole"},
      {"read_factor_from_cache, 20 factors, instruments in reverse vs DuckDB",
       "cache_read_projected_reordered", "duckdb_read_projected_limit"},
  };
  for (const auto& [what, ours, limit] : split) {
    velmora::bench::print_ratio(times, what, ours, limit, 0);
  }
  velmora::bench::print_ratio(times, "column names alone vs DuckDB read_parquet of 20 factors",
                              "column_name_reads", "duckdb_read_projected_limit", 0);
  return 0;
}
