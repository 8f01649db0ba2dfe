// Hooks of the process-wide logger for test fixtures: taps that see records
// beside the outputs, and the minimum level.
#pragma once

#include <string>

#include "velmora/utils/logger.hpp"

namespace velmora::detail {

// Receives every record at or above the level it was added with, synchronously
// on the logging thread, whatever the outputs' thresholds are. Taps survive
// reconfiguration. `record` must be thread-safe.
class LogTap {
 public:
  virtual ~LogTap() = default;
  virtual void record(const LogRecord& record) = 0;
};

void add_log_tap(LogTap* tap, LogLevel min);
void remove_log_tap(LogTap* tap);

// Replaces the minimum level and returns the previous one. Outputs built
// afterwards (by `Logger` or `make_stderr_sink`) take the new level; installed
// ones keep theirs.
LogLevel exchange_min_level(LogLevel level);

// Reads LOGURU_LEVEL ("INFO" when unset) and writes the value back into the
// environment; what the library does once when it is loaded.
std::string resolve_level_variable();

}  // namespace velmora::detail
