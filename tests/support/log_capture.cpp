/*
 * Collects log records through a tap registered with the logger, so that tests can query them by
 * level and text. The tap may be called while a test is reading, so its mutex guards the lines,
 * and queries return copies that stay valid after more logging or clear(). ScopedMinLevel
 * separately swaps the logger's minimum level for the length of a scope.
 */
#include "tests/support/log_capture.hpp"

#include <algorithm>

#include "velmora/utils/logger_tap.hpp"

namespace velmora::testing {

class LogCapture::Tap final : public velmora::detail::LogTap {
 public:
  // The entry with its own strings is built before locking, which keeps the locked part down to
  // one push.
  void record(const LogRecord& record) override {
    LogEntry line{std::string(level_name(record.level)), std::string(record.message),
                  std::string(record.file), record.line};
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }

  mutable std::mutex mutex;
  std::vector<LogEntry> lines;
};

LogCapture::LogCapture(LogLevel min) : tap_(std::make_unique<Tap>()) {
  velmora::detail::add_log_tap(tap_.get(), min);
}

LogCapture::~LogCapture() {
  // The logger was given a raw pointer, so the tap has to be unregistered before tap_ frees it;
  // the destructor body runs before members are destroyed.
  velmora::detail::remove_log_tap(tap_.get());
}

std::vector<LogLine> LogCapture::messages() const {
  std::vector<LogLine> found;
  std::lock_guard lock(tap_->mutex);
  found.reserve(tap_->lines.size());
  for (const LogEntry& line : tap_->lines) found.push_back({line.level, line.message});
  return found;
}

std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard lock(tap_->mutex);
  return tap_->lines;
}

std::vector<std::string> LogCapture::messages_at(std::string_view level) const {
  std::vector<std::string> found;
  std::lock_guard lock(tap_->mutex);
  for (const LogEntry& line : tap_->lines) {
    if (line.level == level) found.push_back(line.message);
  }
  return found;
}

void LogCapture::clear() {
  std::lock_guard lock(tap_->mutex);
  tap_->lines.clear();
}

bool LogCapture::contains(std::string_view level, std::string_view message) const {
  // Takes no lock itself, because count() locks the same non-recursive mutex.
  return count(level, message) > 0;
}

bool LogCapture::contains_text(std::string_view level, std::string_view fragment) const {
  std::lock_guard lock(tap_->mutex);
  return std::any_of(tap_->lines.begin(), tap_->lines.end(), [&](const LogEntry& line) {
    // The level has to match exactly but the text may sit anywhere: "timed out" finds "request
    // timed out", which contains() would not.
    return line.level == level && line.message.find(fragment) != std::string::npos;
  });
}

std::size_t LogCapture::count(std::string_view level, std::string_view message) const {
  std::lock_guard lock(tap_->mutex);
  return static_cast<std::size_t>(std::count_if(
      tap_->lines.begin(), tap_->lines.end(),
      [&](const LogEntry& line) { return line.level == level && line.message == message; }));
}

// Keeps the level that was in force, so nested scopes unwind correctly when destroyed in reverse
// order: the inner one restores the outer one's level, the outer one the original.
ScopedMinLevel::ScopedMinLevel(LogLevel level)
    : previous_(velmora::detail::exchange_min_level(level)) {}

ScopedMinLevel::~ScopedMinLevel() {
  velmora::detail::exchange_min_level(previous_);
}

}  // namespace velmora::testing
