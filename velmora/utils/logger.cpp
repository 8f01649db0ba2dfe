#include "velmora/utils/logger.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

#include <spdlog/logger.h>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/utils/logger_sinks.hpp"
#include "velmora/utils/logger_tap.hpp"

namespace velmora {

namespace detail {
std::atomic<int> log_gate{kGateUnset};
}  // namespace detail

namespace {

constexpr const char* kLevelVariable = "LOGURU_LEVEL";

struct Tap {
  detail::LogTap* tap;
  LogLevel min;
};

// Everything behind `logger`. Built on first use and never destroyed, so that
// code running in static destructors can still log.
struct Core {
  Core() {
    level_text = detail::resolve_level_variable();
    const auto named = find_level(level_text);
    unknown_level = !named.has_value();
    min_level.store(named.value_or(LogLevel::INFO));
    engine.store(make_engine({detail::make_stderr_sink(min_level.load())}));
    detail::log_gate.store(static_cast<int>(min_level.load()), std::memory_order_relaxed);
    std::atexit([] { shutdown(); });
  }

  static std::shared_ptr<spdlog::logger> make_engine(
      std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks) {
    auto made = std::make_shared<spdlog::logger>("velmora", sinks.begin(), sinks.end());
    made->set_level(spdlog::level::trace);
    return made;
  }

  // Writes out what the queued outputs hold; later records bypass the queues.
  static void shutdown();

  // Recomputed whenever the minimum level or the taps change.
  void update_gate() {
    int gate = static_cast<int>(min_level.load());
    for (const Tap& tap : taps) gate = std::min(gate, static_cast<int>(tap.min));
    detail::log_gate.store(gate, std::memory_order_relaxed);
  }

  std::string level_text;
  std::atomic<LogLevel> min_level{LogLevel::INFO};  // changed only by the test hook
  bool unknown_level = false;
  std::atomic<std::shared_ptr<spdlog::logger>> engine;
  std::atomic<std::uint64_t> engine_version{0};  // raised after each replacement of `engine`
  std::mutex configure_mutex;
  std::mutex taps_mutex;  // also guards min_level changes
  std::vector<Tap> taps;
  std::atomic<int> tap_count{0};
};

Core& core() {
  static Core* const instance = new Core();
  return *instance;
}

void Core::shutdown() {
  auto current = core().engine.load();
  for (const auto& sink : current->sinks()) {
    if (auto queued = std::dynamic_pointer_cast<detail::QueuedSink>(sink)) queued->stop();
  }
  current->flush();
}

// The engine as this thread last loaded it. Loading the shared one costs
// atomic read-modify-writes on a cache line that all logging threads share, so
// each thread reloads it only after `configure` has replaced it. The cache is
// reached through a plain pointer so that a call made while the thread's
// objects are being destroyed finds it gone and loads the engine itself.
struct EngineCache {
  std::uint64_t version = 0;
  std::shared_ptr<spdlog::logger> engine;
};
thread_local EngineCache* engine_cache = nullptr;
thread_local bool engine_cache_gone = false;
struct EngineCacheOwner {
  EngineCacheOwner() = default;
  EngineCacheOwner(const EngineCacheOwner&) = delete;
  EngineCacheOwner& operator=(const EngineCacheOwner&) = delete;
  ~EngineCacheOwner() {
    delete engine_cache;
    engine_cache = nullptr;
    engine_cache_gone = true;
  }
};
thread_local EngineCacheOwner engine_cache_owner;

// `held` keeps the engine alive when the thread has no cache.
spdlog::logger& current_engine(Core& c, std::shared_ptr<spdlog::logger>& held) {
  const std::uint64_t version = c.engine_version.load(std::memory_order_acquire);
  EngineCache* cache = engine_cache;
  if (cache != nullptr && cache->version == version) [[likely]]
    return *cache->engine;
  if (cache == nullptr) {
    if (engine_cache_gone) {
      held = c.engine.load();
      return *held;
    }
    static_cast<void>(&engine_cache_owner);  // registers the cache's release at thread exit
    cache = engine_cache = new EngineCache;
  }
  cache->engine = c.engine.load();
  cache->version = version;
  return *cache->engine;
}

// Loading the library fixes the minimum level and sets LOGURU_LEVEL.
[[maybe_unused]] const bool loaded = [] {
  Core& c = core();
  if (c.unknown_level) {
    logger.warning("LOGURU_LEVEL names no level: {}; using INFO", quote_text(c.level_text));
  }
  return true;
}();

}  // namespace

std::string_view level_name(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::TRACE:
      return "TRACE";
    case LogLevel::DEBUG:
      return "DEBUG";
    case LogLevel::INFO:
      return "INFO";
    case LogLevel::WARNING:
      return "WARNING";
    case LogLevel::ERROR:
      return "ERROR";
  }
  return "UNKNOWN";
}

