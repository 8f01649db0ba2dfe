/*
 * Tests the process-wide logger from the call to the output: the level variable, the minimum
 * level, message formatting, exception text, level lookup and captures. The tests share one
 * logger, one environment and one stderr, so scoped helpers put changes back, and tests that
 * replace the outputs finish by installing a stderr sink again. Most results are read through a
 * capture; the stderr tests point fd 2 at a file and read that instead.
 */
#include "velmora/utils/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/utils/logger_sinks.hpp"
#include "velmora/utils/logger_tap.hpp"

namespace {

using velmora::logger;
using velmora::LogLevel;
using velmora::testing::LogCapture;
using velmora::testing::LogLine;
using velmora::testing::ScopedMinLevel;

// Counts how often fmt formats it, to see whether a call formatted at all.
struct Counted {
  // A pointer, so that the formatter can count through a const value and copies share one counter.
  std::atomic<int>* formatted;
};

}  // namespace

// A specialisation of fmt's template cannot sit inside the unnamed namespace, which is therefore
// closed before it and reopened after it. The base class supplies the parsing of the format spec.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& value, fmt::format_context& ctx) const {
    ++*value.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace {

// Restores an environment variable on scope exit.
class ScopedEnv {
 public:
  // Only saves the value and leaves the variable as it is. The value is copied because a later
  // setenv may invalidate the pointer from getenv.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again, not set to an empty string; one that was empty
    // comes back empty.
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive the object; a literal does.
  const char* name_;
  std::optional<std::string> saved_;
};

// Sends fd 2 to a file for its lifetime; `text()` reads what was written.
class StderrToFile {
 public:
  StderrToFile() : path_(::testing::TempDir() + "stderr-" + std::to_string(::getpid()) + ".txt") {
    // Text still buffered for the old stderr must go out before the switch, or it would land in
    // the file.
    std::fflush(stderr);
    // The duplicate keeps the original stderr open, so that the destructor can put it back on fd
    // 2.
    saved_ = ::dup(STDERR_FILENO);
    const int file = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~StderrToFile() {
    // Flushed while fd 2 is still the file, so that late output does not reach the real stderr.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::remove(path_.c_str());
  }
  std::string text() const {
    std::fflush(stderr);
    // A separate stream reads from the start of the file, whatever the position of the writing
    // descriptor. An empty file gives an empty string.
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

TEST(LevelVariable, UnsetReadsInfoAndIsWrittenBack) {
  ScopedEnv keep("LOGURU_LEVEL");
  ::unsetenv("LOGURU_LEVEL");
  // The call has a side effect: finding nothing, it puts the default into the environment as well
  // as returning it.
  EXPECT_EQ(velmora::detail::resolve_level_variable(), "INFO");
  ASSERT_NE(std::getenv("LOGURU_LEVEL"), nullptr);
  EXPECT_STREQ(std::getenv("LOGURU_LEVEL"), "INFO");

  ::setenv("LOGURU_LEVEL", "TRACE", 1);
  EXPECT_EQ(velmora::detail::resolve_level_variable(), "TRACE");
  EXPECT_STREQ(std::getenv("LOGURU_LEVEL"), "TRACE");
}

TEST(LevelVariable, SetOnceTheLibraryIsLoaded) {
  // The library has loaded before any test runs.
  EXPECT_NE(std::getenv("LOGURU_LEVEL"), nullptr);
}

TEST(ProcessLogger, MinimumInfoDropsTraceAndDebugEverywhere) {
  ScopedMinLevel info(LogLevel::INFO);
  std::atomic<int> formatted{0};
  EXPECT_FALSE(logger.enabled(LogLevel::TRACE));
  EXPECT_FALSE(logger.enabled(LogLevel::DEBUG));
  EXPECT_TRUE(logger.enabled(LogLevel::INFO));
  logger.trace("{}", Counted{&formatted});
  logger.debug("{}", Counted{&formatted});
  EXPECT_EQ(formatted.load(), 0);  // a disabled level formats nothing

  LogCapture capture(LogLevel::INFO);  // at INFO the capture does not lower the gate
  // The same check with a capture attached: listening at INFO must not let DEBUG through.
  logger.debug("dropped");
  logger.info("kept");
  EXPECT_EQ(capture.messages(), (std::vector<LogLine>{{"INFO", "kept"}}));
}

TEST(ProcessLogger, StderrOutputTakesTraceWhenTheMinimumIsTrace) {
  ScopedMinLevel trace(LogLevel::TRACE);
  StderrToFile err;
  // TRACE has to pass twice, at the logger's minimum and at the sink's own level, so both are
  // lowered. The redirect comes first, so that the sink is made with fd 2 already on the file.
  logger.configure({velmora::detail::make_stderr_sink(LogLevel::TRACE)});
  logger.trace("low level {}", 7);
  const std::string text = err.text();
  EXPECT_THAT(text, ::testing::HasSubstr("[TRACE] [logger_test.cpp]"));
  EXPECT_THAT(text, ::testing::HasSubstr("low level 7\n"));
  logger.configure({velmora::detail::make_stderr_sink(LogLevel::INFO)});
}

// The capture opens the logger's gate to DEBUG, so only the stderr sink's own level can still keep
// that line out.
TEST(ProcessLogger, StderrOutputAtInfoDropsDebugEvenWhileACaptureWantsIt) {
  ScopedMinLevel info(LogLevel::INFO);
  StderrToFile err;
  logger.configure({velmora::detail::make_stderr_sink(LogLevel::INFO)});
  LogCapture capture;  // lowers the gate to TRACE for itself only
  logger.debug("only for the capture");
  logger.warning("for both");
  EXPECT_TRUE(capture.contains("DEBUG", "only for the capture"));
  const std::string text = err.text();
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("only for the capture")));
  EXPECT_THAT(text, ::testing::HasSubstr("[WARNING]"));
  EXPECT_THAT(text, ::testing::HasSubstr("for both"));
  logger.configure({velmora::detail::make_stderr_sink(LogLevel::INFO)});
}

TEST(ProcessLogger, BracesAreSubstitutedOnlyWhenArgumentsAreGiven) {
  LogCapture capture;
  // Without arguments the text is not parsed at all. As a format string, this one would fail for
  // want of values for {} and {b}.
  logger.info("SELECT * FROM t WHERE a = '{}' AND b = {b}");
  logger.info("{} rows in {} seconds", 12, "0.07");
  // With an argument the string is parsed, so the doubled braces shrink to a literal {}.
  logger.info("{{}} literal with {}", 1);
  logger.info("{} missing argument {}", 1);  // a bad format keeps the text instead of raising
  const auto lines = capture.messages_at("INFO");
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], "SELECT * FROM t WHERE a = '{}' AND b = {b}");
  EXPECT_EQ(lines[1], "12 rows in 0.07 seconds");
  EXPECT_EQ(lines[2], "{} literal with 1");
  EXPECT_THAT(lines[3], ::testing::StartsWith("{} missing argument {} [format error: "));
}

