/*
 * Tests the path from a log record to its output: a formatter lays out the line, a file sink keeps
 * one level in one file per local day, and a queue passes records to a wrapped sink on another
 * thread. Records are built by hand, and the formatter and file tests give them fixed local times,
 * so expected text, file names and rotation do not depend on the clock. The queue tests wrap a
 * recording sink and look at what reached it, in which order and from which thread, after a flush,
 * a stop or the queue's destruction.
 */
#include "velmora/utils/logger_sinks.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/file_bytes.hpp"
#include "velmora/core/errors.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::year_month_day;
using velmora::LogLevel;
using velmora::detail::LevelFileSink;
using velmora::detail::LineFormatter;
using velmora::detail::QueuedSink;

// A local wall-clock time, whatever the machine's zone.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                 int second, int micros = 0) {
  // tm counts years from 1900 and months from 0, so 2024-03-09 is stored as 124, 2, 9.
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // With -1 mktime works out itself whether daylight saving applies on that date; a fixed 0 would
  // move summer times by an hour in zones that have it. The result has whole seconds, which is why
  // the microseconds are added afterwards.
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts)) +
         std::chrono::microseconds{micros};
}

// The record only views `text` and `file`, so both must outlive its use. The default file has
// directories in front so that tests can see that just "dao.cpp" is printed.
spdlog::details::log_msg message(std::chrono::system_clock::time_point time, LogLevel level,
                                 std::string_view text, const char* file = "/src/a/dao.cpp",
                                 int line = 42) {
  return spdlog::details::log_msg(time, spdlog::source_loc{file, line, "f"}, "velmora",
                                  velmora::detail::to_spdlog(level),
                                  spdlog::string_view_t(text.data(), text.size()));
}

// The buffer is new for each call but the formatter is the caller's, so anything it keeps from one
// record to the next stays in play.
std::string format(LineFormatter& formatter, const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t out;
  formatter.format(msg, out);
  return std::string(out.data(), out.size());
}

using velmora::testing::read_file;

