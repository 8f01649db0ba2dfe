// Indicator values: every row of a window, or the newest per series.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reads_fixture.hpp"
#include "tests/dbo/sr/catalogue/reads_tables.hpp"

namespace velmora::testing {
namespace {

// Fixes the date, so the tests differ only in time of day. The micro argument gives bounds that
// fall between whole seconds.
DateTime at(int hour, int minute, int second, int micro = 0) {
  return DateTime::from_parts(2024, 1, 5, hour, minute, second, micro);
}

class IndicatorData : public CatalogueTest {
 protected:
  void SetUp() override {
    // Tables must exist before the inserts below. Both value tables share one layout, which lets
    // the same read run on either.
    hold({tables::indicator_values("indicator_table"),
          tables::indicator_values("indicator_table_realtime"), tables::indicator_info()});
    // The series end at different times: spread has a single row at 09:31, B has none at 09:31,
    // and B's 09:33 row lies past the windows that end at 09:32.
    tables_->execute(
        "INSERT INTO indicator_table VALUES "
        "('A','2024-01-05 09:30:00','close',1,NULL),('A','2024-01-05 09:31:00','close',2,NULL),"
        "('A','2024-01-05 09:32:00','close',3,NULL),('A','2024-01-05 09:31:00','spread',10,NULL),"
        "('B','2024-01-05 09:30:00','vwap',20,NULL),('B','2024-01-05 09:32:00','vwap',21,NULL),"
        "('B','2024-01-05 09:33:00','vwap',22,NULL)");
    // Same key as A's first close but 101 instead of 1, so the value tells which table was read.
    tables_->execute(
        "INSERT INTO indicator_table_realtime VALUES ('A','2024-01-05 09:30:00','close',101,NULL)");
    tables_->execute(
        "INSERT INTO indicator_info (indicator_id, indicator_type) VALUES "
        "('close','bar'),('vwap','bar'),('spread','book')");
  }

