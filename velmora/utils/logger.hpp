// The process-wide logger `logger` and `Logger`, which sends its output to
// per-level daily files and the standard output.
//
//   velmora::logger.info("Transaction started");            // verbatim, braces and all
//   velmora::logger.trace("Elapsed time: {} seconds", secs);  // "{}" filled fmt-style
//   try { ... } catch (...) { velmora::logger.exception("load failed"); }
//
// A call without arguments writes its text unchanged; with arguments the text is
// an fmt format string. Each call records the caller's file and line. A level
// below every output's threshold returns before any formatting.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace spdlog::sinks {
class sink;
}

namespace velmora {

class Feishu;

// Severity numbers; only their order matters.
enum class LogLevel : int { TRACE = 5, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40 };

// The levels that can get a log file, in increasing severity.
inline constexpr LogLevel kLogLevels[] = {LogLevel::TRACE, LogLevel::DEBUG, LogLevel::INFO,
                                          LogLevel::WARNING, LogLevel::ERROR};

// "TRACE", "DEBUG", "INFO", "WARNING", "ERROR".
[[nodiscard]] std::string_view level_name(LogLevel level) noexcept;
// The level of an exact (case-sensitive) name, or nothing.
[[nodiscard]] std::optional<LogLevel> find_level(std::string_view name) noexcept;

// A level's record as the level lookup gives it.
struct LevelRecord {
  std::string_view name;
  int no = 0;
};

// One log record as outputs see it.
struct LogRecord {
  LogLevel level = LogLevel::INFO;
  std::string_view message;
  std::string_view file;  // base name of the calling source file
  std::uint32_t line = 0;
  std::chrono::system_clock::time_point time;
};

// True exactly when the record's level name equals `level` (case-sensitive).
[[nodiscard]] bool filter_log_level(const LogRecord& record, std::string_view level) noexcept;

// A call site: file, line and function. Filled by the default arguments of
// `current()`, which the compiler evaluates where the outermost call is written
// (GCC and clang both provide these builtins; clang 14 lacks
// std::source_location).
struct SourceLocation {
  [[nodiscard]] static constexpr SourceLocation current(
      const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE(),
      const char* function = __builtin_FUNCTION()) noexcept {
    return {file, line, function};
  }
  [[nodiscard]] constexpr const char* file_name() const noexcept { return file; }
  [[nodiscard]] constexpr std::uint32_t line() const noexcept { return line_number; }
  [[nodiscard]] constexpr const char* function_name() const noexcept { return function; }

  const char* file = "";
  std::uint32_t line_number = 0;
  const char* function = "";
};

// A message text together with the call site that logs it. Built implicitly
// from any text, so the call site is the caller's.
class LogFormat {
 public:
  // Implicit on purpose: every logging call passes a plain text.
  template <std::convertible_to<std::string_view> S>
  LogFormat(const S& text, SourceLocation location = SourceLocation::current()) noexcept
      : text_(text), location_(location) {}

  [[nodiscard]] std::string_view text() const noexcept { return text_; }
  [[nodiscard]] const SourceLocation& location() const noexcept { return location_; }

