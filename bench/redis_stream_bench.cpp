// RedisStream write and read against the raw limit on one connection, in the
// same run, on the Redis of scripts/services.
//
//   write: one XADD <key> * data <payload> per entry; the raw side writes the
//          same protocol frame straight to the socket (header and payload as
//          two pieces of one writev) and reads the short reply
//   read:  XREADGROUP ... COUNT n ... > per n entries (1 and 16, and 50 for
//          4 MiB entries: one reply of 200 MiB), then one XACK per entry; the
//          raw side is a hiredis loop reading the socket 1 MiB at a time
//
// One iteration is one entry. Entries are added (reads, over a connection of
// their own) or removed (writes) with the timer paused. The goal is a ratio of
// at most 1.2, and 1.1 for reads of 100-byte entries (one round trip per call
// either way).
#include <benchmark/benchmark.h>

#include <hiredis/hiredis.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include "bench/repeated_run.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/service_env.hpp"
#include "velmora/dbo/redis_stream.hpp"

namespace {

using velmora::testing::service_env;

constexpr std::size_t kSmall = 100;
constexpr std::size_t kLarge = 4 * 1024 * 1024;

std::string payload(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 131 + 7);
  return out;
}

std::string bench_key(std::string_view what) {
  return "velmora-bench:" + std::string(what) + ":" + std::to_string(::getpid());
}

// The raw side: one hiredis connection, replies freed at once.
class Raw {
 public:
  Raw() {
    context_ = redisConnect(service_env("REDIS_HOST").c_str(),
                            velmora::testing::service_port("REDIS_PORT"));
    if (context_ == nullptr || context_->err != 0) throw std::runtime_error("no Redis");
  }
  ~Raw() { redisFree(context_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  // Formats a command into hiredis' output buffer.
  void append(std::initializer_list<std::string_view> argv) {
    const char* args[16];
    std::size_t lengths[16];
    int n = 0;
    for (const auto& a : argv) {
      args[n] = a.data();
      lengths[n++] = a.size();
    }
    redisAppendCommandArgv(context_, n, args, lengths);
  }

  redisReply* command(std::initializer_list<std::string_view> argv) {
    append(argv);
    void* raw = nullptr;
    if (redisGetReply(context_, &raw) != REDIS_OK || raw == nullptr) {
      throw std::runtime_error("Redis connection failed");
    }
    auto* reply = static_cast<redisReply*>(raw);
    if (reply->type == REDIS_REPLY_ERROR) {
      const std::string text(reply->str, reply->len);
      freeReplyObject(reply);
      throw std::runtime_error(text);
    }
    return reply;
  }
  void run(std::initializer_list<std::string_view> argv) { freeReplyObject(command(argv)); }

  // XADD key * data <data> as bytes on the socket, then its reply.
  void write_frame(const std::string& header, const std::string& data) {
    iovec iov[] = {{const_cast<char*>(header.data()), header.size()},
                   {const_cast<char*>(data.data()), data.size()},
                   {const_cast<char*>("\r\n"), 2}};
    std::size_t first = 0;
    while (first < 3) {
      const ssize_t n = ::writev(context_->fd, iov + first, static_cast<int>(3 - first));
      if (n < 0) throw std::runtime_error("socket write failed");
      auto left = static_cast<std::size_t>(n);
      while (first < 3 && left >= iov[first].iov_len) left -= iov[first++].iov_len;
      if (left > 0) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
      }
    }
    freeReplyObject(read_reply());
  }

  // A command whose reply is read 1 MiB at a time into hiredis' reader.
  redisReply* command_large_read(std::initializer_list<std::string_view> argv) {
    append(argv);
    int done = 0;
    while (done == 0) {
      if (redisBufferWrite(context_, &done) != REDIS_OK) throw std::runtime_error("write failed");
    }
    return read_reply();
  }

  redisReply* read_reply() {
    if (!buffer_) buffer_ = std::make_unique<char[]>(kBuffer);
    for (;;) {
      void* reply = nullptr;
      if (redisReaderGetReply(context_->reader, &reply) != REDIS_OK) {
        throw std::runtime_error("protocol error");
      }
      if (reply != nullptr) return static_cast<redisReply*>(reply);
      const ssize_t n = ::recv(context_->fd, buffer_.get(), kBuffer, 0);
      if (n <= 0) throw std::runtime_error("read failed");
      redisReaderFeed(context_->reader, buffer_.get(), static_cast<std::size_t>(n));
    }
  }

  // Appends `n` entries in one pipeline.
  void fill(const std::string& key, const std::string& data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const char* args[] = {"XADD", key.data(), "*", "data", data.data()};
      const std::size_t lengths[] = {4, key.size(), 1, 4, data.size()};
      redisAppendCommandArgv(context_, 5, args, lengths);
    }
    for (std::size_t i = 0; i < n; ++i) {
      void* reply = nullptr;
      if (redisGetReply(context_, &reply) != REDIS_OK) throw std::runtime_error("fill failed");
      freeReplyObject(reply);
    }
  }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;
  redisContext* context_;
  std::unique_ptr<char[]> buffer_;
};

