/*
 * Checks calendar dates and microsecond times: building them from parts or counts, formatting,
 * strict parsing, and moving between wall clock and instant. Plain cases come first, then times
 * before 1970, then zones with their daylight saving changes. Expected instants are written as
 * epoch seconds or as the wall count of a time without a zone, which equals its UTC count. The
 * last tests change the TZ variable of the whole process, so their fixture saves it before each
 * test and puts it back afterwards.
 */
#include "velmora/core/date_time.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "velmora/core/errors.hpp"

namespace velmora {
namespace {

TEST(DateTest, CalendarFieldsAndArithmetic) {
  const Date d = Date::from_ymd(2024, 2, 29);
  EXPECT_EQ(d.year(), 2024);
  EXPECT_EQ(d.month(), 2);
  EXPECT_EQ(d.day(), 29);
  // Weekdays count from Monday as 0, so Thursday is 3.
  EXPECT_EQ(d.weekday(), 3);  // a Thursday
  EXPECT_EQ(d.add_days(1), Date::from_ymd(2024, 3, 1));
  EXPECT_EQ(Date::from_days(0), Date::from_ymd(1970, 1, 1));
  EXPECT_LT(Date::from_ymd(2023, 12, 31), d);
  // Dates that do not exist are refused rather than rolled over: 2023 has no 29 February, and
  // neither month 13 nor day 0 becomes a neighbouring date.
  EXPECT_THROW((void)Date::from_ymd(2023, 2, 29), ValueError);
  EXPECT_THROW((void)Date::from_ymd(2024, 13, 1), ValueError);
  EXPECT_THROW((void)Date::from_ymd(2024, 1, 0), ValueError);
}

TEST(DateTest, DaysBefore1970) {
  const Date d = Date::from_days(-1);
  EXPECT_EQ(d.iso(), "1969-12-31");
  EXPECT_EQ(d.weekday(), 2);  // a Wednesday
  EXPECT_EQ(Date::from_ymd(1900, 3, 1).iso(), "1900-03-01");
  // 1900 was not a leap year, so 1 March is 59 days after 1 January, which is itself day -25567;
  // the sum is -25508.
  EXPECT_EQ(Date::from_ymd(1900, 3, 1).days(), -25508);
}

TEST(DateTest, FormatsAndParsesTheMasksInUse) {
  const Date d = Date::from_ymd(2024, 1, 2);
  EXPECT_EQ(d.strftime("%Y-%m-%d"), "2024-01-02");
  EXPECT_EQ(d.strftime("%Y%m%d"), "20240102");
  EXPECT_EQ(Date::strptime("2024-01-02"), d);
  EXPECT_EQ(Date::strptime("20240102", "%Y%m%d"), d);
  // Month and day may have a single digit when separators bound them.
  EXPECT_EQ(Date::strptime("2024-1-2"), d);
}

TEST(DateTimeTest, PartsOfTimesBefore1970FloorTowardsThePast) {
  // Division that truncates would give 1970-01-01 with negative parts. Rounding down gives day -1
  // and leaves 86399999999 microseconds, which is 23:59:59.999999.
  const DateTime t = DateTime::from_wall_micros(-1);
  EXPECT_EQ(t.date().iso(), "1969-12-31");
  EXPECT_EQ(t.hour(), 23);
  EXPECT_EQ(t.minute(), 59);
  EXPECT_EQ(t.second(), 59);
  EXPECT_EQ(t.microsecond(), 999999);
  EXPECT_EQ(t.iso(), "1969-12-31 23:59:59.999999");
  EXPECT_EQ(DateTime::from_parts(1969, 12, 31, 23, 59, 59, 999999).wall_micros(), -1);
  EXPECT_EQ(DateTime::from_parts(1960, 6, 15, 12).strftime("%Y%m%d%H%M%S"), "19600615120000");
  // An exact multiple of a day leaves no remainder, so it must not slip back one day more.
  EXPECT_EQ(DateTime::from_wall_micros(-kMicrosPerDay).iso(), "1969-12-31 00:00:00");
}

TEST(DateTimeTest, FormatsEveryMask) {
  const DateTime t = DateTime::from_parts(2024, 1, 2, 9, 3, 4, 5);
  EXPECT_EQ(t.strftime("%Y-%m-%d %H:%M:%S"), "2024-01-02 09:03:04");
  EXPECT_EQ(t.strftime("%Y-%m-%d %H:%M:%S.%f"), "2024-01-02 09:03:04.000005");
  EXPECT_EQ(t.strftime("%Y%m%d"), "20240102");
  EXPECT_EQ(t.strftime("%Y-%m-%d"), "2024-01-02");
  EXPECT_EQ(t.strftime("%Y%m%d%H%M%S"), "20240102090304");
  EXPECT_EQ(t.strftime("%Y%m%dT%H:%M:%S"), "20240102T09:03:04");
  EXPECT_EQ(t.iso(), "2024-01-02 09:03:04.000005");
  // iso() prints the fraction only when there is one: taking away the 5 microseconds removes all
  // six digits.
  EXPECT_EQ(t.add_micros(-5).iso(), "2024-01-02 09:03:04");
}

TEST(DateTimeTest, ParsesEveryMaskBack) {
  struct Case {
    const char* text;
    const char* mask;
  };
  const DateTime expected = DateTime::from_parts(2024, 1, 2, 9, 3, 4);
  const Case cases[] = {
      {"2024-01-02 09:03:04", "%Y-%m-%d %H:%M:%S"},
      {"2024-01-02 09:03:04.000000", "%Y-%m-%d %H:%M:%S.%f"},
      {"20240102090304", "%Y%m%d%H%M%S"},
      {"20240102T09:03:04", "%Y%m%dT%H:%M:%S"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTime::strptime(c.text, c.mask), expected) << c.text;
  // Parts that the mask leaves out are zero, so a bare date is midnight.
  EXPECT_EQ(DateTime::strptime("2024-01-02", "%Y-%m-%d"), DateTime::from_parts(2024, 1, 2));
  // %f takes one to six digits and scales them.
  EXPECT_EQ(DateTime::strptime("2024-01-02 09:03:04.5", "%Y-%m-%d %H:%M:%S.%f").microsecond(),
            500000);
  EXPECT_EQ(DateTime::strptime("2024-01-02 09:03:04.123456", "%Y-%m-%d %H:%M:%S.%f").microsecond(),
            123456);
  EXPECT_EQ(DateTime::strptime("2024", "%Y", "Asia/Shanghai").zone(), "Asia/Shanghai");
}

TEST(DateTimeTest, ParsingRejectsTrailingTextAndMismatches) {
  struct Case {
    const char* text;
    const char* mask;
  };
  // Each text breaks one rule: something left over (a letter, a seventh fraction digit, a space, a
  // ninth date digit), separators the mask lacks, a two-digit year, hour 25, a day that February
  // lacks, or no text at all.
  const Case rejected[] = {
      {"2024-01-02 09:03:04x", "%Y-%m-%d %H:%M:%S"},
      {"2024-01-02 09:03:04.1234567", "%Y-%m-%d %H:%M:%S.%f"},
      {"2024-01-02 ", "%Y-%m-%d"},
      {"202401021", "%Y%m%d"},
      {"2024-01-02", "%Y%m%d"},
      {"24-01-02", "%Y-%m-%d"},
      {"2024-01-02 25:00:00", "%Y-%m-%d %H:%M:%S"},
      {"2024-02-30", "%Y-%m-%d"},
      {"", "%Y-%m-%d"},
  };
  for (const auto& c : rejected) {
    EXPECT_THROW((void)DateTime::strptime(c.text, c.mask), ValueError) << c.text;
  }
  try {
    (void)Date::strptime("2024-01-02abc");
    // FAIL() returns from the test instead of throwing a ValueError, so the handler below cannot
    // swallow it.
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "the time text goes on past its form: 'abc' is left over");
  }
  try {
    (void)Date::strptime("2024/01/02");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "the text '2024/01/02' is not a time in the form '%Y-%m-%d'");
  }
}

TEST(DateTimeTest, InstantsAndZones) {
  const DateTime shanghai = DateTime::from_parts(2024, 1, 2, 9, 30, 0, 0, "Asia/Shanghai");
  EXPECT_TRUE(shanghai.is_aware());
  // 09:30 in Shanghai is 01:30 UTC: 1704153600 seconds at midnight plus 5400.
  EXPECT_EQ(shanghai.epoch_micros(), 1704159000LL * kMicrosPerSecond);
  const DateTime utc = shanghai.to_zone("UTC");
  EXPECT_EQ(utc.iso(), "2024-01-02 01:30:00");
  EXPECT_EQ(utc.epoch_micros(), shanghai.epoch_micros());
  EXPECT_EQ(DateTime::from_instant(0, "Asia/Shanghai").iso(), "1970-01-01 08:00:00");
  // with_zone keeps the clock reading and so names another instant, while to_zone above keeps the
  // instant and moves the clock to 01:30.
  EXPECT_EQ(shanghai.with_zone("UTC").iso(), "2024-01-02 09:30:00");
  EXPECT_EQ(zone_offset_micros("Asia/Shanghai", 0), 8 * 3600 * kMicrosPerSecond);
  EXPECT_THROW(check_zone("Mars/Olympus"), ValueError);
  EXPECT_NO_THROW(check_zone("America/New_York"));
}

TEST(DateTimeTest, DaylightSavingGapsAndRepeats) {
  // 2024-03-10 02:30 does not exist in New York; it maps to the transition.
  const DateTime gap = DateTime::from_parts(2024, 3, 10, 2, 30, 0, 0, "America/New_York");
  // Clocks jump from 02:00 EST to 03:00 EDT, and that moment is 07:00 UTC. The right side has no
  // zone, so its wall count serves as the UTC count.
  EXPECT_EQ(gap.epoch_micros(), DateTime::from_parts(2024, 3, 10, 7, 0).wall_micros());
  // 2024-11-03 01:30 happens twice; the earlier instant (EDT) is taken.
  const DateTime twice = DateTime::from_parts(2024, 11, 3, 1, 30, 0, 0, "America/New_York");
  // EDT is four hours behind UTC, hence 05:30; the later reading, in EST, would be 06:30.
  EXPECT_EQ(twice.epoch_micros(), DateTime::from_parts(2024, 11, 3, 5, 30).wall_micros());
}

class ProcessZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because a later setenv may invalidate the pointer. An unset variable
    // leaves `saved_` empty, which TearDown tells apart from one set to an empty text.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
  }
  std::optional<std::string> saved_;
};

TEST_F(ProcessZoneTest, ReadsTzFirst) {
  ::setenv("TZ", "America/New_York", 1);
  EXPECT_EQ(process_zone(), "America/New_York");
  ::setenv("TZ", ":Europe/London", 1);
  // The leading colon that POSIX allows in TZ is not part of the zone's name.
  EXPECT_EQ(process_zone(), "Europe/London");
  // A naive time is read in the process zone.
  ::setenv("TZ", "Asia/Shanghai", 1);
  EXPECT_EQ(DateTime::from_parts(2024, 1, 2, 9, 30).epoch_micros(),
            1704159000LL * kMicrosPerSecond);
}

TEST_F(ProcessZoneTest, FallsBackToTheSystemZone) {
  ::unsetenv("TZ");
  // The expected name follows the same fallback: the date library's current zone, or UTC where it
  // cannot find one.
  std::string system = "UTC";
  try {
    system = std::string(date::current_zone()->name());
  } catch (const std::exception&) {
  }
  EXPECT_EQ(process_zone(), system);
  ::setenv("TZ", "", 1);
  // An empty TZ counts as unset.
  EXPECT_EQ(process_zone(), system);
}

}  // namespace
}  // namespace velmora
