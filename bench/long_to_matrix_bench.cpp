// The pivot of a warehouse long table into a matrix, against its physical
// limit in the same run:
//
//   long_to_matrix: 2.5 M rows (instrument_id, factor_id, value) into a
//   5000 x 500 matrix  vs  a loop doing only the two hash look-ups and the
//   store per row (goal <= 1.3)
//
// DuckDB's PIVOT ... USING first(value) of the same Table through frame::sql
// (into a wide Table, not a matrix) is printed beside it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_main.hpp"
#include "bench/labels.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/velmora/long_to_matrix.hpp"

namespace {

using velmora::BarDataMatrix;
using velmora::Column;
using velmora::DataType;
using velmora::DateTime;
using velmora::Table;
using velmora::bench::labels;

constexpr std::size_t kInstruments = 5000;
constexpr std::size_t kFactors = 500;

const std::vector<std::string>& instruments() {
  static const auto v = labels("I", kInstruments);
  return v;
}
const std::vector<std::string>& factors() {
  static const auto v = labels("f", kFactors);
  return v;
}

// Factor by factor, as the warehouse groups its rows.
const Table& long_table() {
  static const Table t = [] {
    std::vector<std::string_view> inst, fac;
    std::vector<double> values;
    for (std::size_t f = 0; f < kFactors; ++f) {
      for (std::size_t i = 0; i < kInstruments; ++i) {
        inst.push_back(instruments()[i]);
        fac.push_back(factors()[f]);
        values.push_back(static_cast<double>(i * kFactors + f) * 0.25);
      }
    }
    return Table({Column::from_texts("instrument_id", std::span<const std::string_view>(inst)),
                  Column::from_texts("factor_id", std::span<const std::string_view>(fac)),
                  Column::from_values("value", DataType::Float64, std::move(values))});
  }();
  return t;
}

const DateTime kTime = DateTime::from_parts(2025, 2, 27, 15, 0, 0);

void long_to_matrix(benchmark::State& state) {
  for (auto _ : state) {
    BarDataMatrix m = velmora::detail::long_to_matrix(long_table(), "factor_id", instruments(),
                                                      factors(), kTime, {}, true);
    benchmark::DoNotOptimize(m.data_matrix.data());
  }
}

void lookups_and_stores_limit(benchmark::State& state) {
  const Table& t = long_table();
  const auto inst = t.column("instrument_id").texts();
  const auto fac = t.column("factor_id").texts();
  const auto values = t.column("value").values<double>();
  for (auto _ : state) {
    std::unordered_map<std::string_view, std::uint32_t> rows, cols;
    for (std::size_t i = 0; i < kInstruments; ++i) rows.emplace(instruments()[i], i);
    for (std::size_t j = 0; j < kFactors; ++j) cols.emplace(factors()[j], j);
    BarDataMatrix::Matrix m(static_cast<Eigen::Index>(kInstruments),
                            static_cast<Eigen::Index>(kFactors));
    m.setConstant(std::nan(""));
    for (std::size_t r = 0; r < values.size(); ++r) {
      m(rows.find(inst[r])->second, cols.find(fac[r])->second) = values[r];
    }
    benchmark::DoNotOptimize(m.data());
  }
}

void duckdb_pivot(benchmark::State& state) {
  for (auto _ : state) {
    Table wide = velmora::frame::sql(
        "PIVOT t ON factor_id USING first(value) GROUP BY instrument_id", {{"t", long_table()}});
    benchmark::DoNotOptimize(wide.num_rows());
  }
}

}  // namespace

BENCHMARK(long_to_matrix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lookups_and_stores_limit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(duckdb_pivot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) {
  // Freed matrices stay in the heap, so no side pays for fresh pages more.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  (void)long_table();
  const auto times = velmora::bench::run_benchmarks(argc, argv, "3");
  std::printf("\n");
  velmora::bench::print_ratio(times, "long_to_matrix 5000 x 500 vs look-ups and stores",
                              "long_to_matrix", "lookups_and_stores_limit", 1.3);
  velmora::bench::print_ratio(times, "DuckDB PIVOT first(value) vs look-ups and stores",
                              "duckdb_pivot/iterations:2", "lookups_and_stores_limit", 0);
  return 0;
}