 private:
  std::string_view text_;
  SourceLocation location_;
};

namespace detail {
inline constexpr int kGateUnset = -1;
// The lowest severity that any output (or capture) takes; kGateUnset until loaded.
extern std::atomic<int> log_gate;
int load_log_gate() noexcept;
// A call site and its text, built only once a record has passed the gate and
// passed by address: as separate arguments they overflowed the argument
// registers, and the caller's loop then kept its own counter in memory even
// on the path below the gate.
struct LogCall {
  std::string_view text;
  const char* file;
  const char* function;
  std::uint32_t line;
};
void write_log(LogLevel level, const LogCall& call, bool with_exception);
void write_log_formatted(LogLevel level, const LogCall& call, fmt::format_args args,
                         bool with_exception);
}  // namespace detail

// The one process-wide logger. Stateless itself: the outputs live in the
// library, so it is usable during static initialisation and from every thread.
class ProcessLogger {
 public:
  template <class... Args>
  void trace(LogFormat format, const Args&... args) const {
    log(LogLevel::TRACE, format, args...);
  }
  template <class... Args>
  void debug(LogFormat format, const Args&... args) const {
    log(LogLevel::DEBUG, format, args...);
  }
  template <class... Args>
  void info(LogFormat format, const Args&... args) const {
    log(LogLevel::INFO, format, args...);
  }
  template <class... Args>
  void warning(LogFormat format, const Args&... args) const {
    log(LogLevel::WARNING, format, args...);
  }
  template <class... Args>
  void error(LogFormat format, const Args&... args) const {
    log(LogLevel::ERROR, format, args...);
  }
  // ERROR with the exception being handled (type, text, nested causes) appended
  // on the following lines; call it inside a catch block.
  template <class... Args>
  void exception(LogFormat format, const Args&... args) const {
    emit(LogLevel::ERROR, format, true, args...);
  }
  template <class... Args>
  void log(LogLevel level, LogFormat format, const Args&... args) const {
    emit(level, format, false, args...);
  }

  // Whether a record at `level` would reach any output.
  [[nodiscard]] bool enabled(LogLevel level) const noexcept {
    int gate = detail::log_gate.load(std::memory_order_relaxed);
    if (gate == detail::kGateUnset) [[unlikely]]
      gate = detail::load_log_gate();
    return static_cast<int>(level) >= gate;
  }

  // The minimum level, read once from LOGURU_LEVEL (default "INFO").
  [[nodiscard]] LogLevel min_level() const noexcept;
  // Level lookup by exact name; ValueError for a name that is no level.
  [[nodiscard]] LevelRecord level(std::string_view name) const;

  // Removes every output and installs `sinks` (each with its own threshold).
  // Records queued by the replaced outputs are written out first.
  void configure(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks) const;
  // Waits until every record logged so far has been written by every output.
  void flush() const;

 private:
  template <class... Args>
  void emit(LogLevel level, const LogFormat& format, bool with_exception,
            const Args&... args) const {
    // One load and one compare. An unloaded gate lets the record through to
    // the library, which loads it and filters the record there.
    if (static_cast<int>(level) < detail::log_gate.load(std::memory_order_relaxed)) return;
    const SourceLocation& where = format.location();
    const detail::LogCall call{format.text(), where.file, where.function, where.line_number};
    if constexpr (sizeof...(Args) == 0) {
      detail::write_log(level, call, with_exception);
    } else {
      detail::write_log_formatted(level, call, fmt::make_format_args(args...), with_exception);
    }
  }
};

inline constexpr ProcessLogger logger{};

// Sends all of the process's log output to one file per level and day in
// `log_dir` and to the standard output; the last one built wins. Owns no output:
// destroying it changes nothing.
class Logger {
 public:
  // Fails with the file system's error (leaving the outputs unchanged) when the
  // directory cannot be created or a log file cannot be opened.
  explicit Logger(std::string name, std::optional<std::string> log_dir = std::nullopt,
                  int retention = 5, std::string monitor_type = "Feishu", std::string prefix = "");

  std::optional<std::string> log_dir;
  int retention;
  std::string name;
  std::string log_format;
  std::string min_level;
  int min_level_no;
  std::string monitor_type;
  std::shared_ptr<Feishu> monitor;  // set when monitor_type is "Feishu"

  template <class... Args>
  void trace(LogFormat format, const Args&... args) const {
    logger.trace(format, args...);
  }
  template <class... Args>
  void debug(LogFormat format, const Args&... args) const {
    logger.debug(format, args...);
  }
  template <class... Args>
  void info(LogFormat format, const Args&... args) const {
    logger.info(format, args...);
  }
  template <class... Args>
  void warning(LogFormat format, const Args&... args) const {
    logger.warning(format, args...);
  }
  template <class... Args>
  void error(LogFormat format, const Args&... args) const {
    logger.error(format, args...);
  }
  template <class... Args>
  void exception(LogFormat format, const Args&... args) const {
    logger.exception(format, args...);
  }
};

}  // namespace velmora
