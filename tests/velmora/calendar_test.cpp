// The trading calendar: its one load, the day arithmetic and its refusals.
#include "velmora/velmora/calendar.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

#include "tests/velmora/scripted_facade.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/velmora/velmora.hpp"

namespace velmora {
namespace {


Date d(int y, int m, int day) {
  return Date::from_ymd(y, m, day);
}

using testing::january;

// The facade's clock stands at 2024-01-10 09:30.
struct Hub : testing::ScriptedFacade {
  // The fixed clock goes in through the base constructor. Both the end of the load window and the
  // default day of get_latest_trade_date depend on it, so the results do not change with the day
  // the tests run.
  explicit Hub(std::vector<Date> days)
      : ScriptedFacade(std::move(days), [] { return DateTime::from_parts(2024, 1, 10, 9, 30); }) {}
};

// Two calls must give the same object and one statement between them, so the calendar is loaded on
// first use and then kept by the facade.
TEST(CalendarLoad, OneReadPerFacadeWithTheWindowFromTheFacadeClock) {
  Hub hub(january());
  Calendar& first = hub.facade->calendar();
  Calendar& second = hub.facade->calendar();
  EXPECT_EQ(&first, &second);
  ASSERT_EQ(hub.warehouse->statements.size(), 1u);
  const std::string& sql = hub.warehouse->statements[0];
  EXPECT_NE(sql.find("'1900-01-01'"), std::string::npos) << sql;
  EXPECT_NE(sql.find("'2025-01-09'"), std::string::npos) << sql;  // 2024-01-10 + 365 days
  EXPECT_NE(sql.find("'XSHG'"), std::string::npos) << sql;
  EXPECT_TRUE(std::is_sorted(first.trade_dates().begin(), first.trade_dates().end()));

  std::vector<Date> repeated = january();
  // With 10 January in the list twice, its places are 6 and 7. after() starts from the first, so
  // one step forward lands on 10 January again.
  repeated.push_back(d(2024, 1, 10));
  Hub twice(repeated);
  const Calendar& c = twice.facade->calendar();
  EXPECT_EQ(c.trade_dates().size(), 23u);                 // kept as the warehouse gave them, sorted
  EXPECT_EQ(c.after(d(2024, 1, 10), 1), d(2024, 1, 10));  // the index of its first place
}

TEST(CalendarLoad, AFailedBuildIsTriedAgainAndConcurrentFirstReadsBuildOnce) {
  Hub hub(january());
  // Makes just the first query fail. The failed load must leave nothing behind: the next call
  // queries again and succeeds, and the count of 2 includes the failed attempt.
  hub.warehouse->failures = 1;
  EXPECT_THROW((void)hub.facade->calendar(), OSError);
  EXPECT_EQ(hub.facade->calendar().trade_dates().size(), 22u);
  EXPECT_EQ(hub.warehouse->count("trade_calendar"), 2u);

  Hub racing(january());
  std::vector<std::jthread> readers;
  // One slot per thread, sized before the threads start, so the threads write without sharing an
  // element or needing a lock. The index is captured by value because the loop goes on changing
  // it.
  std::vector<Calendar*> seen(8);
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&, i] { seen[i] = &racing.facade->calendar(); });
  // Destroying a jthread joins it, so this line waits for all eight. The slots may not be read
  // before it.
  readers.clear();
  for (auto* c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_EQ(racing.warehouse->count("trade_calendar"), 1u);
}

TEST(CalendarLoad, NoDaysGiveAnEmptyCalendar) {
  Hub hub({});
  // Without a scripted answer the load gets no result, which must count as an empty calendar and
  // not as an error.
  hub.warehouse->script.clear();  // no result at all
  const Calendar& c = hub.facade->calendar();
  EXPECT_TRUE(c.trade_dates().empty());
  try {
    (void)c.before(d(2024, 1, 3), 1);
    FAIL();
  } catch (const ValueError& e) {
    // In an empty calendar every day has position 0, so one step back gives target -1, and the
    // earliest day prints as None.
    EXPECT_STREQ(e.what(),
                 "trade_date 2024-01-03 before 1 trading days is out of range: target index -1 "
                 "< 0 (earliest trading day is None)");
  }
}

TEST(CalendarLoad, NoWarehouseFailsEveryReadAndKeepsNoCalendar) {
  Setting setting;
  Velmora facade(setting);
  // The second round shows that the failure is not remembered as an empty calendar: the same error
  // comes again.
  for (int i = 0; i < 2; ++i) {
    try {
      (void)facade.calendar();
      FAIL();
    } catch (const VelmoraError& e) {
      EXPECT_STREQ(e.what(), "StarRocks is not set");
    }
  }
}

// A trading day counts as step 0 and a day off has no step 0 of its own, so after 1 from Saturday
// 13 January is Monday 15, the first trading day that follows. Going back works alike: before 1
// from Sunday 14 is Friday 12. A start outside the calendar is allowed as long as the target lies
// inside it.
TEST(CalendarArithmetic, AfterAndBefore) {
  Hub hub(january());
  const Calendar& c = hub.facade->calendar();
  struct Case {
    const char* name;
    bool after;
    Date from;
    std::int64_t n;
    Date expect;
  };
  const Case cases[] = {
      {"after 0 of a trading day", true, d(2024, 1, 10), 0, d(2024, 1, 10)},
      {"after 1 of a trading day", true, d(2024, 1, 12), 1, d(2024, 1, 15)},
      {"after 1 of a Saturday", true, d(2024, 1, 13), 1, d(2024, 1, 15)},
      {"after 2 of a Saturday", true, d(2024, 1, 13), 2, d(2024, 1, 16)},
      {"after 1 of the holiday before the first day", true, d(2024, 1, 1), 1, d(2024, 1, 2)},
      {"before 0 of a trading day", false, d(2024, 1, 10), 0, d(2024, 1, 10)},
      {"before 1 of a Monday", false, d(2024, 1, 15), 1, d(2024, 1, 12)},
      {"before 1 of a Sunday", false, d(2024, 1, 14), 1, d(2024, 1, 12)},
      {"before 1 after the last day", false, d(2024, 2, 3), 1, d(2024, 1, 31)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.after ? c.after(k.from, k.n) : c.before(k.from, k.n), k.expect);
  }
}

// There are 22 trading days, at indexes 0 to 21. One step after 31 January is 21 + 1 = 22, past
// the end, and one step before 2 January is -1. Zero steps from a day off has no answer in either
// direction, and its message carries no target index.
TEST(CalendarArithmetic, RefusalTexts) {
  Hub hub(january());
  const Calendar& c = hub.facade->calendar();
  // The exception's type is put in front of its message, so one comparison checks both. A negative
  // count is an AssertionError, while a target outside the calendar is a ValueError.
  auto text = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const ValueError& e) {
      return std::string("ValueError: ") + e.what();
    } catch (const AssertionError& e) {
      return std::string("AssertionError: ") + e.what();
    }
    return "no error";
  };
  EXPECT_EQ(text([&] { (void)c.after(d(2024, 1, 31), 1); }),
            "ValueError: trade_date 2024-01-31 after 1 trading days is out of range: target "
            "index 22 >= total trading days 22");
  EXPECT_EQ(text([&] { (void)c.after(d(2024, 1, 13), 0); }),
            "ValueError: trade_date 2024-01-13 after 0 trading days is out of range");
  EXPECT_EQ(text([&] { (void)c.after(d(2023, 12, 30), 0); }),
            "ValueError: trade_date 2023-12-30 after 0 trading days is out of range");
  EXPECT_EQ(text([&] { (void)c.before(d(2024, 1, 2), 1); }),
            "ValueError: trade_date 2024-01-02 before 1 trading days is out of range: target "
            "index -1 < 0 (earliest trading day is 2024-01-02)");
  EXPECT_EQ(text([&] { (void)c.before(d(2024, 1, 13), 0); }),
            "ValueError: trade_date 2024-01-13 before 0 trading days is out of range");
  EXPECT_EQ(text([&] { (void)c.before(d(2024, 2, 3), 0); }),
            "ValueError: trade_date 2024-02-03 before 0 trading days is out of range");
  EXPECT_EQ(text([&] { (void)c.after(d(2024, 1, 10), -1); }),
            "AssertionError: n must be greater than or equal to 0");
  EXPECT_EQ(text([&] { (void)c.before(d(2024, 1, 10), -1); }),
            "AssertionError: n must be greater than or equal to 0");
  EXPECT_EQ(text([&] { (void)c.get_latest_trade_date(d(2024, 1, 1)); }),
            "ValueError: No trading day found before 2024-01-01");
}

