// The backward ex-rights adjustment of stock bars: 5,000 instruments × 240
// daily bars in trade_time order, as the bar read delivers them, and 5
// ex-rights events per instrument, against the physical limit measured in the
// same run: the `Table::sort` by trade_time that the adjusted result needs
// anyway. The adjustment looks up each bar's factor, scales five columns in
// place and sorts only when the rows are out of order. The goal is a ratio of
// at most 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/table_bench.hpp"
#include "velmora/core/table.hpp"
#include "velmora/dbo/sr/catalogue_kline.hpp"

namespace {

using velmora::Column;
using velmora::DataType;
using velmora::Date;
using velmora::Table;

constexpr std::size_t kInstruments = 5'000;
constexpr std::size_t kBars = 240;
constexpr int kEvents = 5;

struct Data {
  Table bars;
  Table events;
};

std::string instrument(std::size_t i) {
  char id[16];
  std::snprintf(id, sizeof(id), "%06zu.XSHE", i);
  return id;
}

Data make_data() {
  const Date first = Date::from_ymd(2024, 1, 2);
  const std::int64_t close_time = 15LL * 3600 * 1'000'000;
  std::vector<std::string> ids;
  std::vector<std::int64_t> times;
  std::vector<Date> days;
  std::vector<double> price, volume;
  for (std::size_t b = 0; b < kBars; ++b) {
    const Date day = first.add_days(static_cast<std::int32_t>(b));
    for (std::size_t i = 0; i < kInstruments; ++i) {
      ids.push_back(instrument(i));
      times.push_back(static_cast<std::int64_t>(day.days()) * velmora::kMicrosPerDay + close_time);
      days.push_back(day);
      price.push_back(10.0 + static_cast<double>(i % 97) * 0.01);
      volume.push_back(1000.0 + static_cast<double>(b));
    }
  }
  Data d;
  d.bars = Table({Column::from_texts("instrument_id", std::span<const std::string>(ids)),
                  Column::from_values("trade_time", DataType::DateTime, times),
                  Column::from_values("open_price", DataType::Float64, price),
                  Column::from_values("high_price", DataType::Float64, price),
                  Column::from_values("low_price", DataType::Float64, price),
                  Column::from_values("close_price", DataType::Float64, price),
                  Column::from_values("volume", DataType::Float64, volume),
                  Column::from_values("amount", DataType::Float64, volume),
                  Column::from_values("trade_date", DataType::Date, days)});
  std::vector<std::string> event_ids;
  std::vector<Date> event_days;
  std::vector<double> factors;
  for (std::size_t i = 0; i < kInstruments; ++i) {
    for (int e = 0; e < kEvents; ++e) {
      event_ids.push_back(instrument(i));
      event_days.push_back(first.add_days(-20 + 50 * e + static_cast<std::int32_t>(i % 7)));
      factors.push_back(1.0 + 0.1 * e);
    }
  }
  d.events = Table({Column::from_texts("instrument_id", std::span<const std::string>(event_ids)),
                    Column::from_values("ex_date", DataType::Date, event_days),
                    Column::from_values("ex_cum_factor", DataType::Float64, factors)});
  return d;
}

const Data& data() {
  static const Data d = make_data();
  return d;
}

// Copies in and frees out of the clock on both sides.
void BM_sort_by_trade_time(benchmark::State& state) {
  const Data& d = data();
  velmora::bench::time_table(state, [&] { return d.bars.sort({{"trade_time"}}); });
}

void BM_adjust_backward(benchmark::State& state) {
  const Data& d = data();
  velmora::bench::time_table(
      state, [&] { return d.bars; },
      [&](Table bars) { return velmora::sr::adjust_backward(std::move(bars), d.events); });
}

BENCHMARK(BM_sort_by_trade_time)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_adjust_backward)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const auto reporter = velmora::bench::run_benchmarks(argc, argv, [] { (void)data(); });
  if (!reporter) return 1;
  const auto time_of = [&](const char* name) { return velmora::bench::time_of(*reporter, name); };
  std::printf(
      "\nbackward adjustment of %zu bars: ratio %.2f to the sort by trade_time (goal <= 2)\n",
      kInstruments * kBars, time_of("BM_adjust_backward") / time_of("BM_sort_by_trade_time"));
  benchmark::Shutdown();
  return 0;
}