// The process id keeps runs at the same time apart, and remove_all clears what an earlier run with
// the same id may have left.
fs::path fresh_dir(const std::string& tag) {
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("velmora-sinks-" + tag + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directory(dir);
  return dir;
}

// The name and the message both hold braces and angle brackets, which must come out unchanged
// instead of being read as format fields or markup. Without a name the whole field goes, brackets
// included.
TEST(LineFormatter, PlainLineFollowsTheTemplateWithTheNameLiteral) {
  LineFormatter formatter(std::string("desk{level}<red>"), false);
  const auto time = local_time(2024, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(format(formatter, message(time, LogLevel::WARNING, "rows {} <b>")),
            "[2024-01-02 03:04:05.000006] [" + std::to_string(::getpid()) +
                "] [WARNING] [dao.cpp] [42] [desk{level}<red>] rows {} <b>\n");
  LineFormatter nameless(std::nullopt, false);
  EXPECT_EQ(format(nameless, message(time, LogLevel::TRACE, "x", "plain.cpp", 7)),
            "[2024-01-02 03:04:05.000006] [" + std::to_string(::getpid()) +
                "] [TRACE] [plain.cpp] [7] x\n");
}

TEST(LineFormatter, EachRecordShowsItsOwnTimeWhenOneFormatterSeesManySeconds) {
  LineFormatter formatter(std::string("n"), false);
  struct Case {
    std::chrono::system_clock::time_point time;
    std::string text;
  };
  // The order matters: two records share a second, the third moves on, the fourth steps back to
  // 03:04:05, and the last two cross a year. Date text wrongly reused from an earlier record would
  // show in one of them. Microseconds are padded to six digits, so 7 reads .000007.
  const Case cases[] = {
      {local_time(2024, 1, 2, 3, 4, 5, 123456), "2024-01-02 03:04:05.123456"},
      {local_time(2024, 1, 2, 3, 4, 5, 999999), "2024-01-02 03:04:05.999999"},
      {local_time(2024, 1, 2, 3, 4, 6, 7), "2024-01-02 03:04:06.000007"},
      {local_time(2024, 1, 2, 3, 4, 5, 40), "2024-01-02 03:04:05.000040"},
      {local_time(2025, 12, 31, 23, 59, 59, 500000), "2025-12-31 23:59:59.500000"},
      {local_time(2026, 1, 1, 0, 0, 0), "2026-01-01 00:00:00.000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format(formatter, message(c.time, LogLevel::INFO, "m", "a.cpp", 3)),
              "[" + c.text + "] [" + std::to_string(::getpid()) + "] [INFO] [a.cpp] [3] [n] m\n");
  }
}

// Each field has its own colour and its own reset, so the spaces between fields and the final
// newline stay uncoloured. For ERROR the level and the message share red plus bold, codes 31 and
// 1.
TEST(LineFormatter, ColourWrapsEachFieldAndTheMessageInTheLevelColour) {
  LineFormatter formatter(std::string("n"), true);
  const auto time = local_time(2024, 1, 2, 3, 4, 5);
  EXPECT_EQ(format(formatter, message(time, LogLevel::ERROR, "boom")),
            "\x1b[32m[2024-01-02 03:04:05.000000]\x1b[0m \x1b[33m[" + std::to_string(::getpid()) +
                "]\x1b[0m \x1b[31m\x1b[1m[ERROR]\x1b[0m \x1b[34m[dao.cpp]\x1b[0m "
                "\x1b[35m[42]\x1b[0m \x1b[36m[n]\x1b[0m \x1b[31m\x1b[1mboom\x1b[0m\n");
}

// Gives each test an empty directory named after it and removes it afterwards, so file checks see
// only what that test made.
class LevelFileSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `now` picks the day whose file is opened at construction. The formatter is uncoloured with the
  // name "n", so that file contents can be compared as plain text.
  std::unique_ptr<LevelFileSink> make(LogLevel level, std::string prefix, int retention,
                                      std::chrono::system_clock::time_point now) {
    auto sink = std::make_unique<LevelFileSink>(dir_, std::move(prefix), level, retention, now);
    sink->set_formatter(std::make_unique<LineFormatter>(std::string("n"), false));
    return sink;
  }
  fs::path dir_;
};

// Nothing is logged here, so the files must already exist once the sinks are constructed. An empty
// prefix also drops its dot: "warning.", not ".warning.".
TEST_F(LevelFileSinkTest, NamesFilesByPrefixLevelAndDate) {
  const auto now = local_time(2024, 3, 9, 12, 0, 0);
  auto plain = make(LogLevel::WARNING, "", 5, now);
  auto prefixed = make(LogLevel::INFO, "node", 5, now);
  EXPECT_TRUE(fs::exists(dir_ / "warning.2024-03-09.log"));
  EXPECT_TRUE(fs::exists(dir_ / "node.info.2024-03-09.log"));
  // The date asked for differs from the open file's, so the name has to come from the argument.
  EXPECT_EQ(plain->file_for(year_month_day{std::chrono::year{2024} / 12 / 31}),
            dir_ / "warning.2024-12-31.log");
}

// The level is an exact match and not a threshold: an INFO file refuses WARNING and ERROR too.
TEST_F(LevelFileSinkTest, HoldsOnlyItsOwnLevel) {
  const auto now = local_time(2024, 3, 9, 12, 0, 0);
  auto sink = make(LogLevel::INFO, "", 5, now);
  sink->log(message(now, LogLevel::INFO, "mine"));
  sink->log(message(now, LogLevel::WARNING, "louder"));
  sink->log(message(now, LogLevel::ERROR, "loudest"));
  sink->flush();
  const std::string text = read_file(dir_ / "info.2024-03-09.log");
  EXPECT_THAT(text, ::testing::HasSubstr("[INFO] [dao.cpp] [42] [n] mine\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("louder")));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("loudest")));
}

TEST_F(LevelFileSinkTest, SwitchesFilesAtLocalMidnightAndAppendsToAnExistingOne) {
  // The temporary stream closes at the end of the statement, so the line is on disk before the
  // sink gets to this file.
  std::ofstream(dir_ / "error.2024-03-10.log") << "earlier run\n";
  const auto evening = local_time(2024, 3, 9, 23, 59, 59, 999999);
  auto sink = make(LogLevel::ERROR, "", 5, evening);
  sink->log(message(evening, LogLevel::ERROR, "last of the ninth"));
  // One microsecond after the previous record. The record's own time decides the file, not the
  // moment at which the test runs.
  sink->log(message(local_time(2024, 3, 10, 0, 0, 0), LogLevel::ERROR, "first of the tenth"));
  sink->flush();
  EXPECT_THAT(read_file(dir_ / "error.2024-03-09.log"), ::testing::EndsWith("last of the ninth\n"));
  const std::string tenth = read_file(dir_ / "error.2024-03-10.log");
  EXPECT_THAT(tenth, ::testing::StartsWith("earlier run\n"));
  EXPECT_THAT(tenth, ::testing::EndsWith("first of the tenth\n"));
  EXPECT_THAT(tenth, ::testing::Not(::testing::HasSubstr("ninth")));
}

// The age is counted from the new date: with a retention of 5 and a switch to 10 March, 5 March is
// the oldest day kept and 4 March goes. Counted from 9 March, the file of 4 March would be five
// days old and would stay.
TEST_F(LevelFileSinkTest, RotationDeletesOnlyItsOwnFilesOlderThanTheRetention) {
  const char* before[] = {
      "info.2024-03-04.log",      // six days before the new date: expired
      "info.2024-03-05.log",      // five days: kept
      "info.2024-02-10.log",      // expired
      "warning.2024-02-10.log",   // another level
      "p.info.2024-02-10.log",    // another prefix
      "info.2024-02-10.log.bak",  // not a log file of the sink
      "info.yesterday.log",       // no date
  };
  for (const char* name : before) std::ofstream(dir_ / name) << "old\n";
  const auto ninth = local_time(2024, 3, 9, 8, 0, 0);
  auto sink = make(LogLevel::INFO, "", 5, ninth);
  sink->log(message(ninth, LogLevel::INFO, "no rotation yet"));
  EXPECT_TRUE(fs::exists(dir_ / "info.2024-03-04.log"));  // retention runs at rotation only

  // The first record of a new day triggers both the switch and the clean-up. The file just closed,
  // 9 March, is one day old and has to survive.
  sink->log(message(local_time(2024, 3, 10, 0, 0, 1), LogLevel::INFO, "rotated"));
  EXPECT_FALSE(fs::exists(dir_ / "info.2024-03-04.log"));
  EXPECT_FALSE(fs::exists(dir_ / "info.2024-02-10.log"));
  for (const char* kept : {"info.2024-03-05.log", "warning.2024-02-10.log", "p.info.2024-02-10.log",
                           "info.2024-02-10.log.bak", "info.yesterday.log", "info.2024-03-09.log",
                           "info.2024-03-10.log"}) {
    EXPECT_TRUE(fs::exists(dir_ / kept)) << kept;
  }
}

// The sink does not create its directory; the constructor itself throws, before anything is
// logged.
TEST_F(LevelFileSinkTest, OpeningInAMissingDirectoryFailsWithTheFileSystemError) {
  try {
    LevelFileSink sink(dir_ / "missing", "", LogLevel::INFO, 5);
    FAIL() << "opened a file in a missing directory";
  } catch (const velmora::FileNotFoundError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("[Errno 2] No such file or directory: '"));
  }
}

// Records payloads and lets a test wait until a number of them have arrived.
class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy made under the lock, so a test can go through it while the writer keeps adding.
  std::vector<std::string> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  // There is no timeout: if the records never come, the test hangs instead of failing.
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return payloads_.size() >= count; });
  }
  // Read without the lock, so look at it only after flush or stop has returned and while nobody
  // else is logging.
  std::thread::id writer;

 protected:
  // base_sink calls this with mutex_ already held; locking it again here would deadlock. The
  // payload is copied because the record only views its text.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    writer = std::this_thread::get_id();
    payloads_.emplace_back(msg.payload.data(), msg.payload.size());
    arrived_.notify_all();
  }
  void flush_() override {}

 private:
  std::vector<std::string> payloads_;
  std::condition_variable_any arrived_;
};

