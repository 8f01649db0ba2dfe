/*
 * Builds real Logger objects on scratch directories and reads back what they wrote: which files
 * appear, how a line looks, and where lines go once another Logger is built. The outputs are
 * shared by the whole process, so constructing a Logger redirects the global `logger` and every
 * earlier Logger as well. Records may wait in a queue, so most tests flush before reading. Others
 * leave the flush out on purpose, to show that replacing the outputs or ending the process writes
 * everything. The last test replaces the outputs while several threads are logging.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <latch>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_test.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/utils/logger.hpp"
#include "velmora/utils/logger_sinks.hpp"
#include "velmora/utils/monitor/feishu.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::Logger;
using velmora::logger;
using velmora::LogLevel;
using velmora::testing::ScopedMinLevel;

// Uses local time, to agree with the date in the log file names and at the start of each line. A
// test that runs across midnight could compare two different days.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

using velmora::testing::read_file;

// Returns a set because directory iteration has no fixed order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// A scratch directory per test and process; the outputs go back to stderr afterwards.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) /
            ("velmora-logger-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(::getpid()));
    // A process id can come round again, so a directory left by an earlier run is removed first.
    fs::remove_all(root_);
    fs::create_directory(root_);
  }
  void TearDown() override {
    // The outputs are replaced before the directory is removed, so that no sink goes on writing to
    // files in it.
    logger.configure({velmora::detail::make_stderr_sink(logger.min_level())});
    fs::remove_all(root_);
  }
  std::string dir(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(LoggerTest, InstallsOneFilePerLevelAtOrAboveTheMinimum) {
  struct Case {
    LogLevel min;
    std::string prefix;
    std::set<std::string> stems;
  };
  const Case cases[] = {
      {LogLevel::INFO, "", {"info", "warning", "error"}},
      {LogLevel::TRACE, "", {"trace", "debug", "info", "warning", "error"}},
      {LogLevel::ERROR, "", {"error"}},
      {LogLevel::WARNING, "node", {"node.warning", "node.error"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Has to be set before the Logger is built, since the set of files follows the minimum in
    // force at that moment. It ends with the loop pass, before the next case sets its own.
    ScopedMinLevel min(c.min);
    const std::string where = dir("case" + std::to_string(n++));
    Logger built("files", where, 5, "none", c.prefix);
    std::set<std::string> expected;
    for (const std::string& stem : c.stems) expected.insert(stem + "." + today() + ".log");
    EXPECT_EQ(names_in(where), expected) << built.min_level;
  }
}

TEST_F(LoggerTest, EachFileHoldsItsLevelInTheLineTemplate) {
  ScopedMinLevel min(LogLevel::INFO);
  const std::string where = dir("logs");
  // The name holds a brace pair and a colour tag, both of which must reach the file as plain text.
  Logger built("desk {name} <red>", where, 5, "none");
  // The expected line number is that of the next statement, so nothing may be put between these
  // two. The info call after it is checked as line + 1.
  const int line = __LINE__ + 1;
  built.warning("close to the limit {x}");
  // Goes through the global logger, yet is expected under the name of the Logger built above.
  logger.info("{} rows", 3);
  logger.debug("below the minimum");
  logger.flush();

  const std::string warning = read_file(fs::path(where) / ("warning." + today() + ".log"));
  const std::regex expected(
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] \[)" + std::to_string(::getpid()) +
      R"(\] \[WARNING\] \[logger_config_test\.cpp\] \[)" + std::to_string(line) +
      R"(\] \[desk \{name\} <red>\] close to the limit \{x\}\n)");
  // A full match, not a search, so the file must hold this one line and nothing else.
  EXPECT_TRUE(std::regex_match(warning, expected)) << warning;
  EXPECT_TRUE(warning.starts_with("[" + today() + " "));

  const std::string info = read_file(fs::path(where) / ("info." + today() + ".log"));
  EXPECT_THAT(info,
              ::testing::EndsWith("] [INFO] [logger_config_test.cpp] [" + std::to_string(line + 1) +
                                  "] [desk {name} <red>] 3 rows\n"));
  EXPECT_EQ(read_file(fs::path(where) / ("error." + today() + ".log")), "");
  EXPECT_THAT(info, ::testing::Not(::testing::HasSubstr("close to the limit")));
  EXPECT_THAT(info + warning, ::testing::Not(::testing::HasSubstr("below the minimum")));
}

TEST_F(LoggerTest, FieldsFollowTheArguments) {
  ScopedMinLevel min(LogLevel::INFO);
  velmora::FeishuSetting setting;
  setting.app_id = "cli_fields";
  setting.users = {{"ops", "ou_ops"}};
  // Must come before the construction, which takes the monitor's setting from here.
  velmora::configure_feishu(setting);
  const Logger built("my{x}", dir("fields"), 3);
  // Clears the shared setting again. The checks below still find "cli_fields", so the Logger's
  // monitor does not depend on the shared setting staying as it was.
  velmora::configure_feishu({});

  EXPECT_EQ(built.log_dir, dir("fields"));
  EXPECT_EQ(built.retention, 3);
  EXPECT_EQ(built.name, "my{x}");
  EXPECT_EQ(built.log_format,
            "<green>[{time}]</green> <yellow>[{process}]</yellow> <level>[{level}]</level> "
            "<blue>[{file}]</blue> <magenta>[{line}]</magenta> <cyan>[my{x}]</cyan> "
            "<level>{message}</level>");
  EXPECT_EQ(built.min_level, "INFO");
  EXPECT_EQ(built.min_level_no, logger.level("INFO").no);
  EXPECT_EQ(built.monitor_type, "Feishu");
  ASSERT_NE(built.monitor, nullptr);
  EXPECT_EQ(built.monitor->app_id, "cli_fields");
  EXPECT_EQ(built.monitor->users.at("ops"), "ou_ops");
  // The setting above names only "ops"; the "all" entry is expected without being configured.
  EXPECT_EQ(built.monitor->users.at("all"), "all");
  EXPECT_EQ(built.monitor->target(), "");

  // All of these must build without throwing and have no monitor. The first two differ from the
  // accepted "Feishu" in case alone.
  for (const char* other : {"feishu", "FEISHU", "", "Slack"}) {
    EXPECT_EQ(Logger("m", std::nullopt, 5, other).monitor, nullptr) << other;
  }
}

TEST_F(LoggerTest, ASecondLoggerTakesOverEveryLine) {
  ScopedMinLevel min(LogLevel::INFO);
  const std::string first_dir = dir("first");
  const std::string second_dir = dir("second");
  const Logger first("first", first_dir, 5, "none");
  first.info("before");
  const Logger second("second", second_dir, 5, "none");
  // Called on the older object on purpose: the line must land in the second directory and carry
  // the second name.
  first.info("after");
  logger.flush();

  const std::string first_info = read_file(fs::path(first_dir) / ("info." + today() + ".log"));
  const std::string second_info = read_file(fs::path(second_dir) / ("info." + today() + ".log"));
  EXPECT_THAT(first_info, ::testing::HasSubstr("[first] before\n"));
  EXPECT_THAT(first_info, ::testing::Not(::testing::HasSubstr("after")));
  EXPECT_THAT(second_info, ::testing::EndsWith("[second] after\n"));
  EXPECT_THAT(second_info, ::testing::Not(::testing::HasSubstr("before")));
}

TEST_F(LoggerTest, ReplacingTheOutputsWritesOutWhatTheyHeld) {
  ScopedMinLevel min(LogLevel::INFO);
  const std::string first_dir = dir("first");
  const Logger first("first", first_dir, 5, "none");
  // Enough records that some may still be queued when the next Logger takes over.
  for (int i = 0; i < 5000; ++i) logger.info("queued {}", i);
  const Logger second("second", dir("second"), 5, "none");  // no explicit flush
  const std::string text = read_file(fs::path(first_dir) / ("info." + today() + ".log"));
  // The count shows a lost or doubled line, and the check below shows that the last record came
  // last.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5000);
  EXPECT_THAT(text, ::testing::EndsWith("queued 4999\n"));
}

TEST_F(LoggerTest, WithoutADirectoryOnlyTheStandardOutputIsWritten) {
  ScopedMinLevel min(LogLevel::INFO);
  const fs::path out = root_ / "stdout.txt";
  // Text already buffered must go to the old target before the descriptor is switched.
  std::fflush(stdout);
  // Keeps a second descriptor for the real standard output, so that it can be put back afterwards.
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  {
    const Logger none("console");
    logger.info("to stdout {}", 1);
    logger.debug("not at this minimum");
    // An empty directory text must behave like no directory at all, not like the current one.
    const Logger empty("console-empty", std::string(), 5, "none");
    logger.warning("again");
    logger.flush();
  }
  // Flushed again before the switch back, or buffered lines would miss the file and end up on the
  // real output.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);

  const std::string text = read_file(out);
  EXPECT_THAT(text, ::testing::HasSubstr("] [INFO] [logger_config_test.cpp] ["));
  EXPECT_THAT(text, ::testing::HasSubstr("] [console] to stdout 1\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("] [console-empty] again\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("not at this minimum")));
  EXPECT_EQ(text.find('\x1b'), std::string::npos);  // no colour off a terminal
  EXPECT_EQ(names_in(root_), std::set<std::string>{"stdout.txt"});
}

TEST_F(LoggerTest, AnExistingDirectoryIsUsedAsItIs) {
  const fs::path where = root_ / "existing";
  fs::create_directory(where);
  std::ofstream(where / "notes.txt") << "keep";
  const Logger built("x", where.string(), 5, "none");
  EXPECT_EQ(read_file(where / "notes.txt"), "keep");
  // Nothing was logged, so the file must have been created by the constructor itself.
  EXPECT_TRUE(fs::exists(where / ("error." + today() + ".log")));
}

TEST_F(LoggerTest, AFailedConstructionLeavesThePreviousOutputs) {
  ScopedMinLevel min(LogLevel::INFO);
  const std::string kept_dir = dir("kept");
  const Logger kept("kept", kept_dir, 5, "none");

  EXPECT_THROW(Logger("lost", dir("no/such/parent"), 5, "none"), velmora::FileNotFoundError);
  // Only the last directory of a path may be created. A missing parent must fail without leaving
  // part of the path behind.
  EXPECT_FALSE(fs::exists(root_ / "no"));

  // The temporary stream closes at the end of this statement, so a complete regular file stands
  // where the directory is asked for.
  std::ofstream(root_ / "plain-file") << "not a directory";
  EXPECT_THROW(Logger("lost", dir("plain-file"), 5, "none"), velmora::OSError);

  // Both failed constructions must have left the outputs alone, so this line still goes to the
  // first Logger's file under its name.
  logger.info("still here");
  logger.flush();
  EXPECT_THAT(read_file(fs::path(kept_dir) / ("info." + today() + ".log")),
              ::testing::EndsWith("[kept] still here\n"));
}

TEST_F(LoggerTest, ParentMissingGivesTheFileSystemErrorText) {
  const std::string where = dir("missing/leaf");
  // Caught by hand because the text of the error is checked, not just its type.
  try {
    Logger built("x", where, 5, "none");
    FAIL() << "built in a missing parent";
  } catch (const velmora::FileNotFoundError& error) {
    EXPECT_EQ(std::string(error.what()), "[Errno 2] No such file or directory: '" + where + "'");
  }
}

// The child of QueuedRecordsAreWrittenAtProcessExit.
[[maybe_unused]] const bool exit_child = velmora::testing::register_child_test(
    "VELMORA_LOGGER_EXIT_DIR", "LoggerExitChild", "LogsAndExits", [] {
      ScopedMinLevel min(LogLevel::INFO);
      // Static, so that the Logger lives until the process ends and its destruction on leaving
      // this function can't be what writes the queue out.
      static const Logger built("exit", std::getenv("VELMORA_LOGGER_EXIT_DIR"), 5, "none");
      for (int i = 0; i < 20000; ++i) logger.info("line {}", i);
      // No flush: the normal exit writes out what is still queued.
    });

TEST_F(LoggerTest, QueuedRecordsAreWrittenAtProcessExit) {
  const std::string where = dir("exit");
  // The child is this same test program, started again with a filter that selects only the child
  // test.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string env_dir = "VELMORA_LOGGER_EXIT_DIR=" + where;
  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) env_texts.emplace_back(*entry);
  env_texts.push_back(env_dir);
  // The pointers are taken only after the last text was added: a growing vector moves its strings,
  // and short ones keep their characters inside the object.
  std::vector<char*> env;
  for (auto& text : env_texts) env.push_back(text.data());
  // posix_spawn finds the end of both arrays by a null pointer.
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=LoggerExitChild.LogsAndExits";
  std::string quiet = "--gtest_brief=1";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), quiet.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the child's own test report out of this program's output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // posix_spawn returns the error number itself, so 0 means the child was started.
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The file is complete only once the child has ended, so waiting has to come before reading.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Rules out an end by signal as well as a failing exit code.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string text = read_file(fs::path(where) / ("info." + today() + ".log"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20000);
  EXPECT_THAT(text, ::testing::EndsWith("[exit] line 19999\n"));
}

// The thread and index of each "<thread> <index>" message in a file's lines, in file order.
std::vector<std::pair<int, int>> numbered_messages(const fs::path& file) {
  std::vector<std::pair<int, int>> out;
  std::istringstream lines(read_file(file));
  // Anchored at the line end: "] 2 417" gives thread 2 and index 417, and a line such as "] after"
  // is passed over.
  const std::regex numbered(R"(\] (\d+) (\d+)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, numbered)) {
      out.emplace_back(std::stoi(match[1].str()), std::stoi(match[2].str()));
    }
  }
  return out;
}

TEST_F(LoggerTest, ThreadsLoggingAcrossAReplacementMoveToTheNewFilesWithoutLosingARecord) {
  ScopedMinLevel info(LogLevel::INFO);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 1000;
  Logger first("first", dir("first"));
  // Each thread counts down once, at index 500. When the wait returns, all four have logged at
  // least 501 records and may have up to 499 to go, so the replacement can fall in the middle of
  // their work.
  std::latch halfway(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        logger.info("{} {}", t, i);
        if (i == kPerThread / 2) halfway.count_down();
      }
    });
  }
  halfway.wait();
  Logger second("second", dir("second"));
  // Joined before the flush, so that no record can still be added while the files are read.
  for (auto& thread : threads) thread.join();
  // This thread's own call moves it to the new outputs too, so nothing holds
  // the first ones any more and they have written everything out.
  logger.info("after");
  logger.flush();
  const auto old_records = numbered_messages(root_ / "first" / ("info." + today() + ".log"));
  const auto new_records = numbered_messages(root_ / "second" / ("info." + today() + ".log"));
  EXPECT_EQ(read_file(root_ / "first" / ("info." + today() + ".log")).find("] after\n"),
            std::string::npos);
  EXPECT_NE(read_file(root_ / "second" / ("info." + today() + ".log")).find("[second] after\n"),
            std::string::npos);
  // Each thread's records: a run in the first file, the rest in the second, in order.
  std::vector<int> next(kThreads, 0);
  // One counter per thread runs on from the first file into the second. If thread 2 ends at 612 in
  // the old file, its first record in the new one must be 613, so a lost, doubled or reordered
  // record stops the test.
  for (const auto& records : {old_records, new_records}) {
    for (const auto& [thread, index] : records) {
      // The range is asserted first, because the thread number is used as an index right after.
      ASSERT_GE(thread, 0);
      ASSERT_LT(thread, kThreads);
      ASSERT_EQ(index, next[static_cast<std::size_t>(thread)]) << "thread " << thread;
      ++next[static_cast<std::size_t>(thread)];
    }
  }
  // Catches records missing at the very end, which the step-by-step check can't notice.
  EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

}  // namespace
