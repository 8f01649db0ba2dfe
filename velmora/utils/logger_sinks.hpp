// The outputs that the process-wide logger writes through: the line formatter,
// the console streams, the per-level daily files and the queue in front of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/sink.h>

#include "velmora/utils/logger.hpp"
#include "velmora/utils/logger_arena.hpp"

namespace velmora::detail {

// The file system's error for `path`, as "[Errno N] text: 'path'": FileNotFoundError
// for ENOENT, OSError otherwise.
[[noreturn]] void throw_os_error(int code, const std::filesystem::path& path);

[[nodiscard]] spdlog::level::level_enum to_spdlog(LogLevel level) noexcept;
[[nodiscard]] LogLevel from_spdlog(spdlog::level::level_enum level) noexcept;

// "[time] [pid] [LEVEL] [file] [line] [name] message": the fields in square
// brackets, then the message; the name is plain text and is left out when
// absent. With colour the fields are wrapped in ANSI colours, the level and
// the message in the level's colour.
class LineFormatter final : public spdlog::formatter {
 public:
  LineFormatter(std::optional<std::string> name, bool colour);
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  [[nodiscard]] std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  std::optional<std::string> name_;
  bool colour_;
  std::string pid_;
  std::chrono::sys_seconds cached_second_{};
  fmt::memory_buffer cached_time_;  // "YYYY-MM-DD HH:MM:SS." of cached_second_
};

// Writes formatted lines to a C stream (stdout or stderr) and flushes each.
class StreamSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit StreamSink(std::FILE* stream);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  std::FILE* stream_;
};

// The file `[prefix.]<level>.YYYY-MM-DD.log` in a directory, holding only the
// records of its one level. Each record goes to the file of its own local date
// once that date is reached: the file is switched at local midnight, and at
// every switch the level's files dated more than `retention` days before the
// new date are deleted. The file of the current date is opened on construction.
class LevelFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LevelFileSink(std::filesystem::path dir, std::string prefix, LogLevel level, int retention,
                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  ~LevelFileSink() override;

  // The path of the file for a given local date.
  [[nodiscard]] std::filesystem::path file_for(std::chrono::year_month_day date) const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open_for(std::chrono::system_clock::time_point time);
  void remove_expired(std::chrono::year_month_day today);

  std::filesystem::path dir_;
  std::string stem_;  // "[prefix.]<level>."
  LogLevel level_;
  int retention_;
  std::FILE* file_ = nullptr;
  std::chrono::system_clock::time_point next_midnight_;
};

// Puts each record on its own queue and returns; one writer thread per sink
// hands them in order to the wrapped sink. `flush` waits until everything
// queued before it has been written. After `stop` (or at process exit) records
// are written directly. The queue is two arenas: callers append to one while
// the writer writes out the other, and the writer swaps them when it is done.
//
// Once woken by a record, the writer lets records gather for up to `gather`
// before it takes them, so that a steady stream costs its callers a wake-up
// per gathering rather than per few records. `flush`, `stop` and a queue that
// nearly fills the arena's kept blocks end the gathering at once; an empty queue
// leaves the writer asleep without timed wake-ups.
class QueuedSink final : public spdlog::sinks::sink {
 public:
  static constexpr std::chrono::microseconds kGatherTime{1000};

  explicit QueuedSink(std::shared_ptr<spdlog::sinks::sink> inner,
                      std::chrono::microseconds gather = kGatherTime);
  ~QueuedSink() override;
  QueuedSink(const QueuedSink&) = delete;
  QueuedSink& operator=(const QueuedSink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;
  // Writes out what is queued and ends the writer thread.
  void stop();

 private:
  void run();
  // Whether the gathering writer should take the queue now.
  [[nodiscard]] bool take_now() const noexcept;

  std::shared_ptr<spdlog::sinks::sink> inner_;
  std::chrono::microseconds gather_;
  // What callers and the writer share sits on cache lines of its own: the
  // writer reading its own fields must not slow down every caller's lock.
  alignas(64) std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  RecordArena queue_;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  int flushing_ = 0;  // callers waiting in `flush`
  bool stopping_ = false;
  bool stopped_ = false;
  bool writer_waiting_ = false;  // asleep on `wake_` and not yet woken
  bool writer_gathering_ = false;
  alignas(64) std::thread writer_;
};

// The first output of the process: stderr at `threshold`, unqueued, without a name.
[[nodiscard]] std::shared_ptr<spdlog::sinks::sink> make_stderr_sink(LogLevel threshold);
// The standard output at `threshold`, queued, lines carrying `name`; coloured on a terminal.
[[nodiscard]] std::shared_ptr<spdlog::sinks::sink> make_console_sink(const std::string& name,
                                                                     LogLevel threshold);
// The queued daily file of one level, lines carrying `name`.
[[nodiscard]] std::shared_ptr<spdlog::sinks::sink> make_level_file_sink(
    const std::filesystem::path& dir, const std::string& prefix, LogLevel level, int retention,
    const std::string& name);

}  // namespace velmora::detail