// A writer that would otherwise let records gather for longer than any test runs.
constexpr std::chrono::hours kGatherAllDay{24};

TEST(QueuedSinkTest, WritesInOrderOnItsOwnThreadAndFlushWaits) {
  auto inner = std::make_shared<RecordingSink>();
  QueuedSink queued(inner);
  std::vector<std::string> expected;
  for (int i = 0; i < 2000; ++i) {
    expected.push_back("line " + std::to_string(i));
    queued.log(message(std::chrono::system_clock::now(), LogLevel::INFO, expected.back()));
  }
  // Without this wait the comparison could run while records are still queued.
  queued.flush();
  EXPECT_EQ(inner->payloads(), expected);
  EXPECT_NE(inner->writer, std::this_thread::get_id());
}

TEST(QueuedSinkTest, StopWritesOutTheQueueAndLaterRecordsGoDirectly) {
  auto inner = std::make_shared<RecordingSink>();
  QueuedSink queued(inner);
  for (int i = 0; i < 100; ++i) {
    queued.log(message(std::chrono::system_clock::now(), LogLevel::INFO, "queued"));
  }
  queued.stop();
  EXPECT_EQ(inner->payloads().size(), 100U);
  // No flush follows: after stop the calling thread writes the record itself, so it is in the
  // inner sink as soon as log returns. The thread id below confirms that.
  queued.log(message(std::chrono::system_clock::now(), LogLevel::INFO, "direct"));
  EXPECT_EQ(inner->payloads().back(), "direct");
  EXPECT_EQ(inner->writer, std::this_thread::get_id());
  queued.flush();  // returns at once after stop
}

