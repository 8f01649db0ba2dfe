// The typed values of the table operations on SQLite, which stores dates and
// times as text.
#include <gtest/gtest.h>

#include "tests/support/db_fixtures.hpp"
#include "velmora/core/errors.hpp"

namespace velmora::testing {
namespace {

class SqliteValues : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)db.query(
        "CREATE TABLE \"orders\" (\"id\" INTEGER PRIMARY KEY, \"day\" DATE, \"at\" DATETIME, "
        "\"flag\" BOOLEAN, \"qty\" INTEGER, \"price\" REAL, \"note\" TEXT, "
        "\"created\" DATETIME DEFAULT CURRENT_TIMESTAMP)");
  }
  void TearDown() override {
    db.close();
    remove_test_files();
  }
  Row stored_as_text(int id) {
    return db.query_records("SELECT day, at, flag FROM orders WHERE id = " + std::to_string(id))
        .at(0);
  }
  OpenDatabase db{database_url("sqlite")};
};

TEST_F(SqliteValues, DatesAndTimesAreWrittenAsFixedTextAndReadBackTyped) {
  const Date day = Date::from_ymd(2024, 3, 1);
  const DateTime at = DateTime::from_parts(2024, 3, 1, 9, 30, 5, 120000);
  ASSERT_EQ(
      db.insert("orders",
                {{"id", 1}, {"day", day}, {"at", at}, {"flag", true}, {"qty", 3}, {"price", 1.5}}),
      1);
  // As stored: raw SQL does no conversion.
  EXPECT_EQ(stored_as_text(1),
            (Row{{"day", "2024-03-01"}, {"at", "2024-03-01 09:30:05.120000"}, {"flag", 1}}));
  // A date in a DATETIME column is its midnight; whole seconds keep six zeros.
  (void)db.insert("orders", {{"id", 2}, {"day", at}, {"at", day}, {"flag", false}});
  EXPECT_EQ(stored_as_text(2),
            (Row{{"day", "2024-03-01"}, {"at", "2024-03-01 00:00:00.000000"}, {"flag", 0}}));

  const Row typed = db.select("orders", {}, {{"id", 1}}).at(0);
  EXPECT_EQ(row_get(typed, "day"), Value(day));
  EXPECT_EQ(row_get(typed, "at"), Value(at));
  EXPECT_EQ(row_get(typed, "flag"), Value(true));
  EXPECT_EQ(row_get(typed, "qty"), Value(3));
  EXPECT_EQ(row_get(typed, "price"), Value(1.5));
  EXPECT_TRUE(row_get(typed, "note").is_null());
  // CURRENT_TIMESTAMP has no fraction and still reads as a date-time.
  EXPECT_TRUE(row_get(typed, "created").is<DateTime>());
}

TEST_F(SqliteValues, TextForADateColumnIsRefusedBeforeAnyStatement) {
  EXPECT_THROW(db.insert("orders", {{"id", 1}, {"day", "2024-03-01"}}), TypeError);
  EXPECT_THROW(db.upsert("orders", {{"id", 1}, {"at", "2024-03-01 09:30:00"}}, {"id"}), TypeError);
  EXPECT_THROW((void)db.select("orders", {}, {{"day", "2024-03-01"}}), TypeError);
  EXPECT_TRUE(db.query_records("SELECT * FROM orders").empty());
  // None stores NULL in every column.
  EXPECT_EQ(db.insert("orders", {{"id", 1}, {"day", nullptr}, {"at", nullptr}}), 1);
}

TEST_F(SqliteValues, FilterOperandsOnDateColumnsGetTheSameConversion) {
  std::vector<Row> rows;
  for (int d = 1; d <= 5; ++d) {
    rows.push_back({{"id", d},
                    {"day", Date::from_ymd(2024, 1, d)},
                    {"at", DateTime::from_parts(2024, 1, d, 9, 30)}});
  }
  ASSERT_EQ(db.insert_many("orders", rows), 5);
  const auto count = [&](const Filters& f) { return db.select("orders", {}, f).size(); };
  EXPECT_EQ(count({{"day", Date::from_ymd(2024, 1, 3)}}), 1u);
  EXPECT_EQ(count({{"day", Operators{{">=", Date::from_ymd(2024, 1, 4)}}}}), 2u);
  EXPECT_EQ(
      count({{"at", Operators{{"between", ValueList{DateTime::from_parts(2024, 1, 2, 0, 0),
                                                    DateTime::from_parts(2024, 1, 3, 23, 0)}}}}}),
      2u);
  EXPECT_EQ(count({{"at", ValueList{DateTime::from_parts(2024, 1, 5, 9, 30)}}}), 1u);
  // A DATE operand on a DATETIME column compares as its midnight.
  EXPECT_EQ(count({{"at", Operators{{"<", Date::from_ymd(2024, 1, 3)}}}}), 2u);
  EXPECT_EQ(db.delete_("orders", {{"day", Operators{{"<=", Date::from_ymd(2024, 1, 2)}}}}), 2);
}

TEST_F(SqliteValues, UpdatesAndUpsertsConvertToo) {
  ASSERT_TRUE(db.upsert_many("orders", {{{"id", 1}, {"day", Date::from_ymd(2024, 1, 1)}}}, {"id"}));
  EXPECT_EQ(
      db.update("orders", {{"id", 1}, {"at", DateTime::from_parts(2024, 1, 1, 15, 0)}}, {"id"}), 1);
  EXPECT_EQ(stored_as_text(1).at(1).second, Value("2024-01-01 15:00:00.000000"));
  EXPECT_EQ(db.update("orders", {{"day", Date::from_ymd(2024, 1, 1)}, {"qty", 7}}, {"day"}), 1);
  EXPECT_EQ(row_get(db.select("orders").at(0), "qty"), Value(7));
}

}  // namespace
}  // namespace velmora::testing
