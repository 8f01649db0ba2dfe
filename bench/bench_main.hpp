// The common main of the ratio benchmarks: interleaved repetitions (the
// machine is shared, so both sides of a ratio run under the same conditions),
// then each ratio printed as "what ratio R (goal <= G)".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/time_reporter.hpp"

namespace velmora::bench {

// Runs the registered benchmarks; given flags come after the defaults and win.
// The times of each benchmark per iteration, by name without "/real_time".
inline std::map<std::string, double> run_benchmarks(int argc, char** argv,
                                                    const char* repetitions = "5") {
  std::string repeat = std::string("--benchmark_repetitions=") + repetitions;
  std::vector<char*> args = {argv[0]};
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.end(), {interleave, repeat.data(), aggregates});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  std::map<std::string, double> out;
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return out;
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, time] : reporter.times()) {
    const auto cut = name.rfind("/real_time");
    out[cut == std::string::npos ? name : name.substr(0, cut)] = time;
  }
  benchmark::Shutdown();
  return out;
}

// Prints `ours` / `limit` when both ran; a goal of 0 prints the ratio alone.
inline void print_ratio(const std::map<std::string, double>& times, const std::string& what,
                        const std::string& ours, const std::string& limit, double goal) {
  const auto a = times.find(ours);
  const auto b = times.find(limit);
  if (a == times.end() || b == times.end() || b->second <= 0) return;
  const double r = a->second / b->second;
  if (goal > 0) {
    std::printf("%s: ratio %.2f (goal <= %.1f)%s\n", what.c_str(), r, goal,
                r <= goal ? "" : "  above goal");
  } else {
    std::printf("%s: %.2f\n", what.c_str(), r);
  }
}

}  // namespace velmora::bench