// The targets lie outside the 64-bit range and must still be printed exactly. 10 January is at
// index 6, so after kMax steps the target is kMax + 6, ending in 813. Saturday 13 January would be
// inserted at 9 and its first step lands on 9 itself, giving kMax + 8, ending in 815. The kMin
// case needs its magnitude printed, which has no positive 64-bit counterpart.
TEST(CalendarArithmetic, ExtremeCountsAreRefusedWithTheirExactTargets) {
  Hub hub(january());
  const Calendar& c = hub.facade->calendar();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const ValueError& e) {
      return e.what();
    }
    return "no error";
  };
  // std::function lets lambdas of different types share one table. They capture the calendar by
  // reference and are called at the end of the test, while the hub that owns it is still alive.
  const struct {
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {[&] { (void)c.after(d(2024, 1, 10), kMax); },
       "trade_date 2024-01-10 after 9223372036854775807 trading days is out of range: target "
       "index 9223372036854775813 >= total trading days 22"},
      {[&] { (void)c.after(d(2024, 1, 13), kMax); },
       "trade_date 2024-01-13 after 9223372036854775807 trading days is out of range: target "
       "index 9223372036854775815 >= total trading days 22"},
      {[&] { (void)c.after(d(2024, 3, 1), kMax); },
       "trade_date 2024-03-01 after 9223372036854775807 trading days is out of range: target "
       "index 9223372036854775828 >= total trading days 22"},
      {[&] { (void)c.before(d(2024, 1, 10), kMax); },
       "trade_date 2024-01-10 before 9223372036854775807 trading days is out of range: target "
       "index -9223372036854775801 < 0 (earliest trading day is 2024-01-02)"},
      {[&] { (void)c.get_kst_trading_date_of_month(d(2024, 1, 20), kMin); },
       "Only 22 trading days in 2024-01, but requested 9223372036854775808th day from end"},
      {[&] { (void)c.get_kst_trading_date_of_month(d(2024, 1, 20), kMax); },
       "Only 22 trading days in 2024-01, but requested 9223372036854775807th day"},
  };
  for (const auto& k : cases) EXPECT_EQ(message(k.call), k.text);
}

