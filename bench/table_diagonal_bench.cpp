// Table::concat_diagonal of 1 M stock snapshot rows × 60 columns with 0.1 M
// futures snapshot rows × 60 columns (40 shared) against the physical limit:
// memcpy of the result's buffers (values, text bytes and offsets, validity)
// into freshly allocated memory, in the same run. Goal: a ratio of at most 1.3.
//
// Both sides write every byte of the result once into fresh pages: the
// allocator's threshold for mapping large blocks is fixed (not raised as
// blocks are freed), so every large buffer of either side comes new from the
// kernel, as it does for a single call in a real program, and neither side
// gets the other's warm pages. The null cells a table lacks are zero-filled on
// the memcpy side. Text columns count as their bytes plus 8-byte offsets.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/time_reporter.hpp"
#include "velmora/core/table.hpp"

namespace {

using velmora::Column;
using velmora::ColumnType;
using velmora::DataType;
using velmora::Date;
using velmora::Table;

constexpr std::size_t kSnapshotRows = 1'000'000;
constexpr std::size_t kFuturesRows = 100'000;
constexpr std::size_t kShared = 40;
constexpr std::size_t kOwn = 20;  // columns only one table has

// Shared: instrument_id, md_date, trade_time and 37 prices. Own: 3 integers
// and 17 floats each, under the table's own names. Some columns carry nulls.
Table make_snapshots(std::size_t rows, const std::string& own_prefix, std::uint64_t seed) {
  std::uint64_t state = seed;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<std::string> ids;
  std::vector<Date> days;
  std::vector<std::int64_t> times;
  ids.reserve(rows);
  days.reserve(rows);
  times.reserve(rows);
  const std::int64_t start = velmora::DateTime::from_parts(2024, 1, 5, 9, 30).wall_micros();
  for (std::size_t i = 0; i < rows; ++i) {
    char id[16];
    std::snprintf(id, sizeof(id), "%06zu.XSHG", i % 4000);
    ids.emplace_back(id);
    days.push_back(Date::from_ymd(2024, 1, 5));
    times.push_back(start + static_cast<std::int64_t>(i) * 3000);
  }
  std::vector<Column> columns;
  columns.push_back(Column::from_texts("instrument_id", ids));
  columns.push_back(Column::from_values("md_date", DataType::Date, std::move(days)));
  columns.push_back(Column::from_values("trade_time", DataType::DateTime, std::move(times)));
  const auto floats = [&](std::string name, bool with_nulls) {
    std::vector<double> values(rows);
    std::vector<std::uint8_t> validity;
    for (double& v : values) v = static_cast<double>(next() >> 11) * 0x1p-53;
    if (with_nulls) {
      validity.assign(rows, 1);
      for (std::size_t i = 0; i < rows; i += 7) validity[i] = 0;
    }
    return Column::from_values(std::move(name), DataType::Float64, std::move(values),
                               std::move(validity));
  };
  for (std::size_t c = 0; c + 3 < kShared; ++c) {
    columns.push_back(floats("price" + std::to_string(c), c == 0));
  }
  for (std::size_t c = 0; c < kOwn; ++c) {
    if (c < 3) {
      std::vector<std::int64_t> values(rows);
      for (auto& v : values) v = static_cast<std::int64_t>(next() % 100000);
      columns.push_back(
          Column::from_values(own_prefix + std::to_string(c), DataType::Int64, std::move(values)));
    } else {
      columns.push_back(floats(own_prefix + std::to_string(c), c == 3));
    }
  }
  return Table(std::move(columns));
}

const Table& snapshots() {
  static const Table table = make_snapshots(kSnapshotRows, "stock_only", 0x9E3779B97F4A7C15ull);
  return table;
}

const Table& futures() {
  static const Table table = make_snapshots(kFuturesRows, "futures_only", 0xD1B54A32D192ED03ull);
  return table;
}

std::size_t value_width(DataType type) {
  switch (type) {
    case DataType::Bool:
      return 1;
    case DataType::Int32:
    case DataType::Float32:
      return 4;
    case DataType::Date:
      return sizeof(Date);
    default:
      return 8;
  }
}

const char* value_bytes(const Column& column) {
  switch (column.dtype()) {
    case DataType::Date:
      return reinterpret_cast<const char*>(column.values<Date>().data());
    case DataType::Float64:
      return reinterpret_cast<const char*>(column.values<double>().data());
    default:
      return reinterpret_cast<const char*>(column.values<std::int64_t>().data());
  }
}

// One buffer of the result to write: `bytes` long, copied from the two parts
// (a null part is zero-filled), `top` bytes from the first.
struct Piece {
  std::size_t bytes = 0;
  std::size_t top = 0;
  const char* first = nullptr;
  const char* second = nullptr;
};

// The pieces of the result, as the diagonal concat lays them out.
std::vector<Piece> result_pieces(const Table& a, const Table& b, std::vector<std::string>& texts) {
  std::vector<Piece> pieces;
  const Table result = Table::concat_diagonal(a, b);
  for (const Column& column : result.columns()) {
    const Column* top = a.has_column(column.name()) ? &a.column(column.name()) : nullptr;
    const Column* bottom = b.has_column(column.name()) ? &b.column(column.name()) : nullptr;
    if (column.dtype() == DataType::String) {
      // Bytes and offsets as one flat source.
      std::string flat;
      for (std::string_view cell : column.texts()) flat.append(cell);
      flat.resize(flat.size() + 8 * (column.size() + 1));
      texts.push_back(std::move(flat));
      pieces.push_back({texts.back().size(), texts.back().size(), texts.back().data(), nullptr});
    } else {
      const std::size_t width = value_width(column.dtype());
      pieces.push_back({width * column.size(), width * a.num_rows(),
                        top ? value_bytes(*top) : nullptr,
                        bottom ? value_bytes(*bottom) : nullptr});
    }
    if (!column.validity().empty()) {
      pieces.push_back({column.size(), a.num_rows(), nullptr, nullptr});
      const auto source = [](const Column* part) {
        return part && !part->validity().empty()
                   ? reinterpret_cast<const char*>(part->validity().data())
                   : nullptr;
      };
      pieces.back().first = source(top);
      pieces.back().second = source(bottom);
    }
  }
  return pieces;
}

void BM_concat_diagonal(benchmark::State& state) {
  const Table& a = snapshots();
  const Table& b = futures();
  for (auto _ : state) {
    auto out = std::make_unique<Table>(Table::concat_diagonal(a, b));
    benchmark::DoNotOptimize(out->num_rows());
    state.PauseTiming();
    out.reset();
    state.ResumeTiming();
  }
}

void BM_memcpy_result(benchmark::State& state) {
  std::vector<std::string> texts;
  const std::vector<Piece> pieces = result_pieces(snapshots(), futures(), texts);
  std::size_t total = 0;
  for (const Piece& p : pieces) total += p.bytes;
  for (auto _ : state) {
    std::vector<std::unique_ptr<char[]>> buffers;
    buffers.reserve(pieces.size());
    for (const Piece& p : pieces) {
      char* dst = buffers.emplace_back(new char[p.bytes]).get();
      if (p.first) {
        std::memcpy(dst, p.first, p.top);
      } else {
        std::memset(dst, 0, p.top);
      }
      if (p.second) {
        std::memcpy(dst + p.top, p.second, p.bytes - p.top);
      } else {
        std::memset(dst + p.top, 0, p.bytes - p.top);
      }
      benchmark::DoNotOptimize(dst);
    }
    state.PauseTiming();
    buffers.clear();
    state.ResumeTiming();
  }
  state.counters["MB"] = static_cast<double>(total) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  (void)snapshots();
  (void)futures();
  benchmark::RegisterBenchmark("memcpy_result", BM_memcpy_result)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0)
      ->UseRealTime();
  benchmark::RegisterBenchmark("concat_diagonal", BM_concat_diagonal)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  velmora::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = 0;
  double limit = 0;
  for (const auto& [name, time] : reporter.times()) {
    if (name.starts_with("concat_diagonal")) ours = time;
    if (name.starts_with("memcpy_result")) limit = time;
  }
  if (ours > 0 && limit > 0) {
    std::printf(
        "concat_diagonal of %zu x 60 with %zu x 60 rows (%zu columns shared): ratio %.2f "
        "(goal <= 1.3)\n",
        kSnapshotRows, kFuturesRows, kShared, ours / limit);
  }
  benchmark::Shutdown();
  return 0;
}