std::optional<LogLevel> find_level(std::string_view name) noexcept {
  for (LogLevel level : kLogLevels) {
    if (level_name(level) == name) return level;
  }
  return std::nullopt;
}

bool filter_log_level(const LogRecord& record, std::string_view level) noexcept {
  return level_name(record.level) == level;
}

namespace {

std::string_view base_name(std::string_view path) noexcept {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The exception being handled, as the lines that follow an exception record.
std::string current_exception_text() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return {};
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    return describe_exception(error);
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

namespace detail {

int load_log_gate() noexcept {
  core();
  return log_gate.load(std::memory_order_relaxed);
}

std::string resolve_level_variable() {
  const char* given = std::getenv(kLevelVariable);
  std::string value = given != nullptr ? given : "INFO";
  ::setenv(kLevelVariable, value.c_str(), 1);
  return value;
}

LogLevel exchange_min_level(LogLevel level) {
  Core& c = core();
  std::lock_guard lock(c.taps_mutex);
  const LogLevel previous = c.min_level.exchange(level);
  c.update_gate();
  return previous;
}

void add_log_tap(LogTap* tap, LogLevel min) {
  Core& c = core();
  std::lock_guard lock(c.taps_mutex);
  c.taps.push_back({tap, min});
  c.tap_count.store(static_cast<int>(c.taps.size()), std::memory_order_release);
  c.update_gate();
}

void remove_log_tap(LogTap* tap) {
  Core& c = core();
  std::lock_guard lock(c.taps_mutex);
  std::erase_if(c.taps, [tap](const Tap& held) { return held.tap == tap; });
  c.tap_count.store(static_cast<int>(c.taps.size()), std::memory_order_release);
  c.update_gate();
}

namespace {

void write_message(LogLevel level, const LogCall& call, std::string_view message,
                   bool with_exception) {
  const SourceLocation where{call.file, call.line, call.function};
  std::string extended;
  if (with_exception) {
    const std::string trace = current_exception_text();
    if (!trace.empty()) {
      extended.reserve(message.size() + 1 + trace.size());
      extended.append(message).append(1, '\n').append(trace);
      message = extended;
    }
  }
  Core& c = core();
  const auto time = spdlog::log_clock::now();
  if (static_cast<int>(level) >= static_cast<int>(c.min_level.load(std::memory_order_relaxed))) {
    const spdlog::source_loc source{where.file_name(), static_cast<int>(where.line()),
                                    where.function_name()};
    const auto spd_level = to_spdlog(level);
    std::shared_ptr<spdlog::logger> held;
    current_engine(c, held).log(time, source, spd_level,
                                spdlog::string_view_t(message.data(), message.size()));
  }
  if (c.tap_count.load(std::memory_order_acquire) > 0) {
    const LogRecord record{level, message, base_name(where.file_name()), where.line(), time};
    std::lock_guard lock(c.taps_mutex);
    for (const Tap& tap : c.taps) {
      if (static_cast<int>(level) >= static_cast<int>(tap.min)) tap.tap->record(record);
    }
  }
}

}  // namespace

void write_log(LogLevel level, const LogCall& call, bool with_exception) {
  write_message(level, call, call.text, with_exception);
}

void write_log_formatted(LogLevel level, const LogCall& call, fmt::format_args args,
                         bool with_exception) {
  const std::string_view format = call.text;
  // Formatted on the stack: a message of usual length costs no allocation.
  fmt::memory_buffer message;
  try {
    // Through fmt's own appender the text goes straight into the buffer.
    fmt::vformat_to(fmt::appender(message), fmt::string_view(format.data(), format.size()), args);
  } catch (const fmt::format_error& error) {
    // A bad format must not turn a log call into a failure: keep the text as given.
    const std::string_view note = error.what();
    message.clear();
    message.append(format);
    message.append(std::string_view(" [format error: "));
    message.append(note);
    message.push_back(']');
  }
  write_message(level, call, std::string_view(message.data(), message.size()), with_exception);
}

}  // namespace detail

LogLevel ProcessLogger::min_level() const noexcept {
  return core().min_level.load();
}

LevelRecord ProcessLogger::level(std::string_view name) const {
  const auto found = find_level(name);
  if (!found) throw ValueError("Level '" + std::string(name) + "' does not exist");
  return {level_name(*found), static_cast<int>(*found)};
}

void ProcessLogger::configure(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks) const {
  Core& c = core();
  std::lock_guard lock(c.configure_mutex);
  auto previous = c.engine.exchange(Core::make_engine(std::move(sinks)));
  c.engine_version.fetch_add(1, std::memory_order_release);
  // The replaced outputs write out what they still hold before they go.
  previous->flush();
}

void ProcessLogger::flush() const {
  core().engine.load()->flush();
}

}  // namespace velmora
