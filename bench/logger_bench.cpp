// What a logging call costs the caller. A call at a disabled level should cost
// about what reading the level gate costs (one relaxed atomic load and a
// compare, the physical limit measured here); an enabled call only formats and
// queues, and is compared with formatting the same text alone.
#include <atomic>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "tests/support/log_capture.hpp"
#include "velmora/utils/logger.hpp"
#include "velmora/utils/logger_sinks.hpp"

namespace {

std::atomic<int> gate{20};

void BM_GateLoad(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    const bool on = gate.load(std::memory_order_relaxed) <= 5;
    benchmark::DoNotOptimize(on);
    if (on) benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_GateLoad);

void BM_DisabledTrace(benchmark::State& state) {
  velmora::testing::ScopedMinLevel info(velmora::LogLevel::INFO);
  int i = 0;
  for (auto _ : state) {
    velmora::logger.trace("row {} of {}", i, 1000);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_DisabledTrace);

void BM_FormatOnly(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    std::string text = fmt::format("row {} of {}", ++i, 1000);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatOnly);

// Enabled INFO into one queued daily file, as a `Logger` installs it.
void BM_EnabledInfoQueuedFile(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("velmora-logger-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  velmora::logger.configure(
      {velmora::detail::make_level_file_sink(dir, "", velmora::LogLevel::INFO, 5, "bench")});
  int i = 0;
  for (auto _ : state) velmora::logger.info("row {} of {}", ++i, 1000);
  velmora::logger.configure({velmora::detail::make_stderr_sink(velmora::logger.min_level())});
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_EnabledInfoQueuedFile);

// Prints each call's time as a multiple of its limit, measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const double ns = run.GetAdjustedRealTime();
      if (name == "BM_GateLoad") gate_ns_ = ns;
      if (name == "BM_FormatOnly") format_ns_ = ns;
      if (name == "BM_DisabledTrace" && gate_ns_ > 0) {
        std::printf("disabled TRACE / the gate load (%.2f ns): ratio %.2f (goal <= 2)\n", gate_ns_,
                    ns / gate_ns_);
      }
      if (name == "BM_EnabledInfoQueuedFile" && format_ns_ > 0) {
        std::printf(
            "enabled INFO, queued file / formatting alone (%.1f ns): ratio %.2f (goal <= 2)\n",
            format_ns_, ns / format_ns_);
      }
    }
  }

 private:
  double gate_ns_ = 0;
  double format_ns_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
