// The factor-number join of factor values against the factor registry:
// 10 million value rows (factor_no, instrument_id, trade_time, value) joined
// with a 2,000-row registry cut to (factor_no, factor_id), as factor reads do,
// against the physical limit measured in the same run: `Column::take` of the
// four result columns (factor_id, instrument_id, trade_time, value) by an index
// computed beforehand. The join pays for hashing and probing on top, and for
// carrying factor_no along. The goal is a ratio of at most 1.5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/table_bench.hpp"
#include "velmora/core/table.hpp"
#include "velmora/core/table_join.hpp"

namespace {

using velmora::Column;
using velmora::DataType;
using velmora::Table;

constexpr std::size_t kRows = 10'000'000;
constexpr std::size_t kFactors = 2'000;

struct Data {
  Table values;
  Table registry;
  std::vector<std::size_t> left;   // iota: every value row matches once
  std::vector<std::size_t> right;  // the registry row of each value row
};

Data make_data() {
  Data d;
  std::vector<std::int64_t> numbers, times;
  std::vector<std::string> ids;
  std::vector<double> values;
  numbers.reserve(kRows);
  times.reserve(kRows);
  ids.reserve(kRows);
  values.reserve(kRows);
  d.left.reserve(kRows);
  d.right.reserve(kRows);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::int64_t start = velmora::DateTime::from_parts(2024, 1, 2, 15).wall_micros();
  for (std::size_t i = 0; i < kRows; ++i) {
    const std::size_t factor = next() % kFactors;
    numbers.push_back(static_cast<std::int64_t>(1000 + factor));
    char id[16];
    std::snprintf(id, sizeof(id), "%06zu.XSHG", (i / kFactors) % 5000);
    ids.emplace_back(id);
    times.push_back(start + static_cast<std::int64_t>(i / (kFactors * 5000)) * 86'400'000'000LL);
    values.push_back(static_cast<double>(next() >> 11) * 0x1p-53);
    d.left.push_back(i);
    d.right.push_back(factor);
  }
  d.values = Table({Column::from_values("factor_no", DataType::Int64, std::move(numbers)),
                    Column::from_texts("instrument_id", std::span<const std::string>(ids)),
                    Column::from_values("trade_time", DataType::DateTime, std::move(times)),
                    Column::from_values("value", DataType::Float64, std::move(values))});
  std::vector<std::int64_t> registry_numbers;
  std::vector<std::string> registry_ids;
  for (std::size_t f = 0; f < kFactors; ++f) {
    registry_numbers.push_back(static_cast<std::int64_t>(1000 + f));
    registry_ids.push_back("alpha_factor_number_" + std::to_string(f));
  }
  d.registry =
      Table({Column::from_values("factor_no", DataType::Int64, std::move(registry_numbers)),
             Column::from_texts("factor_id", std::span<const std::string>(registry_ids))});
  return d;
}

const Data& data() {
  static const Data d = make_data();
  return d;
}

// Freeing a result is not part of making it: both sides free outside the clock.
void BM_take_by_index(benchmark::State& state) {
  const Data& d = data();
  velmora::bench::time_table(state, [&] {
    std::vector<Column> columns;
    columns.push_back(d.registry.column("factor_id").take(d.right));
    columns.push_back(d.values.column("instrument_id").take(d.left));
    columns.push_back(d.values.column("trade_time").take(d.left));
    columns.push_back(d.values.column("value").take(d.left));
    return Table(std::move(columns));
  });
}

void BM_inner_join(benchmark::State& state) {
  const Data& d = data();
  velmora::bench::time_table(
      state, [&] { return velmora::inner_join(d.values, d.registry, {"factor_no"}); });
}

// The probing alone, for reading the join's share apart from the copies.
void BM_join_rows(benchmark::State& state) {
  const Data& d = data();
  const std::string key[] = {"factor_no"};
  for (auto _ : state) {
    auto rows = velmora::inner_join_rows(d.values, d.registry, key);
    benchmark::DoNotOptimize(rows.right.size());
  }
}

BENCHMARK(BM_join_rows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_take_by_index)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_inner_join)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const auto reporter = velmora::bench::run_benchmarks(argc, argv, [] { (void)data(); });
  if (!reporter) return 1;
  const double take = velmora::bench::time_of(*reporter, "BM_take_by_index");
  const double join = velmora::bench::time_of(*reporter, "BM_inner_join");
  std::printf(
      "\nfactor_no join of %zu rows with %zu registry rows: ratio %.2f to take by index"
      " (goal <= 1.5)\n",
      kRows, kFactors, join / take);
  benchmark::Shutdown();
  return 0;
}
