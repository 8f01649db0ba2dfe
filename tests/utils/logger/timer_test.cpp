/*
 * Runs the timing wrapper on a scripted clock and compares what it logs, returns or throws. Each
 * test wraps a callable with two readings, start and end, and calls it once, so the elapsed time
 * is fixed by the test and not by the machine.
 */
#include "velmora/utils/timer.hpp"

#include <optional>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"

namespace {

using velmora::testing::LogCapture;
using velmora::testing::LogLine;

// Hands out the given readings in turn.
velmora::TimerClock readings(std::vector<double> values) {
  // List and position sit behind shared pointers, so copies of the returned clock continue one
  // sequence. Indexing is unchecked: the clock must not be read more often than there are values.
  auto shared = std::make_shared<std::vector<double>>(std::move(values));
  auto next = std::make_shared<std::size_t>(0);
  return [shared, next] { return (*shared)[(*next)++]; };
}

TEST(TimerDecorator, LogsTheExactLineAndReturnsTheResult) {
  LogCapture capture;
  auto add = velmora::timer_decorator(
      "add", [](int a, const std::string& b) { return std::to_string(a) + b; },
      readings({1700000000.9, 1700000001.15}));
  EXPECT_EQ(add.name(), "add");
  EXPECT_EQ(add(1, std::string("x")), "1x");
  // The timestamps are cut, not rounded: 1700000000.9 prints as 1700000000. The duration comes
  // from the full readings, 1.15 - 0.9 = 0.250.
  EXPECT_EQ(capture.messages(),
            (std::vector<LogLine>{
                {"INFO",
                 "调用函数 add | 参数: args=(1, 'x'), kwargs={  },add,开始时间:1700000000,"
                 "结束时间1700000001, 操作耗时 0.250 秒"}}));
}

TEST(TimerDecorator, NoArgumentsReadsEmptyParentheses) {
  LogCapture capture;
  int calls = 0;
  auto tick = velmora::timer_decorator(
      "tick", [&calls] { ++calls; }, readings({5.0, 5.0004}));
  tick();
  EXPECT_EQ(calls, 1);
  // 5.0004 - 5.0 is 0.0004 s, which three decimals show as 0.000.
  EXPECT_EQ(capture.messages_at("INFO"),
            std::vector<std::string>{"调用函数 tick | 参数: args=(), kwargs={  },tick,"
                                     "开始时间:5,结束时间5, 操作耗时 0.000 秒"});
}

TEST(TimerDecorator, ArgumentsAppearInTheirDeveloperForm) {
  LogCapture capture;
  auto show = velmora::timer_decorator(
      "show",
      [](bool, double, const char*, std::string_view, std::optional<int>, std::vector<std::string>,
         char) {},
      readings({0.0, 1.0}));
  show(true, 1.5, "it's", std::string_view("{braces}"), std::nullopt,
       std::vector<std::string>{"a", "b"}, 'c');
  const auto lines = capture.messages_at("INFO");
  ASSERT_EQ(lines.size(), 1U);
  // The forms are Python's: a string holding an apostrophe switches to double quotes, and a char
  // prints like a one-letter string.
  EXPECT_THAT(lines[0], ::testing::HasSubstr(
                            "args=(True, 1.5, \"it's\", '{braces}', None, ['a', 'b'], 'c'), "));
}

TEST(TimerDecorator, AFailingCallRaisesTheSameErrorAndLogsNothing) {
  LogCapture capture;
  auto fail = velmora::timer_decorator(
      "fail", [](int) -> int { throw velmora::KeyError("missing"); }, readings({0.0, 1.0}));
  try {
    (void)fail(3);
    FAIL() << "no error";
  } catch (const velmora::KeyError& error) {
    EXPECT_STREQ(error.what(), "missing");
  }
  EXPECT_TRUE(capture.messages().empty());
}

TEST(TimerDecorator, PassesReferencesThrough) {
  LogCapture capture;
  int value = 1;
  auto ref = velmora::timer_decorator(
      "ref", [&value]() -> int& { return value; }, readings({0.0, 1.0}));
  // If the wrapper returned a copy, this assignment could not reach the captured variable.
  ref() = 7;
  EXPECT_EQ(value, 7);
}

}  // namespace
