/*
 * Formats log records as text lines and delivers them to a console stream or to daily files,
 * directly or through a queue with its own writer thread. The factory functions at the end put a
 * LineFormatter on a sink and, except for stderr, wrap that sink in a QueuedSink. A queued record
 * is copied under mutex_; run later swaps the whole queue out and writes it unlocked, so slow
 * output does not hold up callers. flush and run meet through the running totals queued_ and
 * written_, and stopped_ sends later records straight to the inner sink.
 */
#include "velmora/utils/logger_sinks.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>
#include <system_error>
#include <utility>

#include "velmora/core/errors.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/text.hpp"

namespace velmora::detail {

spdlog::level::level_enum to_spdlog(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::TRACE:
      return spdlog::level::trace;
    case LogLevel::DEBUG:
      return spdlog::level::debug;
    case LogLevel::INFO:
      return spdlog::level::info;
    case LogLevel::WARNING:
      return spdlog::level::warn;
    case LogLevel::ERROR:
      return spdlog::level::err;
  }
  // Reached only by a value outside the enumerators, which then counts as an error.
  return spdlog::level::err;
}

LogLevel from_spdlog(spdlog::level::level_enum level) noexcept {
  switch (level) {
    case spdlog::level::trace:
      return LogLevel::TRACE;
    case spdlog::level::debug:
      return LogLevel::DEBUG;
    case spdlog::level::info:
      return LogLevel::INFO;
    case spdlog::level::warn:
      return LogLevel::WARNING;
    // spdlog's critical has no counterpart in LogLevel and becomes ERROR here.
    default:
      return LogLevel::ERROR;
  }
}

namespace {

constexpr std::string_view kReset = "\x1b[0m";

std::string_view level_colour(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::TRACE:
      return "\x1b[36m\x1b[1m";
    case LogLevel::DEBUG:
      return "\x1b[34m\x1b[1m";
    case LogLevel::INFO:
      return "\x1b[1m";
    case LogLevel::WARNING:
      return "\x1b[33m\x1b[1m";
    case LogLevel::ERROR:
      return "\x1b[31m\x1b[1m";
  }
  return "";
}

