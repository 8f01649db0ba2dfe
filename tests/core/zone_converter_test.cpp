#include "velmora/core/zone_converter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "velmora/core/date_time.hpp"
#include "velmora/core/errors.hpp"

namespace velmora {
namespace {

constexpr std::int64_t kMinute = 60 * kMicrosPerSecond;

// Every quarter hour around each daylight-saving change of a zone, and random
// times over a century, must convert exactly as DateTime converts one value.
void expect_same_as_date_time(const std::string& zone, std::int64_t from, std::int64_t to) {
  ZoneConverter converter(zone);
  for (std::int64_t t = from; t < to; t += 15 * kMinute + 7) {
    ASSERT_EQ(converter.to_wall(t), DateTime::from_instant(t, zone).wall_micros()) << zone << t;
    ASSERT_EQ(converter.to_instant(t), DateTime::from_wall_micros(t, zone).epoch_micros())
        << zone << t;
  }
}

TEST(ZoneConverterTest, MatchesDateTimeAcrossTransitions) {
  const std::int64_t start = DateTime::from_parts(2023, 1, 1).wall_micros();
  const std::int64_t end = DateTime::from_parts(2025, 1, 1).wall_micros();
  expect_same_as_date_time("America/New_York", start, end);
  expect_same_as_date_time("Europe/London", start, end);
  expect_same_as_date_time("Australia/Lord_Howe", start, end);  // half-hour shifts
  // China kept daylight saving from 1986 to 1991.
  expect_same_as_date_time("Asia/Shanghai", DateTime::from_parts(1986, 1, 1).wall_micros(),
                           DateTime::from_parts(1992, 1, 1).wall_micros());
}

TEST(ZoneConverterTest, MatchesDateTimeOnScatteredTimes) {
  std::mt19937_64 random(42);
  const std::int64_t lo = DateTime::from_parts(1900, 1, 1).wall_micros();
  const std::int64_t hi = DateTime::from_parts(2100, 1, 1).wall_micros();
  std::uniform_int_distribution<std::int64_t> pick(lo, hi);
  for (const char* zone : {"America/New_York", "Asia/Shanghai", "UTC", "Asia/Kolkata"}) {
    ZoneConverter converter(zone);
    for (int i = 0; i < 5000; ++i) {
      const std::int64_t t = pick(random);
      ASSERT_EQ(converter.to_wall(t), DateTime::from_instant(t, zone).wall_micros()) << zone;
      ASSERT_EQ(converter.to_instant(t), DateTime::from_wall_micros(t, zone).epoch_micros())
          << zone;
    }
  }
}

TEST(ZoneConverterTest, SkippedAndRepeatedWallTimes) {
  ZoneConverter ny("America/New_York");
  // Wall-clock times in New York and UTC times, both as µs of their own clock.
  const auto at = [](int month, int day, int hour, int minute) {
    return DateTime::from_parts(2024, month, day, hour, minute).wall_micros();
  };
  EXPECT_EQ(ny.to_instant(at(3, 10, 2, 30)), at(3, 10, 7, 0));   // skipped: the transition
  EXPECT_EQ(ny.to_instant(at(3, 10, 1, 59)), at(3, 10, 6, 59));  // last EST minute
  EXPECT_EQ(ny.to_instant(at(3, 10, 3, 0)), at(3, 10, 7, 0));    // first EDT minute
  EXPECT_EQ(ny.to_instant(at(11, 3, 1, 30)), at(11, 3, 5, 30));  // repeated: the earlier
  EXPECT_EQ(ny.to_instant(at(11, 3, 2, 0)), at(11, 3, 7, 0));
  EXPECT_EQ(ny.to_wall(at(11, 3, 5, 30)), at(11, 3, 1, 30));
  EXPECT_EQ(ny.to_wall(at(11, 3, 6, 30)), at(11, 3, 1, 30));
}

// One offset for a run of instants only when a single period holds them all.
TEST(ZoneConverterTest, OffsetOverARunOnlyWithinOnePeriod) {
  const auto utc = [](int month, int day, int hour) {
    return DateTime::from_parts(2024, month, day, hour, 0).wall_micros();
  };
  constexpr std::int64_t kHour = 60 * kMinute;
  ZoneConverter ny("America/New_York");
  EXPECT_EQ(ny.offset_over(utc(7, 1, 0), utc(7, 31, 0)), -4 * kHour);
  EXPECT_EQ(ny.offset_over(utc(1, 5, 0), utc(1, 6, 0)), -5 * kHour);
  // 2024-03-10 07:00 UTC is the change to daylight saving.
  EXPECT_EQ(ny.offset_over(utc(3, 10, 6), utc(3, 10, 7) - 1), -5 * kHour);
  EXPECT_EQ(ny.offset_over(utc(3, 10, 6), utc(3, 10, 7)), std::nullopt);
  EXPECT_EQ(ny.offset_over(utc(3, 10, 7), utc(3, 10, 8)), -4 * kHour);
  EXPECT_EQ(ZoneConverter("UTC").offset_over(utc(1, 1, 0), utc(12, 31, 0)), 0);
  ZoneConverter shanghai("Asia/Shanghai");
  EXPECT_EQ(shanghai.offset_over(utc(1, 1, 0), utc(12, 31, 0)), 8 * kHour);
}

TEST(ZoneConverterTest, UnknownZoneRaises) {
  EXPECT_THROW(ZoneConverter("Not/AZone"), ValueError);
  EXPECT_EQ(ZoneConverter("Asia/Shanghai").zone(), "Asia/Shanghai");
}

// A converter names an unknown zone as the time functions do.
TEST(ZoneConverterTest, UnknownZoneTextIsTheTimeFunctions) {
  std::string from_converter = "accepted", from_check = "accepted";
  try {
    (void)ZoneConverter("Not/AZone");
  } catch (const ValueError& e) {
    from_converter = e.what();
  }
  try {
    check_zone("Not/AZone");
  } catch (const ValueError& e) {
    from_check = e.what();
  }
  EXPECT_EQ(from_converter, "Unknown time zone: Not/AZone");
  EXPECT_EQ(from_check, from_converter);
}

}  // namespace
}  // namespace velmora