// Both ends of between() are included, and a reversed pair gives an empty list instead of an
// error. is_trade_day takes a DateTime as well and looks at its date alone. The latest trading day
// may be the asked day itself.
TEST(CalendarArithmetic, BetweenMembershipAndLatest) {
  Hub hub(january());
  const Calendar& c = hub.facade->calendar();
  EXPECT_EQ(c.between(d(2024, 1, 12), d(2024, 1, 15)),
            (std::vector<Date>{d(2024, 1, 12), d(2024, 1, 15)}));
  EXPECT_EQ(c.between(d(2024, 1, 10), d(2024, 1, 10)), std::vector<Date>{d(2024, 1, 10)});
  EXPECT_TRUE(c.between(d(2024, 1, 13), d(2024, 1, 13)).empty());
  EXPECT_TRUE(c.between(d(2024, 1, 15), d(2024, 1, 12)).empty());
  EXPECT_TRUE(c.is_trade_day(DateTime::from_parts(2024, 1, 10, 23, 59)));
  EXPECT_FALSE(c.is_trade_day(d(2024, 1, 13)));
  EXPECT_EQ(c.get_latest_trade_date(d(2024, 1, 14)), d(2024, 1, 12));
  EXPECT_EQ(c.get_latest_trade_date(), d(2024, 1, 10));  // the facade's today
}

// A positive k counts from the start of the month and a negative one from its end, so in a month
// of 22 trading days 22 and -1 name the same day, as do 1 and -22. The day passed in does no more
// than pick the month, and need not be a trading day: 20 January is a Saturday.
TEST(CalendarArithmetic, KthTradingDayOfMonth) {
  Hub hub(january());
  const Calendar& c = hub.facade->calendar();
  // Success gives the ISO date and a refusal gives the message, so both kinds of result compare as
  // plain text.
  auto message = [&](Date day, std::int64_t k) -> std::string {
    try {
      return c.get_kst_trading_date_of_month(day, k).iso();
    } catch (const ValueError& e) {
      return e.what();
    }
  };
  EXPECT_EQ(message(d(2024, 1, 20), 1), "2024-01-02");
  EXPECT_EQ(message(d(2024, 1, 20), -1), "2024-01-31");
  EXPECT_EQ(message(d(2024, 1, 20), 22), "2024-01-31");
  EXPECT_EQ(message(d(2024, 1, 20), -22), "2024-01-02");
  EXPECT_EQ(message(d(2024, 1, 20), 23), "Only 22 trading days in 2024-01, but requested 23th day");
  EXPECT_EQ(message(d(2024, 1, 20), -23),
            "Only 22 trading days in 2024-01, but requested 23th day from end");
  EXPECT_EQ(message(d(2024, 1, 20), 0),
            "k cannot be 0, use 1 for first trading day or -1 for last trading day");
  // k is 0 here as well, yet the message is about the month: a month without trading days is
  // reported before k is checked.
  EXPECT_EQ(message(d(2024, 3, 5), 0), "No trading days found in 2024-03");
}

