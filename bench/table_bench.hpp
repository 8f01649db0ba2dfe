// What the Table benchmarks share: a loop that times making a Table and frees
// it outside the clock, and the lookup of a benchmark's time after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "bench/time_reporter.hpp"
#include "velmora/core/table.hpp"

namespace velmora::bench {

// Times `make()` once per iteration; `prepare()`, run first, and freeing the
// Table made are outside the clock.
template <class Prepare, class Make>
void time_table(benchmark::State& state, Prepare&& prepare, Make&& make) {
  for (auto _ : state) {
    state.PauseTiming();
    auto input = prepare();
    state.ResumeTiming();
    auto table = std::make_unique<Table>(make(std::move(input)));
    benchmark::DoNotOptimize(table->num_rows());
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
}

template <class Make>
void time_table(benchmark::State& state, Make&& make) {
  time_table(
      state, [] { return 0; }, [&](int) { return make(); });
}

// The time per iteration of the benchmark registered as `name` (its run name
// carries options after a "/"); 0 when it did not run.
[[nodiscard]] inline double time_of(const TimeReporter& reporter, std::string_view name) {
  for (const auto& [run, time] : reporter.times()) {
    if (run == name || (run.size() > name.size() && run.compare(0, name.size(), name) == 0 &&
                        run[name.size()] == '/')) {
      return time;
    }
  }
  return 0.0;
}

// Initialises Google Benchmark, makes the data (`prepare`) before any clock
// runs, and runs every benchmark; null for arguments it does not know.
template <class Prepare>
[[nodiscard]] std::unique_ptr<TimeReporter> run_benchmarks(int& argc, char** argv,
                                                           Prepare&& prepare) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return nullptr;
  prepare();
  auto reporter = std::make_unique<TimeReporter>();
  benchmark::RunSpecifiedBenchmarks(reporter.get());
  return reporter;
}

}  // namespace velmora::bench