// The result points into path. "/src/a.cpp" gives "a.cpp", a path without a slash is returned
// whole, and null gives an empty view.
std::string_view base_name(const char* path) noexcept {
  if (path == nullptr) return {};
  std::string_view text(path);
  const auto slash = text.find_last_of('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::tm local_tm(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  // localtime_r fills this local struct, so threads converting times at once share no buffer.
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  return parts;
}

std::chrono::year_month_day local_date(std::chrono::system_clock::time_point time) {
  const std::tm parts = local_tm(time);
  // tm counts years from 1900 and months from 0: 124 and 0 mean January 2024.
  return std::chrono::year_month_day{std::chrono::year{parts.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(parts.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
}

// The local midnight that starts the day after `date`.
std::chrono::system_clock::time_point midnight_after(std::chrono::year_month_day date) {
  // Adding the day as sys_days carries over month and year ends: 2024-12-31 becomes 2025-01-01.
  const std::chrono::year_month_day next{std::chrono::sys_days{date} + std::chrono::days{1}};
  std::tm parts{};
  parts.tm_year = static_cast<int>(next.year()) - 1900;
  parts.tm_mon = static_cast<int>(static_cast<unsigned>(next.month())) - 1;
  parts.tm_mday = static_cast<int>(static_cast<unsigned>(next.day()));
  // Lets mktime work out whether daylight saving applies at that midnight, so a day of 23 or 25
  // hours still ends at the right moment.
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(::mktime(&parts));
}

// "YYYY-MM-DD" of a text, when it is exactly one.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text) {
  // The length is tested first, which keeps the fixed positions read below inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < lengths[i]; ++k) {
      const char ch = text[starts[i] + k];
      if (ch < '0' || ch > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (ch - '0');
    }
  }
  const std::chrono::year_month_day date{std::chrono::year{parts[0]},
                                         std::chrono::month{static_cast<unsigned>(parts[1])},
                                         std::chrono::day{static_cast<unsigned>(parts[2])}};
  // Digits alone are not enough: 2023-02-29 gets this far and is refused here.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

void throw_os_error(int code, const std::filesystem::path& path) {
  raise_os_error(code, errno_text(code) + ": '" + path.string() + "'");
}

// The process id is turned into text once, so that each line only copies it.
LineFormatter::LineFormatter(std::optional<std::string> name, bool colour)
    : name_(std::move(name)), colour_(colour), pid_(std::to_string(::getpid())) {}

// Changes the cached time, so calls on one formatter must not overlap. The sinks here call it from
// sink_it_, which base_sink runs under its mutex.
void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const LogLevel level = from_spdlog(msg.level);
  // Records come in bursts within one second; the local date and time of day
  // are worked out and written once per second.
  const auto second = std::chrono::time_point_cast<std::chrono::seconds>(msg.time);
  // The size test covers the first record: cached_second_ starts at the epoch, and a record
  // stamped in that very second would otherwise find an empty text.
  if (second != cached_second_ || cached_time_.size() == 0) {
    const std::tm parts = local_tm(msg.time);
    cached_time_.clear();
    fmt::format_to(std::back_inserter(cached_time_), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.",
                   parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min, parts.tm_sec);
    cached_second_ = second;
  }
  // Only the part below one second remains: 12.345678 s leaves 345678. A time before the epoch can
  // leave a negative count.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(msg.time.time_since_epoch()) %
      std::chrono::seconds{1};
  const auto out = std::back_inserter(dest);
  const auto field = [&](std::string_view colour, auto&& write) {
    if (colour_) dest.append(colour.data(), colour.data() + colour.size());
    dest.push_back('[');
    write();
    dest.push_back(']');
    if (colour_) dest.append(kReset.data(), kReset.data() + kReset.size());
    dest.push_back(' ');
  };
  field("\x1b[32m", [&] {
    dest.append(cached_time_.data(), cached_time_.data() + cached_time_.size());
    const auto count = micros.count();
    if (count >= 0) {
      char digits[6];
      auto rest = static_cast<unsigned>(count);
      // Filled from the right, so short counts get leading zeros: 42 becomes 000042.
      for (int i = 5; i >= 0; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
      dest.append(digits, digits + 6);
    } else {
      fmt::format_to(out, "{:06}", count);
    }
  });
  field("\x1b[33m", [&] { dest.append(pid_.data(), pid_.data() + pid_.size()); });
  const std::string_view colour = level_colour(level);
  field(colour, [&] {
    const std::string_view text = level_name(level);
    dest.append(text.data(), text.data() + text.size());
  });
  field("\x1b[34m", [&] {
    const std::string_view file = base_name(msg.source.filename);
    dest.append(file.data(), file.data() + file.size());
  });
  field("\x1b[35m", [&] {
    const fmt::format_int line(msg.source.line);
    dest.append(line.data(), line.data() + line.size());
  });
  // Without a name the whole field is left out, brackets included.
  if (name_) {
    field("\x1b[36m", [&] { dest.append(name_->data(), name_->data() + name_->size()); });
  }
  if (colour_) dest.append(colour.data(), colour.data() + colour.size());
  dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  // The reset precedes the line break, so the colour does not run on into the next line.
  if (colour_) dest.append(kReset.data(), kReset.data() + kReset.size());
  dest.push_back('\n');
}

// The copy starts with an empty time cache of its own and reads the process id again.
std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>(name_, colour_);
}

// The stream is borrowed and is not closed here.
StreamSink::StreamSink(std::FILE* stream) : stream_(stream) {}

void StreamSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  // The whole line goes out in one call, which locks the stream, so other threads printing to it
  // cannot split the line.
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

void StreamSink::flush_() {
  std::fflush(stream_);
}

// Opens today's file at once, so an unusable directory throws here and not at the first record. An
// empty prefix adds no leading dot to the stem.
LevelFileSink::LevelFileSink(std::filesystem::path dir, std::string prefix, LogLevel level,
                             int retention, std::chrono::system_clock::time_point now)
    : dir_(std::move(dir)),
      stem_((prefix.empty() ? std::string() : prefix + ".") + to_lower(level_name(level)) + "."),
      level_(level),
      retention_(retention) {
  set_level(to_spdlog(level));
  open_for(now);
}

LevelFileSink::~LevelFileSink() {
  if (file_ != nullptr) std::fclose(file_);
}

std::filesystem::path LevelFileSink::file_for(std::chrono::year_month_day date) const {
  return dir_ / fmt::format("{}{:04}-{:02}-{:02}.log", stem_, static_cast<int>(date.year()),
                            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

void LevelFileSink::open_for(std::chrono::system_clock::time_point time) {
  const auto date = local_date(time);
  const auto path = file_for(date);
  // Append mode continues the day's file after a restart. The new file is opened before the old
  // one is closed: if that fails, the old file and next_midnight_ stay as they were, and the next
  // record tries again.
  std::FILE* opened = std::fopen(path.c_str(), "ab");
  if (opened == nullptr) throw_os_error(errno, path);
  if (file_ != nullptr) std::fclose(file_);
  file_ = opened;
  next_midnight_ = midnight_after(date);
}

void LevelFileSink::remove_expired(std::chrono::year_month_day today) {
  // With retention 7 on 2024-03-10 the oldest date kept is 2024-03-03, so 2024-03-02 is deleted.
  const auto oldest_kept = std::chrono::sys_days{today} - std::chrono::days{retention_};
  std::error_code error;
  // With the error code, a directory that cannot be opened yields no entries instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
    const std::string file = entry.path().filename().string();
    // The 14 is ten characters of date plus four of ".log". The exact length keeps longer names
    // that share the stem out of the deletion.
    if (file.size() != stem_.size() + 14 || !file.starts_with(stem_) || !file.ends_with(".log")) {
      continue;
    }
    const auto date = parse_date(std::string_view(file).substr(stem_.size(), 10));
    if (date && std::chrono::sys_days{*date} < oldest_kept) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

void LevelFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  const LogRecord record{from_spdlog(msg.level), {}, {}, 0, msg.time};
  // The sink's level is only a lower bound, so records of higher levels get this far and have to
  // be turned away here.
  if (!filter_log_level(record, level_name(level_))) return;
  // The record's own time decides, not the clock, and the switch only goes forward: a record from
  // before midnight that arrives after the switch goes into the file now open. Old files are
  // looked for only here, not on construction.
  if (msg.time >= next_midnight_) {
    open_for(msg.time);
    remove_expired(local_date(msg.time));
  }
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  // Not flushed per line; the queue's writer flushes once after each batch.
  std::fwrite(line.data(), 1, line.size(), file_);
}

void LevelFileSink::flush_() {
  std::fflush(file_);
}

// The thread starts inside the initialiser list, so writer_ must stay the last member declared:
// run uses the mutex, the conditions and the queue right away.
QueuedSink::QueuedSink(std::shared_ptr<spdlog::sinks::sink> inner, std::chrono::microseconds gather)
    : inner_(std::move(inner)), gather_(gather), writer_([this] { run(); }) {
  // Copied once, so the inner sink's level must be set before it is wrapped.
  set_level(inner_->level());
}

QueuedSink::~QueuedSink() {
  stop();
}

// Call with mutex_ held. With four kept blocks it turns true once the third is in use (3 + 1 >=
// 4).
bool QueuedSink::take_now() const noexcept {
  // Taken a block before the kept ones are full, so that the records that
  // arrive while the writer wakes up still find room without a new block.
  return stopping_ || flushing_ > 0 || queue_.blocks_in_use() + 1 >= RecordArena::kKeptBlocks;
}

void QueuedSink::log(const spdlog::details::log_msg& msg) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      queue_.append(msg);
      // A running total, not the queue's length; flush uses it as its target.
      ++queued_;
      // Waking the writer is a system call: only a sleeping writer is woken,
      // and a gathering one only once the queue has filled the kept blocks.
      if (writer_waiting_ && (!writer_gathering_ || take_now())) {
        // Cleared by the caller, not left to the writer, so that further records arriving before
        // the writer runs do not notify it again.
        writer_waiting_ = false;
        wake_.notify_one();
      }
      return;
    }
  }
  // stopped_ is set only once the queue has been drained, so a direct write cannot overtake a
  // queued record.
  inner_->log(msg);
}

void QueuedSink::flush() {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    inner_->flush();
    return;
  }
  // With 10 queued and 7 written, this waits for 10; records queued meanwhile do not move the
  // target.
  const std::uint64_t target = queued_;
  if (written_ >= target) return;
  // While this is above zero take_now holds, so the writer skips gathering even if it was busy
  // writing when the notification came.
  ++flushing_;
  wake_.notify_one();  // ends a gathering
  written_cv_.wait(lock, [&] { return written_ >= target || stopped_; });
  --flushing_;
}