// The protocol text of XADD key * data <size bytes> up to the payload.
std::string xadd_header(const std::string& key, std::size_t size) {
  std::string out = "*5\r\n$4\r\nXADD\r\n$" + std::to_string(key.size()) + "\r\n" + key +
                    "\r\n$1\r\n*\r\n$4\r\ndata\r\n$" + std::to_string(size) + "\r\n";
  return out;
}

// Writes pile up; every so many entries the stream is dropped off the clock.
std::size_t trim_every(std::size_t size) {
  return size >= kLarge ? 8 : 4096;
}

void write_raw(benchmark::State& state, std::size_t size) {
  Raw raw;
  const std::string key = bench_key("write-raw"), data = payload(size);
  const std::string header = xadd_header(key, data.size());
  std::size_t n = 0;
  for (auto _ : state) {
    raw.write_frame(header, data);
    if (++n % trim_every(size) == 0) {
      state.PauseTiming();
      raw.run({"DEL", key});
      state.ResumeTiming();
    }
  }
  raw.run({"DEL", key});
}

void write_stream(benchmark::State& state, std::size_t size) {
  Raw raw;
  const std::string key = bench_key("write-stream"), data = payload(size);
  velmora::RedisStream stream(
      velmora::RedisSetting{.url = service_env("REDIS_URL"), .ident = "bench"});
  std::size_t n = 0;
  for (auto _ : state) {
    stream.write(key, data, [](const std::string& d) { return std::string_view(d); });
    if (++n % trim_every(size) == 0) {
      state.PauseTiming();
      raw.run({"DEL", key});
      state.ResumeTiming();
    }
  }
  raw.run({"DEL", key});
}

// Entries added per refill: whole replies of `count`, few large ones at a time.
std::size_t refill_size(std::size_t size, int count) {
  return size >= kLarge ? static_cast<std::size_t>(count) : static_cast<std::size_t>(count) * 64;
}

// Empties the stream (every entry on it was already taken) and adds a batch.
void refill(Raw& raw, const std::string& key, const std::string& data, std::size_t n) {
  raw.run({"XTRIM", key, "MAXLEN", "0"});
  raw.fill(key, data, n);
}

void read_raw(benchmark::State& state, std::size_t size, int count) {
  Raw raw, filler;
  const std::string key = bench_key("read-raw"), data = payload(size);
  const std::string count_text = std::to_string(count);
  raw.run({"DEL", key});
  raw.run({"XGROUP", "CREATE", key, "g", "0", "MKSTREAM"});
  std::size_t left = 0;
  redisReply* batch = nullptr;
  std::size_t next = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      refill(filler, key, data, left = refill_size(size, count));
      state.ResumeTiming();
    }
    redisReply* entries = batch != nullptr ? batch->element[0]->element[1] : nullptr;
    if (entries == nullptr || next == entries->elements) {
      if (batch != nullptr) freeReplyObject(batch);
      batch = raw.command_large_read({"XREADGROUP", "GROUP", "g", "g", "COUNT", count_text, "BLOCK",
                                      "1000", "STREAMS", key, ">"});
      if (batch->type != REDIS_REPLY_ARRAY) throw std::runtime_error("no entries");
      entries = batch->element[0]->element[1];
      next = 0;
    }
    const redisReply* entry = entries->element[next++];
    benchmark::DoNotOptimize(entry->element[1]->element[1]->len);
    freeReplyObject(raw.command_large_read(
        {"XACK", key, "g", std::string_view(entry->element[0]->str, entry->element[0]->len)}));
    --left;
  }
  if (batch != nullptr) freeReplyObject(batch);
  raw.run({"DEL", key});
}