// Checks that every thread's records arrived exactly once and in the order it
// logged them; payloads are "<thread> <index>".
void expect_each_thread_in_order(const std::vector<std::string>& payloads, int threads,
                                 int per_thread) {
  // next[t] is the index expected next from thread t. After "3 0" and "3 1" it is 2, so a second
  // "3 1" or an early "3 3" fails at once. Records missing at the end show up only in the final
  // count.
  std::vector<int> next(static_cast<std::size_t>(threads), 0);
  for (const std::string& payload : payloads) {
    std::istringstream fields(payload);
    int thread = -1;
    int index = -1;
    fields >> thread >> index;
    // The payload is cut to 40 characters because an oversized one would flood the output. ASSERT
    // leaves this function only, not the calling test.
    ASSERT_GE(thread, 0) << payload.substr(0, 40);
    ASSERT_LT(thread, threads);
    ASSERT_EQ(index, next[static_cast<std::size_t>(thread)]) << "thread " << thread;
    ++next[static_cast<std::size_t>(thread)];
  }
  for (int thread = 0; thread < threads; ++thread) {
    EXPECT_EQ(next[static_cast<std::size_t>(thread)], per_thread) << "thread " << thread;
  }
}

// Every so often a record larger than the queue's blocks.
std::string numbered_payload(int thread, int index) {
  std::string text = std::to_string(thread) + " " + std::to_string(index);
  // Hits index 0, 997, 1994 and so on, five times in 4000 records. The x's follow the index
  // directly, and reading it as a number stops at the first of them.
  if (index % 997 == 0) text.append(200 * 1024, 'x');
  return text;
}

