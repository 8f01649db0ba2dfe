// One continuous-contract piece of futures snapshots: 1 million snapshot rows
// of 60 columns in 4 contract chunks, stacked, joined on (trade_date,
// instrument_id) with 250 dominant-contract rows, labelled and put in
// (instrument_id_ext, instrument_id, trade_time) order, against the physical
// limit measured in the same run: `Table::take` of the result rows by an index
// computed beforehand. A chunk whose every row meets its day moves into the
// piece rather than being copied, and rows already in order are not sorted
// again; the second case gives the chunks out of time order to show the sort.
// The goal is a ratio of at most 2 for snapshots as the reads deliver them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "bench/table_bench.hpp"
#include "velmora/core/table.hpp"
#include "velmora/dbo/sr/catalogue_futures_chain.hpp"
#include "velmora/dbo/sr/catalogue_kline.hpp"

namespace {

using velmora::Column;
using velmora::DataType;
using velmora::Date;
using velmora::Table;

constexpr std::size_t kRows = 1'000'000;
constexpr std::size_t kColumns = 60;
constexpr std::size_t kDays = 250;
constexpr std::size_t kContracts = 4;

struct Data {
  std::vector<Table> chunks;           // in time order, as read
  std::vector<Table> shuffled_chunks;  // each chunk in reverse time order
  Table domain;
  Table stacked;                   // the chunks stacked, for the limit
  std::vector<std::size_t> order;  // the result rows of `stacked`
};

std::string contract(std::size_t c) {
  return "IF24" + std::to_string(10 + c) + ".CCFX";
}

Data make_data() {
  Data d;
  const Date first = Date::from_ymd(2024, 1, 2);
  const std::size_t days_per_contract = kDays / kContracts + 1;
  const std::size_t rows_per_day = kRows / kDays;
  for (std::size_t c = 0; c < kContracts; ++c) {
    const std::size_t day0 = c * days_per_contract;
    const std::size_t day1 = std::min(kDays, day0 + days_per_contract);
    std::vector<std::string> ids;
    std::vector<std::int64_t> times;
    std::vector<Date> md_dates;
    for (std::size_t day = day0; day < day1; ++day) {
      const Date date = first.add_days(static_cast<std::int32_t>(day));
      for (std::size_t r = 0; r < rows_per_day; ++r) {
        ids.push_back(contract(c));
        times.push_back(static_cast<std::int64_t>(date.days()) * velmora::kMicrosPerDay +
                        9LL * 3600 * 1'000'000 + static_cast<std::int64_t>(r) * 500'000);
        md_dates.push_back(date);
      }
    }
    std::vector<Column> columns;
    columns.push_back(Column::from_values("md_date", DataType::Date, md_dates));
    columns.push_back(Column::from_texts("instrument_id", std::span<const std::string>(ids)));
    columns.push_back(Column::from_values("trade_time", DataType::DateTime, times));
    for (std::size_t k = 3; k < kColumns; ++k) {
      std::vector<double> values(ids.size());
      std::iota(values.begin(), values.end(), static_cast<double>(k));
      columns.push_back(
          Column::from_values("field_" + std::to_string(k), DataType::Float64, std::move(values)));
    }
    Table chunk(std::move(columns));
    std::vector<std::size_t> reverse(chunk.num_rows());
    std::iota(reverse.rbegin(), reverse.rend(), std::size_t{0});
    d.shuffled_chunks.push_back(chunk.take(reverse));
    d.chunks.push_back(std::move(chunk));
  }
  std::vector<Date> dates;
  std::vector<std::string> holders;
  for (std::size_t day = 0; day < kDays; ++day) {
    dates.push_back(first.add_days(static_cast<std::int32_t>(day)));
    holders.push_back(contract(day / days_per_contract));
  }
  const std::vector<std::string> exts(kDays, "IF0001.CCFX");
  d.domain =
      Table({Column::from_texts("instrument_id_ext", std::span<const std::string>(exts)),
             Column::from_values("trade_date", DataType::Date, dates),
             Column::from_texts("instrument_id", std::span<const std::string>(holders)),
             Column::from_values("volume", DataType::Float64, std::vector<double>(kDays, 1)),
             Column::from_values("rank_id", DataType::Int64, std::vector<std::int64_t>(kDays, 1))});
  d.stacked = Table::concat(std::span<const Table>(d.chunks));
  d.order.resize(d.stacked.num_rows());
  std::iota(d.order.begin(), d.order.end(), std::size_t{0});
  return d;
}

const Data& data() {
  static const Data d = make_data();
  return d;
}

void BM_take_by_index(benchmark::State& state) {
  const Data& d = data();
  velmora::bench::time_table(state, [&] { return d.stacked.take(d.order); });
}

// The chunks are copied outside the clock: the reads would hand them over.
void run_piece(benchmark::State& state, const std::vector<Table>& source) {
  const Data& d = data();
  const Table::SortKey order[] = {{"instrument_id_ext"}, {"instrument_id"}, {"trade_time"}};
  velmora::bench::time_table(
      state, [&] { return source; },
      [&](std::vector<Table> chunks) {
        return velmora::sr::sorted_by(
            velmora::sr::dominant_piece(std::move(chunks), d.domain, "IF0001.CCFX"), order);
      });
}

void BM_piece(benchmark::State& state) {
  run_piece(state, data().chunks);
}
void BM_piece_out_of_order(benchmark::State& state) {
  run_piece(state, data().shuffled_chunks);
}

BENCHMARK(BM_take_by_index)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_piece)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_piece_out_of_order)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const auto reporter = velmora::bench::run_benchmarks(argc, argv, [] { (void)data(); });
  if (!reporter) return 1;
  const auto time_of = [&](const char* name) { return velmora::bench::time_of(*reporter, name); };
  const double take = time_of("BM_take_by_index");
  std::printf(
      "\npiece of %zu rows x %zu columns: ratio %.2f to take by index (goal <= 2); "
      "out of time order %.2f\n",
      kRows, kColumns, time_of("BM_piece") / take, time_of("BM_piece_out_of_order") / take);
  benchmark::Shutdown();
  return 0;
}