  // Runs one query through both_roads and reduces the result to instrument, indicator and value. A
  // latest read must also carry rn as its last column with 1 in each row; that check is skipped
  // when no rows come back.
  std::vector<std::string> read(const TimeBound& start, const TimeBound& end,
                                const IndicatorDataOptions& options,
                                std::vector<std::string>* statements = nullptr) {
    const Run run =
        both_roads([&](StarRocks& sr) { return sr.get_indicator_data(start, end, options); });
    if (statements != nullptr) *statements = run.statements;
    if (options.use_last && run.table.num_rows() > 0) {
      EXPECT_EQ(run.table.column_names().back(), "rn");
      for (std::int64_t rn : ints(run.table, "rn")) EXPECT_EQ(rn, 1);
    }
    return rows_of(run.table, {"instrument_id", "indicator_id", "value"});
  }
};

TEST_F(IndicatorData, ThePlainReadTakesTheWindowWithoutItsEnd) {
  std::vector<std::string> statements;
  // The 09:32 rows, A close 3 and B vwap 21, drop out because the end is exclusive.
  EXPECT_EQ(
      read(at(9, 30, 0), at(9, 32, 0), {}, &statements),
      (std::vector<std::string>{"A close 1.0", "A close 2.0", "A spread 10.0", "B vwap 20.0"}));
  EXPECT_EQ(statements, std::vector<std::string>{
                            "SELECT * FROM indicator_table WHERE trade_time >= '2024-01-05 "
                            "09:30:00' AND trade_time < '2024-01-05 09:32:00'"});
  // Fractions of one second: the start's whole second.
  EXPECT_EQ(read(at(9, 31, 0, 300000), at(9, 31, 0, 800000), {}, &statements),
            (std::vector<std::string>{"A close 2.0", "A spread 10.0"}));
  // Both bounds cut down to 09:31:00. A half-open window from a second to itself would be empty,
  // so the statement asks for equality instead.
  EXPECT_EQ(statements, std::vector<std::string>{"SELECT * FROM indicator_table WHERE trade_time "
                                                 "= '2024-01-05 09:31:00'"});
  // A start after the end is no error, just an empty result.
  EXPECT_TRUE(read(at(9, 40, 0), at(9, 30, 0), {}).empty());
}

TEST_F(IndicatorData, FiltersGoInOrderAndTypesResolveInsideTheStatement) {
  std::vector<std::string> statements;
  // The window spans all rows, so the filters alone decide. Spread passes the indicator list but
  // is of type book, so the type filter removes it.
  EXPECT_EQ(read(at(9, 30, 0), at(9, 40, 0),
                 {.indicators = {"close", "spread"}, .instruments = {"A"}, .types = {"bar"}},
                 &statements),
            (std::vector<std::string>{"A close 1.0", "A close 2.0", "A close 3.0"}));
  // Types become a sub-select on indicator_info, so a single statement is sent and no ids are
  // fetched first.
  EXPECT_EQ(statements,
            std::vector<std::string>{
                "SELECT * FROM indicator_table WHERE trade_time >= '2024-01-05 09:30:00' AND "
                "trade_time < '2024-01-05 09:40:00' AND indicator_id IN ('close', 'spread') AND "
                "instrument_id IN ('A') AND indicator_id IN (SELECT indicator_id FROM "
                "indicator_info WHERE indicator_type IN ('bar'))"});
  EXPECT_EQ(read(at(9, 30, 0), at(9, 40, 0), {.types = {"book"}}),
            std::vector<std::string>{"A spread 10.0"});
  // No indicator has this type, so the sub-select is empty and nothing matches.
  EXPECT_TRUE(read(at(9, 30, 0), at(9, 40, 0), {.types = {"none"}}).empty());
}

TEST_F(IndicatorData, TheLatestReadKeepsTheNewestRowInsideTheWindowEndIncluded) {
  std::vector<std::string> statements;
  // Here the end counts: close 3 and vwap 21 sit exactly on 09:32. Spread falls back to its 09:31
  // row.
  EXPECT_EQ(read(at(9, 30, 0), at(9, 32, 0), {.use_last = true}, &statements),
            (std::vector<std::string>{"A close 3.0", "A spread 10.0", "B vwap 21.0"}));
  // The time filter belongs inside the ranked query. Applied outside, B's 09:33 row would take rn
  // 1 and then be cut, losing the series.
  EXPECT_EQ(statements,
            std::vector<std::string>{
                "SELECT * FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY instrument_id, "
                "indicator_id ORDER BY trade_time DESC) AS rn FROM indicator_table WHERE "
                "trade_time >= '2024-01-05 09:30:00' AND trade_time <= '2024-01-05 09:32:00') t "
                "WHERE rn = 1"});
  // A series without a row in the window is absent, not filled in.
  EXPECT_EQ(read(at(9, 31, 30), at(9, 33, 0), {.instruments = {"A"}, .use_last = true}),
            std::vector<std::string>{"A close 3.0"});
  // One second: only rows at exactly that second take part.
  EXPECT_EQ(read(at(9, 30, 0, 1), at(9, 30, 0, 2), {.use_last = true}),
            (std::vector<std::string>{"A close 1.0", "B vwap 20.0"}));
}

TEST_F(IndicatorData, TheLiveTableTakesTheSameStatement) {
  std::vector<std::string> statements;
  // Only the table name changes; the window rules stay the same.
  EXPECT_EQ(read(at(9, 30, 0), at(9, 32, 0), {.realtime = true}, &statements),
            std::vector<std::string>{"A close 101.0"});
  EXPECT_EQ(statements, std::vector<std::string>{
                            "SELECT * FROM indicator_table_realtime WHERE trade_time >= "
                            "'2024-01-05 09:30:00' AND trade_time < '2024-01-05 09:32:00'"});
  // Both options combine: the newest row is taken from the live table.
  EXPECT_EQ(read(at(9, 30, 0), at(9, 32, 0), {.use_last = true, .realtime = true}),
            std::vector<std::string>{"A close 101.0"});
}

}  // namespace
}  // namespace velmora::testing