TEST(QueuedSinkTest, ManyThreadsAtOnceKeepEachThreadsOrderAndFlushWaitsForTheirBursts) {
  auto inner = std::make_shared<RecordingSink>();
  QueuedSink queued(inner);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 4000;
  std::vector<std::thread> threads;
  // The threads only count their failures; the main thread checks the total after joining them.
  std::atomic<int> short_after_flush{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string text = numbered_payload(t, i);
        queued.log(message(std::chrono::system_clock::now(), LogLevel::INFO, text));
      }
      // This thread's burst is written once flush returns, whatever the others do.
      queued.flush();
      int own = 0;
      // The trailing space ends the number, so thread 1 would not also count records of a thread
      // 10.
      const std::string mine = std::to_string(t) + " ";
      for (const std::string& payload : inner->payloads()) own += payload.starts_with(mine);
      if (own != kPerThread) ++short_after_flush;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(short_after_flush.load(), 0);
  queued.flush();
  expect_each_thread_in_order(inner->payloads(), kThreads, kPerThread);
}

TEST(QueuedSinkTest, RecordsLoggedWhileItStopsAreAllWrittenInOrder) {
  auto inner = std::make_shared<RecordingSink>();
  QueuedSink queued(inner);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 3000;
  // Opens once each thread has logged 101 records, so stop comes while the queue is in use and up
  // to 2899 records per thread are still to come. Some may be queued and later ones written
  // directly, and each thread's order must hold across that change.
  std::latch logging(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string text = numbered_payload(t, i);
        queued.log(message(std::chrono::system_clock::now(), LogLevel::INFO, text));
        if (i == 100) logging.count_down();
      }
    });
  }
  logging.wait();
  queued.stop();
  // Records logged after stop are written by their own threads, so joining them is enough and no
  // flush is needed.
  for (auto& thread : threads) thread.join();
  expect_each_thread_in_order(inner->payloads(), kThreads, kPerThread);
}

// What ends the writer's gathering at once: a stuck writer shows as a hang.
// Many rounds, so that in some the writer is already gathering when flush comes.
TEST(QueuedSinkTest, FlushRightAfterOneRecordWritesItWhileTheWriterGathers) {
  auto inner = std::make_shared<RecordingSink>();
  QueuedSink queued(inner, kGatherAllDay);
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    expected.push_back("record " + std::to_string(i));
    queued.log(message(std::chrono::system_clock::now(), LogLevel::INFO, expected.back()));
    queued.flush();
    // Checked in every round, so a flush that returns too early is caught at the record it missed.
    ASSERT_EQ(inner->payloads().size(), expected.size());
  }
  EXPECT_EQ(inner->payloads(), expected);
}

TEST(QueuedSinkTest, StopWritesOutWhatIsGathering) {
  auto inner = std::make_shared<RecordingSink>();
  {
    // The inner block destroys the queue without calling stop or flush, so its destructor alone
    // must write the record. The recording sink lives on through the shared pointer outside.
    QueuedSink queued(inner, kGatherAllDay);
    queued.log(message(std::chrono::system_clock::now(), LogLevel::INFO, "gathering"));
  }
  EXPECT_EQ(inner->payloads(), std::vector<std::string>{"gathering"});
}

TEST(QueuedSinkTest, AQueueThatFillsItsBlocksIsWrittenWithoutAFlush) {
  auto inner = std::make_shared<RecordingSink>();
  QueuedSink queued(inner, kGatherAllDay);
  const std::string text(1000, 'r');
  // The division rounds down, so the payloads alone come to within one record of the size of the
  // kept blocks.
  const std::size_t count = velmora::detail::RecordArena::kKeptBlocks *
                            velmora::detail::RecordArena::kBlockSize / text.size();
  for (std::size_t i = 0; i < count; ++i) {
    queued.log(message(std::chrono::system_clock::now(), LogLevel::INFO, text));
  }
  // Waits for one record only, since those logged after the writer was woken may still be
  // gathering.
  inner->wait_for(1);
}

TEST(QueuedSinkTest, KeepsTheWrappedThreshold) {
  auto inner = std::make_shared<RecordingSink>();
  // Set before wrapping, so the queue can take the threshold over. It then turns records away
  // itself, before they are queued.
  inner->set_level(spdlog::level::warn);
  QueuedSink queued(inner);
  EXPECT_FALSE(queued.should_log(spdlog::level::info));
  EXPECT_TRUE(queued.should_log(spdlog::level::err));
}

}  // namespace
