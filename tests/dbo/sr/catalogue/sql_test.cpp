// The statement pieces of the catalogue reads, against the test server.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reads_fixture.hpp"
#include "velmora/dbo/sr/catalogue_sql.hpp"

namespace velmora::testing {
namespace {

DateTime at(int day, int hour, int minute, int second, int micro = 0) {
  return DateTime::from_parts(2024, 1, day, hour, minute, second, micro);
}

class CatalogueSql : public CatalogueTest {
 protected:
  // The ids of the rows of `table_` that meet the condition, on the plain road.
  std::vector<std::int64_t> ids_where(const std::string& condition) {
    auto client = plain_client();
    return ints(client->query_large_data("SELECT id FROM `" + table_ + "` WHERE " + condition +
                                         " ORDER BY id"),
                "id");
  }

  std::string table_;
};

struct WindowCase {
  const char* what;
  const char* column;
  TimeBound start;
  TimeBound end;
  std::string_view mask;
  sr::WindowEnd end_kind;
  std::string condition;
  std::vector<std::int64_t> ids;
};

TEST_F(CatalogueSql, WindowsCompareTheMaskedTextsOfTheirBounds) {
  table_ = make_table("id BIGINT, d DATE, t DATETIME(6)");
  db().execute("INSERT INTO `" + table_ +
               "` VALUES (1,'2024-01-05','2024-01-05 00:00:00'),"
               "(2,'2024-01-05','2024-01-05 09:30:00'),"
               "(3,'2024-01-05','2024-01-05 09:30:00.000001'),"
               "(4,'2024-01-05','2024-01-05 09:30:00.5'),"
               "(5,'2024-01-05','2024-01-05 09:30:01'),"
               "(6,'2024-01-06','2024-01-06 00:00:00'),"
               "(7,'2024-01-08','2024-01-08 10:00:00')");
  using sr::WindowEnd;
  const WindowCase cases[] = {
      {"fractions of one second, no %f: the start's whole second",
       "t",
       at(5, 9, 30, 0, 200000),
       at(5, 9, 30, 0, 700000),
       sr::kSecondMask,
       WindowEnd::exclusive,
       "t = '2024-01-05 09:30:00'",
       {2}},
      {"seconds: start in, end out",
       "t",
       at(5, 9, 30, 0),
       at(5, 9, 30, 1),
       sr::kSecondMask,
       WindowEnd::exclusive,
       "t >= '2024-01-05 09:30:00' AND t < '2024-01-05 09:30:01'",
       {2, 3, 4}},
      {"seconds, inclusive end",
       "t",
       at(5, 9, 30, 0),
       at(5, 9, 30, 1),
       sr::kSecondMask,
       WindowEnd::inclusive,
       "t >= '2024-01-05 09:30:00' AND t <= '2024-01-05 09:30:01'",
       {2, 3, 4, 5}},
      {"microseconds equal",
       "t",
       at(5, 9, 30, 0, 1),
       at(5, 9, 30, 0, 1),
       sr::kMicrosecondMask,
       WindowEnd::exclusive,
       "t = '2024-01-05 09:30:00.000001'",
       {3}},
      {"1 µs apart: the range form",
       "t",
       at(5, 9, 30, 0),
       at(5, 9, 30, 0, 1),
       sr::kMicrosecondMask,
       WindowEnd::exclusive,
       "t >= '2024-01-05 09:30:00.000000' AND t < '2024-01-05 09:30:00.000001'",
       {2}},
      {"1 µs apart, inclusive end",
       "t",
       at(5, 9, 30, 0),
       at(5, 9, 30, 0, 1),
       sr::kMicrosecondMask,
       WindowEnd::inclusive,
       "t >= '2024-01-05 09:30:00.000000' AND t <= '2024-01-05 09:30:00.000001'",
       {2, 3}},
      {"compact dates: end day out",
       "d",
       Date::from_ymd(2024, 1, 5),
       Date::from_ymd(2024, 1, 6),
       sr::kCompactDateMask,
       WindowEnd::exclusive,
       "d >= '20240105' AND d < '20240106'",
       {1, 2, 3, 4, 5}},
      {"two DateTimes of one day: that day",
       "d",
       at(5, 9, 0, 0),
       at(5, 17, 0, 0),
       sr::kCompactDateMask,
       WindowEnd::exclusive,
       "d = '20240105'",
       {1, 2, 3, 4, 5}},
      {"a Date and a DateTime of one day",
       "d",
       Date::from_ymd(2024, 1, 8),
       at(8, 23, 59, 59),
       sr::kDateMask,
       WindowEnd::exclusive,
       "d = '2024-01-08'",
       {7}},
      {"a Date is its midnight",
       "t",
       Date::from_ymd(2024, 1, 5),
       Date::from_ymd(2024, 1, 6),
       sr::kSecondMask,
       WindowEnd::exclusive,
       "t >= '2024-01-05 00:00:00' AND t < '2024-01-06 00:00:00'",
       {1, 2, 3, 4, 5}},
      {"start after end: nothing",
       "d",
       Date::from_ymd(2024, 1, 8),
       Date::from_ymd(2024, 1, 5),
       sr::kDateMask,
       WindowEnd::exclusive,
       "d >= '2024-01-08' AND d < '2024-01-05'",
       {}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string condition = sr::window(c.column, c.start, c.end, c.mask, c.end_kind);
    EXPECT_EQ(condition, c.condition);
    EXPECT_EQ(ids_where(condition), c.ids);
  }

  // The half-open form has no equality case; times on the end day are out.
  EXPECT_EQ(sr::half_open_window("t", at(5, 9, 0, 0), at(5, 17, 0, 0), sr::kDateMask),
            "t >= '2024-01-05' AND t < '2024-01-05'");
  EXPECT_TRUE(
      ids_where(sr::half_open_window("t", at(5, 9, 0, 0), at(5, 17, 0, 0), sr::kDateMask)).empty());
  EXPECT_EQ(ids_where(sr::half_open_window("t", Date::from_ymd(2024, 1, 5),
                                           Date::from_ymd(2024, 1, 6), sr::kDateMask)),
            (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(CatalogueSql, AZonedBoundIsWrittenAsItStands) {
  const TimeBound bound = DateTime::from_parts(2024, 1, 5, 9, 30, 0, 0, "America/New_York");
  EXPECT_EQ(bound.strftime(sr::kSecondMask), "2024-01-05 09:30:00");
}

TEST_F(CatalogueSql, EachHostileTextMatchesOnlyItsOwnRow) {
  table_ = make_table("id BIGINT, name " + std::string(kExactText));
  const std::vector<std::string> names = {
      "O'Brien", "o'brien",   "back\\slash", "' OR '1'='1", std::string("nul\0byte", 8),
      "nul",     "new\nline", "汉字",        "blank ",      "blank",
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    db().execute("INSERT INTO `" + table_ + "` VALUES (" + std::to_string(i + 1) + "," +
                 db().literal(names[i]) + ")");
  }
  auto exported = export_client();
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::int64_t> own = {static_cast<std::int64_t>(i + 1)};
    const std::vector<std::string> item = {names[i]};
    EXPECT_EQ(ids_where(sr::in_filter("name", item)), own);
    EXPECT_EQ(ids_where(sr::equals("name", names[i])), own);
    // The export road carries the same text behind its own prefix.
    const Table through_files = exported->query_large_data(
        "SELECT id FROM `" + table_ + "` WHERE " + sr::in_filter("name", item));
    EXPECT_EQ(ints(through_files, "id"), own);
  }
}

TEST_F(CatalogueSql, InListsKeepOrderAndDuplicatesAndEmptyOnesAddNothing) {
  const std::vector<std::string> items = {"b", "a", "b"};
  EXPECT_EQ(sr::in_filter("c", items), "c IN ('b', 'a', 'b')");
  const std::vector<std::int64_t> numbers = {2, -1};
  EXPECT_EQ(sr::in_filter("n", numbers), "n IN (2, -1)");
  EXPECT_EQ(sr::in_filter("c", std::vector<std::string>{}), "");

  sr::Conditions none;
  none.add(sr::in_filter("c", std::vector<std::string>{}));
  EXPECT_EQ(sr::select_all("t", none), "SELECT * FROM t");
  sr::Conditions some;
  some.add("a = 1").add("").add("b = 2");
  EXPECT_EQ(sr::select_all("t", some), "SELECT * FROM t WHERE a = 1 AND b = 2");
}

TEST_F(CatalogueSql, TheTableCheckWritesOutWhatCameBack) {
  try {
    (void)sr::checked_table(QueryResult());
    FAIL() << "expected TypeError";
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "None");
  }
  try {
    (void)sr::checked_table(QueryResult(std::vector<Row>{{{"a", Value(std::int64_t{1})}}}));
    FAIL() << "expected TypeError";
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "[{'a': 1}]");
  }
  EXPECT_EQ(sr::checked_table(QueryResult(Table())).num_columns(), 0u);
}

}  // namespace
}  // namespace velmora::testing