// Lines are formatted when they are written, so records still queued take the new pattern.
void QueuedSink::set_pattern(const std::string& pattern) {
  inner_->set_pattern(pattern);
}

void QueuedSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  inner_->set_formatter(std::move(formatter));
}

// stopping_ is the request, and stopped_ is run's answer once the queue is empty. A repeated call
// returns at once, without waiting for a join still under way in another thread.
void QueuedSink::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    wake_.notify_one();
  }
  // Joined without the lock, since run needs mutex_ to finish.
  if (writer_.joinable()) writer_.join();
}

void QueuedSink::run() {
  RecordArena batch;
  spdlog::sinks::sink& inner = *inner_;
  const auto write = [&inner](const spdlog::details::log_msg& msg) {
    // An exception that left the thread's function would end the process; caught here, it costs
    // one record and the batch goes on.
    try {
      inner.log(msg);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "velmora logger: %s\n", error.what());
    }
  };
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      writer_waiting_ = true;
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      writer_waiting_ = false;
    }
    // Stopping alone does not end the loop: what is still queued is written first.
    if (queue_.empty() && stopping_) break;
    if (!take_now()) {
      writer_waiting_ = true;
      writer_gathering_ = true;
      // The deadline is fixed once, so new records do not extend it. The wait releases mutex_, and
      // callers go on appending meanwhile.
      wake_.wait_until(lock, std::chrono::steady_clock::now() + gather_,
                       [&] { return take_now(); });
      writer_waiting_ = false;
      writer_gathering_ = false;
    }
    // batch is empty at this point, so callers get its kept blocks to fill while the full ones are
    // written.
    batch.swap(queue_);
    lock.unlock();
    batch.for_each(write);
    try {
      inner.flush();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "velmora logger: %s\n", error.what());
    }
    // Read before clear, which resets the count to zero.
    const auto count = batch.size();
    batch.clear();
    lock.lock();
    // Records whose write failed count too, or a flush waiting for them would not return.
    written_ += count;
    written_cv_.notify_all();
  }
  // Set under the same lock that found the queue empty, so no record can be queued after the
  // writer has left.
  stopped_ = true;
  written_cv_.notify_all();
}