TEST(ProcessLogger, EachLevelCarriesItsNameAndTheCallSite) {
  LogCapture capture;
  // The five calls must stay on consecutive lines straight after this one: call i is expected at
  // `line + i`, so a blank or comment line between them breaks the test.
  const unsigned line = __LINE__ + 1;
  logger.trace("t");
  logger.debug("d");
  logger.info("i");
  logger.warning("w");
  logger.error("e");
  const auto lines = capture.entries();
  ASSERT_EQ(lines.size(), 5U);
  const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, names[i]);
    EXPECT_EQ(lines[i].file, "logger_test.cpp");
    EXPECT_EQ(lines[i].line, line + i);
  }
}

TEST(ProcessLogger, ExceptionAppendsTheHandledErrorWithItsCauses) {
  LogCapture capture;
  try {
    try {
      throw velmora::KeyError("inner");
    } catch (...) {
      // Attaches the KeyError being handled to the new ValueError, which gives the chain that is
      // printed from the outermost error inwards, one per line.
      std::throw_with_nested(velmora::ValueError("outer"));
    }
  } catch (...) {
    logger.exception("load of {} failed", "bars");
  }
  try {
    // An int carries no message, so the log can only say "unknown exception". The braces stay, as
    // no arguments are passed.
    throw 42;
  } catch (...) {
    logger.exception("odd {}");
  }
  // Outside any handler there is no current exception, so the message stands alone, still at
  // ERROR.
  logger.exception("no error at hand");
  EXPECT_EQ(
      capture.messages(),
      (std::vector<LogLine>{{"ERROR", "load of bars failed\nValueError: outer\nKeyError: inner"},
                            {"ERROR", "odd {}\nunknown exception"},
                            {"ERROR", "no error at hand"}}));
}

TEST(ProcessLogger, LevelLookup) {
  EXPECT_EQ(logger.level("TRACE").name, "TRACE");
  // Starting from 0 also requires TRACE to have a number above 0; after that each level must
  // exceed the one before.
  int previous = 0;
  for (const char* name : {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR"}) {
    const auto record = logger.level(name);
    EXPECT_GT(record.no, previous) << name;
    previous = record.no;
  }
  try {
    (void)logger.level("info");
    FAIL() << "lower-case name accepted";
  } catch (const velmora::ValueError& error) {
    EXPECT_STREQ(error.what(), "Level 'info' does not exist");
  }
}

// No case folding and no prefix match: "WARN" is refused even though WARNING begins with it.
TEST(ProcessLogger, FilterLogLevelMatchesTheExactName) {
  velmora::LogRecord record;
  record.level = LogLevel::WARNING;
  EXPECT_TRUE(velmora::filter_log_level(record, "WARNING"));
  EXPECT_FALSE(velmora::filter_log_level(record, "warning"));
  EXPECT_FALSE(velmora::filter_log_level(record, "WARN"));
  EXPECT_FALSE(velmora::filter_log_level(record, "ERROR"));
}

TEST(ProcessLogger, CaptureSeesEveryLineFromManyThreads) {
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) logger.debug("thread {} line {}", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 times 500 is 4000 lines; the exact count catches lost lines as well as doubled ones. With no
  // flush in between, a line must be captured by the time its log call returns.
  EXPECT_EQ(capture.messages().size(), 8U * 500U);
  EXPECT_TRUE(capture.contains("DEBUG", "thread 7 line 499"));
}

TEST(ProcessLogger, CaptureOutlivesReconfiguration) {
  LogCapture capture;
  // Removes all configured outputs. The capture is not one of them, so it must go on receiving
  // lines.
  logger.configure({});
  logger.info("after the outputs were replaced");
  EXPECT_TRUE(capture.contains("INFO", "after the outputs were replaced"));
  logger.configure({velmora::detail::make_stderr_sink(logger.min_level())});
}

}  // namespace
