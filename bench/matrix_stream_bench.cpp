// The facade's matrix streams against RedisStream carrying the same envelope
// bytes, in the same run, on the Redis of scripts/services:
//
//   write: write_factor_matrix(matrix)  vs  RedisStream::write of the envelope
//   read:  read_factor_matrix, one matrix per item  vs  RedisStream::read of
//          the same entries with a decoder that only looks at the bytes
//
// Matrices are 1024 x 512 doubles (4 MiB). One iteration is one entry; the
// stream is emptied and refilled with the timer paused. Goal: a ratio of at
// most 1.2. The facade takes the fixed topics' turn for its consumer groups.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>
#include "bench/repeated_run.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/time_reporter.hpp"
#include "tests/support/fixed_topics.hpp"
#include "velmora/velmora/velmora.hpp"

namespace {

using velmora::BarDataMatrix;

constexpr std::size_t kRefill = 8;  // entries added per refill

const BarDataMatrix& matrix() {
  static const BarDataMatrix m = [] {
    BarDataMatrix::Matrix cells(1024, 512);
    for (Eigen::Index i = 0; i < cells.size(); ++i) cells.data()[i] = static_cast<double>(i);
    std::vector<std::string> ids, cols;
    for (int i = 0; i < 1024; ++i) ids.push_back(std::to_string(600000 + i) + ".XSHG");
    for (int j = 0; j < 512; ++j) cols.push_back("f" + std::to_string(j));
    const auto time = velmora::DateTime::from_parts(2024, 1, 5, 9, 30, 0);
    return BarDataMatrix(1, time, time, ids, cols, cells);
  }();
  return m;
}

const std::string& envelope() {
  static const std::string bytes = velmora::client_msg::serialize(matrix().to_proto());
  return bytes;
}

struct Bench {
  velmora::testing::FixedTopics topics;
  velmora::Setting setting{.redis = topics.setting()};
  velmora::Velmora hub{setting};
  std::string key = "velmora-bench:matrix:" + std::to_string(::getpid());

  Bench() { hub.redis().ensure_group({key}); }
  ~Bench() { (void)topics.raw().command({"DEL", key}); }

  void refill() {
    (void)topics.raw().command({"XTRIM", key, "MAXLEN", "0"});
    for (std::size_t i = 0; i < kRefill; ++i) topics.add(key, envelope());
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void write(benchmark::State& state, bool facade) {
  Bench& b = bench();
  std::size_t n = 0;
  for (auto _ : state) {
    if (facade) {
      b.hub.write_factor_matrix(matrix(), b.key);
    } else {
      b.hub.redis().write(b.key, envelope(),
                          [](const std::string& d) { return std::string_view(d); });
    }
    if (++n % kRefill == 0) {
      state.PauseTiming();
      (void)b.topics.raw().command({"XTRIM", b.key, "MAXLEN", "0"});
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(envelope().size()));
}

void read(benchmark::State& state, bool facade) {
  Bench& b = bench();
  // A fresh stream and group: no entry left pending by an earlier run.
  b.hub.redis().delete_(b.key);
  auto matrices = b.hub.read_factor_matrix({.topic = b.key, .block = 1000});
  auto raw =
      b.hub.redis().read({b.key}, {.block = 1000}, [](std::string_view d) { return d.size(); });
  std::size_t left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      b.refill();
      left = kRefill;
      state.ResumeTiming();
    }
    if (facade) {
      const auto m = matrices.next();
      if (!m) throw std::runtime_error("read ended");
      benchmark::DoNotOptimize(m->data_matrix.data());
    } else {
      const auto size = raw.next();
      if (!size) throw std::runtime_error("read ended");
      benchmark::DoNotOptimize(*size);
    }
    --left;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(envelope().size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed megabyte buffers in the heap for both sides alike.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  for (const bool facade : {false, true}) {
    const std::string side = facade ? "facade" : "stream";
    benchmark::RegisterBenchmark(("write/" + side).c_str(),
                                 [facade](benchmark::State& s) { write(s, facade); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("read/" + side).c_str(),
                                 [facade](benchmark::State& s) { read(s, facade); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }

  velmora::bench::TimeReporter reporter;
  if (!velmora::bench::run_repeated(argc, argv, reporter)) return 1;
  std::printf("\nratio facade / RedisStream with the same bytes\n");
  for (const std::string op : {"write", "read"}) {
    velmora::bench::print_ratio(reporter.times(), op, op + "/facade", op + "/stream", 1.2);
  }
  benchmark::Shutdown();
  return 0;
}
