// BarDataMatrix's hot paths against their physical limits, in the same run:
//
//   to_proto, from_proto of a 5000 x 500 matrix  vs  memcpy of its 20 MB into
//                                                    a new buffer (goal <= 1.2)
//   from_df of a 5000 x 500 float64 Table         vs  a plain loop copying its
//                                                    columns into a new row-major
//                                                    matrix (goal <= 1.3)
//
// The contiguous copy of the same columns is printed too: it shows what the
// transposition into rows costs by itself.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include "bench/repeated_run.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/labels.hpp"
#include "bench/time_reporter.hpp"
#include "velmora/velmora/bar_data_matrix.hpp"

namespace {

using velmora::BarDataMatrix;
using velmora::Column;
using velmora::DataType;
using velmora::DateTime;
using velmora::Table;
using velmora::bench::labels;

// Together they make 2,500,000 doubles, so one matrix takes 20,000,000 bytes. Eigen::Index is
// signed, hence the casts to std::size_t wherever a buffer is sized from these.
constexpr Eigen::Index kRows = 5000;
constexpr Eigen::Index kCols = 500;

// Built on the first call and shared by const reference afterwards. main makes that first call, so
// no timed loop pays for filling the cells.
const BarDataMatrix& matrix() {
  static const BarDataMatrix m = [] {
    BarDataMatrix::Matrix cells(kRows, kCols);
    // Fills the storage in flat order, so the loop needs no knowledge of the row or column layout:
    // element 3 holds 1.5.
    for (Eigen::Index i = 0; i < cells.size(); ++i) cells.data()[i] = static_cast<double>(i) * 0.5;
    const DateTime time = DateTime::from_parts(2024, 1, 5, 9, 30, 0);
    return BarDataMatrix(1, time, time, labels("I", kRows), labels("f", kCols), std::move(cells));
  }();
  return m;
}

// Column 0 holds the instrument ids and the 500 value columns follow at 1 to 500. The copy loops
// below rely on that position to skip the only text column.
const Table& table() {
  static const Table t = [] {
    std::vector<Column> columns;
    const auto ids = labels("I", kRows);
    columns.push_back(Column::from_texts("instrument_id", std::span<const std::string>(ids)));
    for (Eigen::Index j = 0; j < kCols; ++j) {
      std::vector<double> values(static_cast<std::size_t>(kRows));
      // Each cell holds its own row-major index: row 2, column 3 gives 2 * 500 + 3 = 1003. All
      // these integers are exact in a double.
      for (Eigen::Index i = 0; i < kRows; ++i) values[i] = static_cast<double>(i * kCols + j);
      columns.push_back(
          Column::from_values("f" + std::to_string(j), DataType::Float64, std::move(values)));
    }
    return Table(std::move(columns));
  }();
  return t;
}

constexpr std::size_t kBytes = static_cast<std::size_t>(kRows * kCols) * sizeof(double);

// The lower bound for both proto directions: one allocation and one straight copy. The buffer is
// allocated and freed inside the loop because the conversions also produce a new object per
// iteration.
void memcpy_limit(benchmark::State& state) {
  const double* source = matrix().data_matrix.data();
  for (auto _ : state) {
    // new char[n] leaves the bytes uninitialised. std::make_unique<char[]>(n) would zero them
    // first, adding a second pass over 20 MB to the limit and flattering every ratio taken against
    // it.
    std::unique_ptr<char[]> target(new char[kBytes]);
    std::memcpy(target.get(), source, kBytes);
    // Nothing reads the target, so the compiler could drop the copy. Letting the pointer escape
    // and then clobbering memory forces the writes to happen.
    benchmark::DoNotOptimize(target.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

// The message is destroyed at the end of each iteration, inside the clock, just as memcpy_limit
// frees its buffer.
void to_proto(benchmark::State& state) {
  for (auto _ : state) {
    auto message = matrix().to_proto();
    benchmark::DoNotOptimize(message.data_matrix().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

void from_proto(benchmark::State& state) {
  // Made once before the loop, so that only the conversion back is timed; each iteration reads the
  // same unchanged message.
  const auto message = matrix().to_proto();
  for (auto _ : state) {
    BarDataMatrix m = BarDataMatrix::from_proto(message);
    benchmark::DoNotOptimize(m.data_matrix.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

void copy_columns_limit(benchmark::State& state) {
  const Table& t = table();
  for (auto _ : state) {
    // Uninitialised on purpose, as in memcpy_limit. It has room for exactly kRows * kCols values,
    // so the table must keep 500 value columns of 5000 rows or the running pointer leaves the
    // buffer.
    std::unique_ptr<double[]> target(new double[static_cast<std::size_t>(kRows * kCols)]);
    double* out = target.get();
    for (std::size_t j = 1; j < t.num_columns(); ++j) {
      const auto values = t.column(j).values<double>();
      for (std::size_t i = 0; i < values.size(); ++i) *out++ = values[i];
    }
    benchmark::DoNotOptimize(target.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

// The same copy into the row-major matrix, column by column.
void copy_columns_row_major(benchmark::State& state) {
  const Table& t = table();
  // The id column is not copied, so this is both the number of value columns and the row stride of
  // the target.
  const std::size_t n_cols = t.num_columns() - 1;
  for (auto _ : state) {
    std::unique_ptr<double[]> target(new double[static_cast<std::size_t>(kRows * kCols)]);
    double* out = target.get();
    for (std::size_t j = 0; j < n_cols; ++j) {
      const auto values = t.column(j + 1).values<double>();
      // Reads run contiguously while consecutive writes lie 500 doubles, or 4000 bytes, apart;
      // that stride is the cost of the transposition. Row 2, column 3 lands at index 1003, the
      // very value the cell holds.
      for (std::size_t i = 0; i < values.size(); ++i) out[i * n_cols + j] = values[i];
    }
    benchmark::DoNotOptimize(target.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

void from_df(benchmark::State& state) {
  const Table& t = table();
  // The ids come from the same labels call as the table's instrument_id column. Both lists are
  // built ahead of the loop, which keeps their string allocations out of the measurement.
  const auto ids = labels("I", kRows);
  const auto cols = labels("f", kCols);
  const DateTime time = DateTime::from_parts(2024, 1, 5, 9, 30, 0);
  for (auto _ : state) {
    BarDataMatrix m = BarDataMatrix::from_df(ids, cols, time, t);
    benchmark::DoNotOptimize(m.data_matrix.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

}  // namespace

// UseRealTime measures wall time and adds "/real_time" to the benchmark's name, which is why the
// lookups in main carry that suffix.
BENCHMARK(memcpy_limit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(to_proto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(from_proto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(copy_columns_limit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(copy_columns_row_major)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(from_df)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // Keep freed 20 MB buffers in the heap, so that no side pays for fresh pages
  // more than the other.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  (void)matrix();
  (void)table();
  velmora::bench::TimeReporter reporter;
  // A failed run leaves before any ratio is printed, with a non-zero exit code.
  if (!velmora::bench::run_repeated(argc, argv, reporter)) return 1;
  const auto& times = reporter.times();
  std::printf("\nratio to the physical limit\n");
  using velmora::bench::print_ratio;
  print_ratio(times, "to_proto / memcpy", "to_proto", "memcpy_limit", 1.2);
  print_ratio(times, "from_proto / memcpy", "from_proto", "memcpy_limit", 1.2);
  print_ratio(times, "from_df / row-major column copy", "from_df", "copy_columns_row_major", 1.3);
  // For scale, not a goal: the same bytes copied without transposing them.
  const auto ours = times.find("from_df/real_time");
  const auto contiguous = times.find("copy_columns_limit/real_time");
  // Either benchmark may be absent from the results, and a zero time would divide by zero; in both
  // cases the line is left out.
  if (ours != times.end() && contiguous != times.end() && contiguous->second > 0) {
    std::printf("  %-36s %6.3f (no transposition, for scale)\n", "from_df / contiguous column copy",
                ours->second / contiguous->second);
  }
  benchmark::Shutdown();
  return 0;
}