void read_stream(benchmark::State& state, std::size_t size, int count) {
  Raw raw;
  const std::string key = bench_key("read-stream"), data = payload(size);
  raw.run({"DEL", key});
  velmora::RedisStream stream(velmora::RedisSetting{.url = service_env("REDIS_URL"), .ident = "g"});
  stream.ensure_group({key});
  auto range = stream.read({key}, {.count = count, .block = 1000},
                           [](std::string_view d) { return d.size(); });
  std::size_t left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      refill(raw, key, data, left = refill_size(size, count));
      state.ResumeTiming();
    }
    const auto element = range.next();
    if (!element) throw std::runtime_error("read ended");
    benchmark::DoNotOptimize(*element);
    --left;
  }
  raw.run({"DEL", key});
}

// Keeps each benchmark's time per entry (the median over repetitions when there
// are several) for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration) {
        singles_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    const auto& times = medians_.empty() ? singles_ : medians_;
    std::printf(
        "\nratio RedisStream / raw (writes: the socket write of the same frames; reads: a "
        "hiredis loop with 1 MiB reads)\n");
    for (const auto& [name, ours] : times) {
      const auto at = name.find("/stream/");
      if (at == std::string::npos) continue;
      const auto raw = times.find(name.substr(0, at) + "/raw/" + name.substr(at + 8));
      if (raw == times.end() || raw->second <= 0) continue;
      std::string label = name.substr(0, at) + " " + name.substr(at + 8);
      if (const auto suffix = label.find("/real_time"); suffix != std::string::npos) {
        label.erase(suffix);
      }
      const double ratio = ours / raw->second;
      const double goal =
          label.rfind("read", 0) == 0 && label.find("100B") != std::string::npos ? 1.1 : 1.2;
      std::printf("  %-20s ratio %6.3f (goal <= %.1f)%s\n", label.c_str(), ratio, goal,
                  ratio <= goal ? "" : "  (above goal)");
    }
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> singles_;
};

void register_all() {
  for (const auto& [label, size] : {std::pair{"100B", kSmall}, std::pair{"4MiB", kLarge}}) {
    const std::string suffix = label;
    for (const char* side : {"raw", "stream"}) {
      const bool ours = std::string_view(side) == "stream";
      auto* write = benchmark::RegisterBenchmark(
          ("write/" + std::string(side) + "/" + suffix).c_str(),
          [ours, size = size](benchmark::State& state) {
            ours ? write_stream(state, size) : write_raw(state, size);
            state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
          });
      write->UseRealTime();
      std::vector<int> counts = {1, 16};
      if (size == kLarge) counts.push_back(50);
      for (int count : counts) {
        auto* read = benchmark::RegisterBenchmark(
            ("read_count" + std::to_string(count) + "/" + side + "/" + suffix).c_str(),
            [ours, size = size, count](benchmark::State& state) {
              ours ? read_stream(state, size, count) : read_raw(state, size, count);
              state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
            });
        read->UseRealTime();
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Megabyte replies freed at the top of the heap would otherwise be handed back
  // to the kernel and faulted in again, by chance more on one side than the
  // other; keep them, so that both sides pay only for the commands.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  register_all();
  RatioReporter reporter;
  if (!velmora::bench::run_repeated(argc, argv, reporter)) return 1;
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
