// Runs the registered benchmarks five times each, in random interleaving and
// reporting the aggregates only, so that on a shared machine the two sides of
// a ratio run under the same conditions. Flags given on the command line come
// later and win.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace velmora::bench {

// False when the command line holds a flag the library does not know.
inline bool run_repeated(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  std::vector<char*> args = {argv[0]};
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char repetitions[] = "--benchmark_repetitions=5";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.end(), {interleave, repetitions, aggregates});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return true;
}

// Prints "label ratio" of two benchmarks' times (as TimeReporter keeps them,
// "<name>/real_time"), flagged when above `goal`; nothing when one is missing.
inline void print_ratio(const std::map<std::string, double>& times, const std::string& label,
                        const std::string& ours, const std::string& limit, double goal) {
  const auto a = times.find(ours + "/real_time");
  const auto b = times.find(limit + "/real_time");
  if (a == times.end() || b == times.end() || b->second <= 0) return;
  const double ratio = a->second / b->second;
  std::printf("  %-36s %6.3f (goal <= %.1f)%s\n", label.c_str(), ratio, goal,
              ratio <= goal ? "" : "  above goal");
}

}  // namespace velmora::bench
