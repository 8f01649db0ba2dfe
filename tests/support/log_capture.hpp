// Records what the process-wide logger emits while it lives.
//
//   velmora::testing::LogCapture capture;           // TRACE and up for its lifetime
//   run_code_under_test();
//   EXPECT_TRUE(capture.contains("INFO", "Transaction started"));
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/utils/logger.hpp"

namespace velmora::testing {

struct LogLine {
  std::string level;    // "TRACE", "DEBUG", "INFO", "WARNING", "ERROR"
  std::string message;  // the message as logged (an exception's lines included)
  bool operator==(const LogLine& other) const = default;
};

// A line with its call site.
struct LogEntry {
  std::string level;
  std::string message;
  std::string file;  // base name of the calling source file
  unsigned line = 0;
};

// Sees every record at or above `min` from any thread, synchronously, even
// below the minimum level of the other outputs (which still get only theirs).
// Survives a `Logger` replacing the outputs. Several may be alive at once.
class LogCapture {
 public:
  explicit LogCapture(LogLevel min = LogLevel::TRACE);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<LogLine> messages() const;
  [[nodiscard]] std::vector<LogEntry> entries() const;
  // The messages logged at one level, in order.
  [[nodiscard]] std::vector<std::string> messages_at(std::string_view level) const;
  void clear();

  // A line with exactly this level and message.
  [[nodiscard]] bool contains(std::string_view level, std::string_view message) const;
  // A line at this level whose message contains `fragment`.
  [[nodiscard]] bool contains_text(std::string_view level, std::string_view fragment) const;
  // Lines with exactly this level and message.
  [[nodiscard]] std::size_t count(std::string_view level, std::string_view message) const;

 private:
  class Tap;
  std::unique_ptr<Tap> tap_;
};

// Sets the minimum level of the process-wide logger for its lifetime, as if
// LOGURU_LEVEL had named it; outputs built meanwhile (a `Logger`) take it.
class ScopedMinLevel {
 public:
  explicit ScopedMinLevel(LogLevel level);
  ~ScopedMinLevel();
  ScopedMinLevel(const ScopedMinLevel&) = delete;
  ScopedMinLevel& operator=(const ScopedMinLevel&) = delete;

 private:
  LogLevel previous_;
};

}  // namespace velmora::testing
