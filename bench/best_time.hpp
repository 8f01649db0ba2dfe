// Hand-timed benchmarks (UseManualTime) that keep the best iteration of each
// by name, for the ratios printed after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

namespace velmora::bench {

using BestTimes = std::map<std::string, double>;

// Times `run()` once per iteration, `prepare()` before it and outside the
// clock; keeps the best time under `name` and counts rows_per_s from it.
template <class Prepare, class Run>
void time_best(benchmark::State& state, BestTimes& best, const std::string& name, double rows,
               Prepare&& prepare, Run&& run) {
  for (auto _ : state) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    run();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    const auto [kept, first] = best.try_emplace(name, s);
    if (!first && s < kept->second) kept->second = s;
  }
  state.counters["rows_per_s"] = rows / best[name];
}

}  // namespace velmora::bench