std::shared_ptr<spdlog::sinks::sink> make_stderr_sink(LogLevel threshold) {
  auto sink = std::make_shared<StreamSink>(stderr);
  // Colour is decided once, at creation; output redirected to a file or pipe stays plain.
  sink->set_formatter(std::make_unique<LineFormatter>(std::nullopt, ::isatty(STDERR_FILENO) == 1));
  sink->set_level(to_spdlog(threshold));
  return sink;
}

std::shared_ptr<spdlog::sinks::sink> make_console_sink(const std::string& name,
                                                       LogLevel threshold) {
  auto sink = std::make_shared<StreamSink>(stdout);
  sink->set_formatter(std::make_unique<LineFormatter>(name, ::isatty(STDOUT_FILENO) == 1));
  sink->set_level(to_spdlog(threshold));
  return std::make_shared<QueuedSink>(std::move(sink));
}

std::shared_ptr<spdlog::sinks::sink> make_level_file_sink(const std::filesystem::path& dir,
                                                          const std::string& prefix, LogLevel level,
                                                          int retention, const std::string& name) {
  // Can throw, as the constructor opens the file. The constructor also sets the level that the
  // queue then copies.
  auto sink = std::make_shared<LevelFileSink>(dir, prefix, level, retention);
  sink->set_formatter(std::make_unique<LineFormatter>(name, false));
  return std::make_shared<QueuedSink>(std::move(sink));
}

}  // namespace velmora::detail