// Bars are named by their end, so the first minute is 09:31 and not 09:30. The two ranges, 09:30
// to 11:30 and 13:00 to 15:00, give 120 minutes each: index 119 closes the morning and 120 opens
// the afternoon at 13:01.
TEST(CalendarStatics, TradingHours) {
  const auto minutes = Calendar::get_trading_hours(d(2024, 1, 10), "1min");
  ASSERT_EQ(minutes.size(), 240u);
  EXPECT_EQ(minutes.front(), DateTime::from_parts(2024, 1, 10, 9, 31));
  EXPECT_EQ(minutes[119], DateTime::from_parts(2024, 1, 10, 11, 30));
  EXPECT_EQ(minutes[120], DateTime::from_parts(2024, 1, 10, 13, 1));
  EXPECT_EQ(minutes.back(), DateTime::from_parts(2024, 1, 10, 15, 0));
  EXPECT_EQ(Calendar::get_trading_hours(d(2024, 1, 10), "5min").size(), 48u);
  EXPECT_EQ(Calendar::get_trading_hours(d(2024, 1, 10), "1hour").size(), 4u);
  // 7 minutes does not divide two hours: the last bar of each range is before its end.
  const auto sevens = Calendar::get_trading_hours(d(2024, 1, 10), "7min");
  // 120 / 7 leaves 17 whole bars per range, 34 in all. The 17th ends 17 x 7 = 119 minutes after
  // 09:30, at 11:29, and the remaining minute gets no shortened bar.
  EXPECT_EQ(sevens.size(), 34u);
  EXPECT_EQ(sevens[16], DateTime::from_parts(2024, 1, 10, 11, 29));
  // A daily step is a case of its own: one bar at the close, where a step of 3 hours gives none.
  EXPECT_EQ(Calendar::get_trading_hours(d(2024, 1, 10), "1d"),
            std::vector<DateTime>{DateTime::from_parts(2024, 1, 10, 15, 0)});
  // A step no shorter than a range gives at most its end; a longer one nothing.
  EXPECT_EQ(Calendar::get_trading_hours(d(2024, 1, 10), "2h"),
            (std::vector<DateTime>{DateTime::from_parts(2024, 1, 10, 11, 30),
                                   DateTime::from_parts(2024, 1, 10, 15, 0)}));
  EXPECT_TRUE(Calendar::get_trading_hours(d(2024, 1, 10), "3h").empty());
  // So large a step must also give an empty list and not overflow into a wrong time.
  EXPECT_TRUE(Calendar::get_trading_hours(d(2024, 1, 10), "2562047788h").empty());
  // The argument replaces one range and the other keeps its default, which accounts for the 120
  // bars that remain.
  EXPECT_EQ(Calendar::get_trading_hours(d(2024, 1, 10), "1min",
                                        {std::chrono::hours(10), std::chrono::hours(9)})
                .size(),
            120u);  // a reversed range gives nothing
  // A step needs a positive whole number followed by a known unit. The list covers a missing
  // number, zero, a negative, an unknown unit and a wrong case: "1d" is accepted above, "1D" and
  // "1day" are not.
  for (const char* bad : {"", "min", "0min", "-5min", "5m", "1D", "1day"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)Calendar::get_trading_hours(d(2024, 1, 10), bad), ValueError);
  }
}

TEST(CalendarStatics, Conversions) {
  EXPECT_EQ(Calendar::str2date("2024-01-10"), d(2024, 1, 10));
  // A format may include a time of day; the result keeps the date and drops the 09:30.
  EXPECT_EQ(Calendar::str2date("20240110 0930", "%Y%m%d %H%M"), d(2024, 1, 10));
  EXPECT_EQ(Calendar::str2datetime("2024-01-10"), DateTime::from_parts(2024, 1, 10));
  // The whole text must match the format, so trailing characters are refused and not ignored.
  EXPECT_THROW((void)Calendar::str2date("2024-01-10x"), ValueError);
  EXPECT_EQ(Calendar::date2datetime(d(2024, 1, 10), 9, 30),
            DateTime::from_parts(2024, 1, 10, 9, 30));
  // A DateTime passed without an hour loses its own time of day and comes back as midnight.
  EXPECT_EQ(Calendar::date2datetime(DateTime::from_parts(2024, 1, 10, 14, 1, 2, 5)),
            DateTime::from_parts(2024, 1, 10));
  // Hour 24 is refused and does not roll over to the next day.
  EXPECT_THROW((void)Calendar::date2datetime(d(2024, 1, 10), 24), ValueError);
  EXPECT_EQ(Calendar::datetime2date(DateTime::from_parts(2024, 1, 10, 23, 59)), d(2024, 1, 10));
}

}  // namespace
}  // namespace velmora
