// The system's own snapshot series, its latest rows and order-book samples.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reads_fixture.hpp"
#include "tests/dbo/sr/catalogue/reads_tables.hpp"

namespace velmora::testing {
namespace {

// Checks which rows the snapshot reads choose at the edges of their time windows, and the SELECT
// text that chooses them. SeqSnapshots refills the same eight snapshot rows before each test, and
// the order-book table is held alongside but filled by its own test. The date-range reads turn
// equal dates into an equality and different dates into a range without its end, while the
// latest-row read excludes its start and includes its end.
Date day(int d) {
  return Date::from_ymd(2024, 1, d);
}

class SeqSnapshots : public CatalogueTest {
 protected:
  void SetUp() override {
    hold({tables::seq_snapshot(), tables::resample_lob()});
    // A: the highest biz_index is not the latest time. B: its newest row sits
    // exactly on the start bound. C: exactly on the end. D: after the end.
    tables_->execute(
        "INSERT INTO seq_snapshot VALUES "
        "('2024-01-05','A','2024-01-05 09:30:00',1,10,9.9),"
        "('2024-01-05','A','2024-01-05 09:29:00',3,10.1,NULL),"
        "('2024-01-05','A','2024-01-05 09:31:00',2,10.2,10),"
        "('2024-01-05','B','2024-01-05 00:00:00.25',5,20,19),"
        "('2024-01-05','B','2024-01-05 09:00:00',4,20.1,20),"
        "('2024-01-05','C','2024-01-05 10:00:00.25',7,NULL,30),"
        "('2024-01-05','D','2024-01-05 10:00:00.250001',9,1,1),"
        "('2024-01-04','A','2024-01-04 09:30:00',8,1,1)");
  }
};

TEST_F(SeqSnapshots, TheSeriesTakesTheTradingDayWindow) {
  // Equal start and end dates become one equality, which takes seven of the eight rows; the eighth
  // is dated the 4th.
  const Run one = both_roads([](StarRocks& sr) { return sr.get_seq_snapshot(day(5), day(5)); });
  EXPECT_EQ(one.statements,
            std::vector<std::string>{"SELECT * FROM seq_snapshot WHERE md_date = '20240105'"});
  EXPECT_EQ(one.table.num_rows(), 7u);
  // With different dates the end date is left out, so 4 to 5 January gives the single row of the
  // 4th, biz_index 8. Repeating A in the list does not repeat the row.
  const Run two = both_roads([](StarRocks& sr) {
    return sr.get_seq_snapshot(day(4), day(5), {"A", "A"});
  });
  EXPECT_EQ(two.statements,
            std::vector<std::string>{"SELECT * FROM seq_snapshot WHERE md_date >= '20240104' AND "
                                     "md_date < '20240105' AND instrument_id IN ('A', 'A')"});
  EXPECT_EQ(ints(two.table, "biz_index"), std::vector<std::int64_t>{8});
}

TEST_F(SeqSnapshots, TheLatestRowIsTheHighestBizIndexAfterTheStartUpToTheEnd) {
  // The window starts at midnight of the same day but keeps the fraction of the end, here
  // 00:00:00.250000. The fraction places rows of B and C exactly on the two bounds.
  const DateTime end = DateTime::from_parts(2024, 1, 5, 10, 0, 0, 250000);
  const Run run = both_roads([&](StarRocks& sr) { return sr.get_last_seq_snapshot(end); });
  EXPECT_EQ(run.statements,
            std::vector<std::string>{
                "SELECT * FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY instrument_id ORDER BY "
                "biz_index DESC) AS rn FROM seq_snapshot WHERE trade_time <= '2024-01-05 "
                "10:00:00.250000' AND trade_time > '2024-01-05 00:00:00.250000') t WHERE rn = 1"});
  // A gives 3, although its row with biz_index 2 is later in time. B falls back to 4, because its
  // row 5 lies on the excluded start. C lies on the included end and counts, while D is one
  // microsecond late.
  EXPECT_EQ(rows_of(run.table, {"instrument_id", "biz_index", "rn"}),
            (std::vector<std::string>{"A 3 1", "B 4 1", "C 7 1"}));
  // The ranking column stays in the result, after the table's own columns.
  EXPECT_EQ(run.table.column_names().back(), "rn");

  const Run limited = both_roads([&](StarRocks& sr) {
    return sr.get_last_seq_snapshot(end, {.instruments = {"A", "B", "C"}, .is_filter_limit = true});
  });
  // The filter drops B, which has both prices, and keeps A without a bid and C without an ask.
  EXPECT_EQ(rows_of(limited.table, {"instrument_id", "ask_price1", "bid_price1"}),
            (std::vector<std::string>{"A 10.1 NULL", "C NULL 30.0"}));
  // The bracket right after the list shows that the instruments are narrowed inside the subquery
  // and not in the outer query.
  EXPECT_NE(limited.statements[0].find("AND instrument_id IN ('A', 'B', 'C')) t"),
            std::string::npos);
}

TEST_F(SeqSnapshots, AnEndAtMidnightHasAnEmptyWindowAlsoWithTheFilter) {
  // At midnight start and end are the same instant, and a window that excludes its start then
  // holds nothing.
  const DateTime midnight = DateTime::from_parts(2024, 1, 5);
  for (const bool filter : {false, true}) {
    const Run run = both_roads([&](StarRocks& sr) {
      return sr.get_last_seq_snapshot(midnight, {.is_filter_limit = filter});
    });
    EXPECT_EQ(run.table.num_rows(), 0u);
    // The result has no columns, and the filtered read must return the same bare table instead of
    // failing on it.
    EXPECT_EQ(run.table.num_columns(), 0u);
  }
}

TEST_F(SeqSnapshots, OrderBookSamplesAlwaysCompareTheScheme) {
  tables_->execute(
      "INSERT INTO resample_lob VALUES "
      "('time_interval_ms_500','2024-01-05','A','2024-01-05 09:30:00.5',9.9),"
      "('time_interval_ms_500','2024-01-05','B','2024-01-05 09:30:00.5',19.9),"
      "('tick','2024-01-05','A','2024-01-05 09:30:00.1',9.8),"
      "('','2024-01-05','A','2024-01-05 09:30:00.2',9.7),"
      "('time_interval_ms_500','2024-01-06','A','2024-01-06 09:30:00.5',9.6)");
  // Each condition removes a row here: the scheme 9.8 and 9.7, the instrument 19.9, and the
  // excluded end date 9.6.
  const Run run = both_roads([](StarRocks& sr) {
    return sr.get_resample_lob("time_interval_ms_500", day(5), day(6), {"A"});
  });
  EXPECT_EQ(run.statements, std::vector<std::string>{
                                "SELECT * FROM resample_lob WHERE resample_type = "
                                "'time_interval_ms_500' AND md_date >= '20240105' AND md_date < "
                                "'20240106' AND instrument_id IN ('A')"});
  EXPECT_EQ(rows_of(run.table, {"instrument_id", "bid_price1"}), std::vector<std::string>{"A 9.9"});
  // An empty scheme is compared like any other, so it finds only the row stored with an empty
  // resample_type.
  const Run empty_scheme =
      both_roads([](StarRocks& sr) { return sr.get_resample_lob("", day(5), day(5)); });
  EXPECT_EQ(empty_scheme.statements,
            std::vector<std::string>{
                "SELECT * FROM resample_lob WHERE resample_type = '' AND md_date = '20240105'"});
  EXPECT_EQ(rows_of(empty_scheme.table, {"bid_price1"}), std::vector<std::string>{"9.7"});
}

}  // namespace
}  // namespace velmora::testing
