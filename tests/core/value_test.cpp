/*
 * Checks which kind a Value takes from a C++ literal, which conversions it allows, and how it
 * prints itself and its errors. The row tests at the end treat a Row as an ordered list of named
 * values with lookup and update.
 */
#include "velmora/core/value.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "velmora/core/errors.hpp"

namespace velmora {
namespace {

TEST(ValueTest, LiteralsPickTheNaturalKind) {
  // A string literal is a pointer, which C++ would readily turn into a bool, so the text kind has
  // to be chosen deliberately.
  EXPECT_TRUE(Value("text").is<std::string>());
  EXPECT_TRUE(Value(std::string_view("text")).is<std::string>());
  EXPECT_TRUE(Value(1).is<std::int64_t>());
  EXPECT_TRUE(Value(1L).is<std::int64_t>());
  EXPECT_TRUE(Value(7u).is<std::int64_t>());
  EXPECT_TRUE(Value(1.5f).is<double>());
  EXPECT_TRUE(Value(true).is<bool>());
  EXPECT_TRUE(Value(nullptr).is_null());
  EXPECT_TRUE(Value().is_null());
  EXPECT_TRUE(Value(Date::from_ymd(2024, 1, 2)).is<Date>());
  EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::min()).as<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
}

TEST(ValueTest, ConversionsAndKindErrors) {
  EXPECT_EQ(Value(3).to_double(), 3.0);
  EXPECT_EQ(Value(true).to_int(), 1);
  EXPECT_EQ(Value(2.5).to_double(), 2.5);
  // A bool counts as 1, but a fraction is refused and not cut to 2.
  EXPECT_THROW((void)Value(2.5).to_int(), TypeError);
  EXPECT_THROW((void)Value("x").to_double(), TypeError);
  EXPECT_THROW((void)Value().to_int(), TypeError);
  try {
    (void)Value(5).as<std::string>();
    FAIL();
  } catch (const TypeError& e) {
    // The message names the wanted kind, the actual kind and the value itself.
    EXPECT_STREQ(e.what(), "expected str, got int 5");
  }
}

TEST(ValueTest, DeveloperText) {
  EXPECT_EQ(Value().repr(), "None");
  EXPECT_EQ(Value(true).repr(), "True");
  EXPECT_EQ(Value(false).repr(), "False");
  EXPECT_EQ(Value(-12).repr(), "-12");
  EXPECT_EQ(Value(1.0).repr(), "1.0");
  EXPECT_EQ(Value(1e-05).repr(), "1e-05");
  EXPECT_EQ(Value("it's").repr(), "\"it's\"");
  EXPECT_EQ(Value(Date::from_ymd(2024, 1, 2)).repr(), "2024-01-02");
  EXPECT_EQ(Value(DateTime::from_parts(2024, 1, 2, 9, 30)).repr(), "2024-01-02 09:30:00");
  EXPECT_STREQ(Value(DateTime{}).kind_name(), "datetime");
  EXPECT_STREQ(Value().kind_name(), "null");
}

TEST(RowTest, OrderedLookupAndUpdate) {
  Row row{{"b", 1}, {"a", "x"}};
  EXPECT_EQ(row_get(row, "a").as<std::string>(), "x");
  // row_find reports a missing name as a null pointer, while row_get raises for it.
  EXPECT_EQ(row_find(row, "missing"), nullptr);
  EXPECT_THROW((void)row_get(row, "missing"), KeyError);
  // Updating keeps "b" in first place although its kind changes from integer to double; the new
  // name "c" goes to the end.
  row_set(row, "b", 2.5);
  row_set(row, "c", nullptr);
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[0].first, "b");
  EXPECT_EQ(row[0].second.as<double>(), 2.5);
  EXPECT_EQ(row[2].first, "c");
  EXPECT_TRUE(row[2].second.is_null());
}

}  // namespace
}  // namespace velmora
