// The matrix builders: the query each sends, and the long table pivoted into
// rows and columns of the caller's order.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/velmora/scripted_facade.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/velmora/velmora.hpp"

namespace velmora {
namespace {

using Strings = std::vector<std::string>;

DateTime at(int y, int m, int d, int h = 0, int mi = 0) {
  return DateTime::from_parts(y, m, d, h, mi);
}

// One row of a long table in the tests' own terms. An empty value becomes a null cell, and the
// time comes last with a default so that rows for a single moment can leave it out.
struct LongRow {
  std::string instrument;
  std::string id;
  std::optional<double> value;
  DateTime time = at(2024, 1, 9, 10);
};

// Turns rows into the table a warehouse query would return. The id column's name is a parameter
// because the indicator tables call it indicator_id where the others here use factor_id.
Table long_table(const std::vector<LongRow>& rows, const std::string& id_column) {
  Column inst("instrument_id", DataType::String), ids(id_column, DataType::String),
      times("trade_time", DataType::DateTime), values("value", DataType::Float64);
  for (const auto& r : rows) {
    inst.push_text(r.instrument);
    ids.push_text(r.id);
    // Times go in as wall-clock microseconds, without a zone.
    times.push(r.time.wall_micros());
    // A missing value still pushes a null, which keeps the four columns the same length.
    if (r.value)
      values.push(*r.value);
    else
      values.push_null();
  }
  return Table({inst, ids, times, values});
}

// Numbers the factors from 1 by their place in the list, so {"f1", "f2"} become 1 and 2.
// factor_rows relies on the same numbering.
Table registry(const Strings& ids) {
  Column no("factor_no", DataType::Int64), id("factor_id", DataType::String),
      type("factor_type", DataType::String);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    no.push(static_cast<std::int64_t>(i + 1));
    id.push_text(ids[i]);
    type.push_text("alpha");
  }
  return Table({no, id, type});
}

// factor_table rows carry numbers; the registry maps them back to ids.
Table factor_rows(const std::vector<LongRow>& rows, const Strings& ids) {
  Column no("factor_no", DataType::Int64), inst("instrument_id", DataType::String),
      times("trade_time", DataType::DateTime), values("value", DataType::Float64);
  for (const auto& r : rows) {
    // The place in ids plus one is the number registry() gives that id. Pass both functions the
    // same list: an id absent from it would get ids.size() + 1, a number the registry does not
    // hold.
    no.push(static_cast<std::int64_t>(std::find(ids.begin(), ids.end(), r.id) - ids.begin() + 1));
    inst.push_text(r.instrument);
    times.push(r.time.wall_micros());
    if (r.value)
      values.push(*r.value);
    else
      values.push_null();
  }
  return Table({no, inst, times, values});
}

using Hub = testing::ScriptedFacade;

bool nan(double v) {
  return std::isnan(v);
}

// The rows arrive as A/f1, B/f2, A/f2, while the caller asks for columns f2, f1 and rows B, A, B.
// Cell (0, 0) is therefore B/f2 = 2.5 and (1, 1) is A/f1 = 1.5. B/f1 has no row and A/f2 holds a
// null, and both read as NaN.
TEST(FactorMatrix, RowsAndColumnsFollowTheCallerWhateverTheWarehouseOrder) {
  Hub hub;
  const Strings ids = {"f1", "f2"};
  // A scripted answer is tied to a piece of the SQL text, so the registry lookup and the value
  // query can be answered separately.
  hub.warehouse->answer_with("FROM factor_info", registry(ids));
  hub.warehouse->answer_with(
      "FROM factor_table", factor_rows({{"A", "f1", 1.5}, {"B", "f2", 2.5}, {"A", "f2", {}}}, ids));
  const DateTime t = at(2024, 1, 9, 10);
  const BarDataMatrix m = hub.facade->get_factor_matrix(t, {"f2", "f1"}, {"B", "A", "B"});
  EXPECT_EQ(m.instrument_ids, (Strings{"B", "A", "B"}));
  EXPECT_EQ(m.cols, (Strings{"f2", "f1"}));
  EXPECT_EQ(m.data_matrix(0, 0), 2.5);
  EXPECT_TRUE(nan(m.data_matrix(0, 1)));
  EXPECT_TRUE(nan(m.data_matrix(1, 0)));  // a null value
  EXPECT_EQ(m.data_matrix(1, 1), 1.5);
  EXPECT_EQ(m.data_matrix(2, 0), 2.5);  // an id asked twice
  EXPECT_EQ(m.trade_time, t);
  EXPECT_EQ(m.last_timestamp, t);
  EXPECT_EQ(m.msg_sequence, 0);
  // Asking for B twice must not cause a second query; the repeated row is filled from the same
  // result.
  ASSERT_EQ(hub.warehouse->count("FROM factor_table"), 1u);
  const std::string& sql = hub.warehouse->statements.back();
  EXPECT_NE(sql.find("'2024-01-09 10:00:00'"), std::string::npos) << sql;
}

TEST(FactorMatrix, NoRowsGiveAllNaNInTheSettingsZone) {
  Hub hub;
  // Set after the hub is built but before the query, so the facade has to see the changed setting.
  hub.setting.timezone = "UTC";
  const Strings ids = {"f1"};
  hub.warehouse->answer_with("FROM factor_info", registry(ids));
  hub.warehouse->answer_with("FROM factor_table", factor_rows({}, ids));
  const BarDataMatrix m = hub.facade->get_factor_matrix(at(2024, 1, 9, 10), {"f1"}, {"A", "B"});
  EXPECT_EQ(m.data_matrix.rows(), 2);
  EXPECT_EQ(m.data_matrix.cols(), 1);
  EXPECT_TRUE(m.data_matrix.array().isNaN().all());
  EXPECT_EQ(m.trade_time.zone(), "UTC");
  // The zone changes but the clock reading does not: 10:00 asked for is 10:00 in UTC, not a
  // converted hour.
  EXPECT_EQ(m.trade_time.wall_micros(), at(2024, 1, 9, 10).wall_micros());
}

TEST(FactorMatrix, AnEmptyIdListGivesTheIdsFoundInCodePointOrder) {
  Hub hub;
  const Strings ids = {"f9", "f10", "F1"};
  hub.warehouse->answer_with("FROM factor_info", registry(ids));
  hub.warehouse->answer_with("FROM factor_table",
                             factor_rows({{"A", "f9", 9}, {"A", "f10", 10}, {"A", "F1", 1}}, ids));
  const BarDataMatrix m = hub.facade->get_factor_matrix(at(2024, 1, 9, 10), {}, {"A"});
  // Upper case sorts before lower case, and "f10" before "f9" because '1' precedes '9'. This is
  // neither the registry's order nor a numeric one.
  EXPECT_EQ(m.cols, (Strings{"F1", "f10", "f9"}));
  // The values must move with their columns: f10 is now column 1 and keeps its 10.
  EXPECT_EQ(m.data_matrix(0, 1), 10);
}

// Z/r9 appears twice although the caller asked just for A and r1. The refusal shows that repeats
// are looked for in the whole result, before it is narrowed to the requested ids.
TEST(LongTables, RepeatedPairsAndMissingColumnsAreRefused) {
  Hub hub;
  hub.warehouse->answer_with(
      "FROM risk_factor_table",
      long_table({{"A", "r1", 1}, {"Z", "r9", 1}, {"Z", "r9", 2}}, "factor_id"));
  try {
    (void)hub.facade->get_risk_factor_matrix("v1", at(2024, 1, 9, 10), {"r1"}, {"A"});
    // Reached when nothing was thrown; FAIL records the failure and leaves the test. An exception
    // of another type passes the catch and fails the test too.
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("Z"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("r9"), std::string::npos);
  }
  EXPECT_NE(hub.warehouse->statements.back().find("'v1'"), std::string::npos);

  // The table is otherwise valid, so the KeyError can come from nothing but the missing column,
  // which its text must name.
  Table no_value = long_table({{"A", "r1", 1}}, "factor_id");
  (void)no_value.remove_column("value");
  hub.warehouse->script.clear();
  hub.warehouse->answer_with("FROM forward_return_table", no_value);
  try {
    (void)hub.facade->get_return_matrix(at(2024, 1, 9, 10), {"r1"}, {"A"});
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_NE(std::string(e.what()).find("value"), std::string::npos);
  }
}

// The window runs from midnight of the trading day expire_days back up to the asked time itself.
// Counting goes by trading days: one day back from Monday 15 January is Friday 12, and zero days
// back is the same day at midnight.
TEST(IndicatorMatrix, TheWindowOpensAtTheTradingDayExpireDaysBefore) {
  struct Case {
    const char* name;
    DateTime t;
    std::int64_t expire;
    const char* start;
  };
  const Case cases[] = {
      {"a Tuesday", at(2024, 1, 9, 10), 1, "'2024-01-08 00:00:00'"},
      {"a Monday after a trading Friday", at(2024, 1, 15, 10), 1, "'2024-01-12 00:00:00'"},
      {"expire_days 0", at(2024, 1, 9, 10), 0, "'2024-01-09 00:00:00'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh hub for each case keeps the recorded statements of one case out of the next.
    Hub hub;
    hub.warehouse->answer_with("indicator_table",
                               long_table({{"A", "i1", 3.0, c.t}}, "indicator_id"));
    const BarDataMatrix m = hub.facade->get_indicator_matrix(c.t, {"i1"}, {"A"}, c.expire);
    EXPECT_EQ(m.data_matrix(0, 0), 3.0);
    const std::string& sql = hub.warehouse->statements.back();
    EXPECT_NE(sql.find(c.start), std::string::npos) << sql;
    EXPECT_NE(sql.find("'" + c.t.strftime() + "'"), std::string::npos) << sql;
    // The query for one moment numbers its rows in SQL. The list query below must not, since it
    // needs the rows of every stored time.
    EXPECT_NE(sql.find("ROW_NUMBER"), std::string::npos) << sql;
    // The scripted key "indicator_table" is also a prefix of the realtime table's name, so the
    // answer alone cannot tell which table was read. The statement has to be checked.
    EXPECT_EQ(sql.find("indicator_table_realtime"), std::string::npos) << sql;
  }
  Hub live;
  live.warehouse->answer_with("indicator_table", long_table({}, "indicator_id"));
  (void)live.facade->get_indicator_matrix(at(2024, 1, 9, 10), {"i1"}, {"A"}, 1, true);
  EXPECT_NE(live.warehouse->statements.back().find("indicator_table_realtime"), std::string::npos);
}

// The asked day, 2 January, is the first trading day itself. It is the default look-back that
// reaches past the start of the calendar, and the refusal must come before the indicator table is
// touched.
TEST(IndicatorMatrix, ADateBeforeTheFirstTradingDayFailsBeforeAnyQuery) {
  Hub hub;
  EXPECT_THROW((void)hub.facade->get_indicator_matrix(at(2024, 1, 2, 10), {"i1"}, {"A"}),
               ValueError);
  EXPECT_EQ(hub.warehouse->count("indicator_table"), 0u);
}

// The rows are given out of time order, and the matrices must come back in ascending order. Each
// matrix holds just the values stored at its own time: at 09:30 B is NaN, though B has a value one
// minute later.
TEST(IndicatorMatrixList, OneMatrixPerStoredTimeFromTheStartDate) {
  Hub hub;
  hub.warehouse->answer_with(
      "indicator_table",
      long_table({{"A", "i1", 2.0, at(2024, 1, 10, 9, 31)},
                  {"A", "i1", 1.0, at(2024, 1, 9, 15)},  // before the start date: read, no matrix
                  {"B", "i1", 3.0, at(2024, 1, 10, 9, 31)},
                  {"A", "i1", 4.0, at(2024, 1, 10, 9, 30)}},
                 "indicator_id"));
  const auto list = hub.facade->get_indicator_matrix_list(
      Date::from_ymd(2024, 1, 10), Date::from_ymd(2024, 1, 11), {"i1"}, {"A", "B"});
  // Asserted, because the lines below index into the list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].trade_time, at(2024, 1, 10, 9, 30));
  EXPECT_EQ(list[0].data_matrix(0, 0), 4.0);
  EXPECT_TRUE(std::isnan(list[0].data_matrix(1, 0)));
  EXPECT_EQ(list[1].trade_time, at(2024, 1, 10, 9, 31));
  EXPECT_EQ(list[1].data_matrix(1, 0), 3.0);
  const std::string& sql = hub.warehouse->statements.back();
  EXPECT_NE(sql.find("'2024-01-09 00:00:00'"), std::string::npos) << sql;  // widened start
  EXPECT_NE(sql.find("'2024-01-11 00:00:00'"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("ROW_NUMBER"), std::string::npos) << sql;
}

// The 30-day limit is measured from the widened start, not from the date passed in. Asking from 3
// January widens to 2 January; 1 February is exactly 30 days on and passes, while 2 February is 31
// and is refused.
TEST(IndicatorMatrixList, SpanLimitAndEmptyWindows) {
  Hub hub;
  hub.warehouse->answer_with("indicator_table", long_table({}, "indicator_id"));
  // Widened start 2024-01-02 (the trading day on or before 2024-01-02).
  EXPECT_TRUE(hub.facade
                  ->get_indicator_matrix_list(Date::from_ymd(2024, 1, 3),
                                              Date::from_ymd(2024, 2, 1), {"i1"}, {"A"})
                  .empty());
  try {
    (void)hub.facade->get_indicator_matrix_list(Date::from_ymd(2024, 1, 3),
                                                Date::from_ymd(2024, 2, 2), {"i1"}, {"A"});
    FAIL();
  } catch (const AssertionError& e) {
    // The text shows the widened start, so a caller who passed 3 January reads 2 January.
    EXPECT_STREQ(e.what(), "2024-01-02~2024-02-02 > 30 days");
  }
  // One query in total, from the first call: the refused span sent none.
  EXPECT_EQ(hub.warehouse->count("indicator_table"), 1u);
  // Clearing the script removes the calendar's answer too, so the days are put back. That leaves
  // the indicator query as the one without any result, a different case from the empty table
  // above.
  hub.warehouse->script.clear();
  hub.warehouse->answer_with("trade_calendar", testing::days_table(testing::january()));
  EXPECT_TRUE(hub.facade
                  ->get_indicator_matrix_list(Date::from_ymd(2024, 1, 10),
                                              Date::from_ymd(2024, 1, 11), {"i1"}, {"A"})
                  .empty());  // no result at all
}

// The default Setting has no warehouse. Every builder must report that with the same text, even
// when the id lists are empty and there would be nothing to fetch.
TEST(Builders, NoWarehouseRecord) {
  Setting setting;
  Velmora facade(setting);
  const DateTime t = at(2024, 1, 9, 10);
  // The explicit std::string return type copies the message while the exception is still alive. A
  // deduced type would be a const char* into an exception already destroyed.
  auto text = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const VelmoraError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(text([&] { (void)facade.get_factor_matrix(t, {}, {}); }), "StarRocks is not set");
  EXPECT_EQ(text([&] { (void)facade.get_risk_factor_matrix("v", t, {}, {}); }),
            "StarRocks is not set");
  EXPECT_EQ(text([&] { (void)facade.get_return_matrix(t, {}, {}); }), "StarRocks is not set");
  EXPECT_EQ(text([&] { (void)facade.get_indicator_matrix(t, {}, {}); }), "StarRocks is not set");
  EXPECT_EQ(text([&] { (void)facade.get_indicator_matrix_list(t.date(), t.date(), {}, {}); }),
            "StarRocks is not set");
}

}  // namespace
}  // namespace velmora
