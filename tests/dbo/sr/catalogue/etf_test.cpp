// Predictor series, index weights and ETF reference data: half-open date windows.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reads_fixture.hpp"
#include "tests/dbo/sr/catalogue/reads_tables.hpp"

namespace velmora::testing {
namespace {

// Checks the reads of predictor series, index weights and ETF lists, components and cash
// components, comparing rows as well as SQL text. Each test fills tables held by the fixture and
// then calls the read through both_roads, which hands back the table and the statements together.
// The dated reads share one rule: the start day is in, the end day is out, and equal dates select
// nothing. Optional id lists each add an IN condition, and a list left out adds none.
Date day(int d) {
  return Date::from_ymd(2024, 1, d);
}

class Series : public CatalogueTest {};

TEST_F(Series, PredictorNumbersAreBareAndFollowTheInstruments) {
  hold({tables::predictor_table_backtest(), tables::index_weight()});
  // The first and last microsecond of the 5th must be kept and midnight of the 6th dropped. The B
  // row and predictor 3 are there for the two id filters to remove.
  tables_->execute(
      "INSERT INTO predictor_table_backtest VALUES "
      "('2024-01-05 00:00:00','A',1,1),('2024-01-05 23:59:59.999999','A',2,2),"
      "('2024-01-06 00:00:00','A',1,3),('2024-01-05 09:30:00','B',1,4),"
      "('2024-01-05 09:30:00','A',3,5)");
  const Run run = both_roads([](StarRocks& sr) {
    return sr.get_predictor_basket_series(day(5), day(6),
                                          {.predictors = {1, 2}, .instruments = {"A"}});
  });
  // Predictor numbers go into the list as plain integers while instrument ids are quoted. The
  // instrument condition comes first even though the options name predictors first.
  EXPECT_EQ(run.statements,
            std::vector<std::string>{
                "SELECT * FROM predictor_table_backtest WHERE trade_time >= '2024-01-05' AND "
                "trade_time < '2024-01-06' AND instrument_id IN ('A') AND predictor_no IN (1, 2)"});
  EXPECT_EQ(rows_of(run.table, {"value"}), (std::vector<std::string>{"1.0", "2.0"}));
  const Run all =
      both_roads([](StarRocks& sr) { return sr.get_predictor_basket_series(day(5), day(6)); });
  // Of the five stored rows only the one at midnight of the 6th is outside the window.
  EXPECT_EQ(all.table.num_rows(), 4u);
  // Equal dates: nothing, there is no one-day case.
  const Run same =
      both_roads([](StarRocks& sr) { return sr.get_predictor_basket_series(day(5), day(5)); });
  EXPECT_EQ(same.table.num_rows(), 0u);
}

TEST_F(Series, IndexWeightsByIndexThenConstituent) {
  hold({tables::index_weight()});
  tables_->execute(
      "INSERT INTO index_weight VALUES ('2024-01-05 15:00:00','000300.XSHG','A',0.1),"
      "('2024-01-05 15:00:00','000300.XSHG','B',0.2),"
      "('2024-01-05 15:00:00','000905.XSHG','A',0.3),"
      "('2024-01-06 15:00:00','000300.XSHG','A',0.4)");
  const Run run = both_roads([](StarRocks& sr) {
    // The start is cut to its day. Were 16:00 kept, the rows stamped 15:00 on the 5th would be
    // lost and the result would be empty.
    return sr.get_index_weight(DateTime::from_parts(2024, 1, 5, 16), day(6),
                               {.index_ids = {"000300.XSHG"}, .instruments = {"A"}});
  });
  EXPECT_EQ(run.statements,
            std::vector<std::string>{"SELECT * FROM index_weight WHERE trade_time >= '2024-01-05' "
                                     "AND trade_time < '2024-01-06' AND index_id IN "
                                     "('000300.XSHG') AND instrument_id IN ('A')"});
  // Each filter removes something: the index list drops 0.3, the instrument list 0.2 and the
  // window 0.4.
  EXPECT_EQ(rows_of(run.table, {"weight"}), std::vector<std::string>{"0.1"});
  EXPECT_EQ(both_roads([](StarRocks& sr) {
              // Ending at the 7th takes in both stored days, and with no lists all four rows come
              // back.
              return sr.get_index_weight(day(5), day(7));
            }).table.num_rows(),
            4u);
}

class Etfs : public CatalogueTest {
 protected:
  void SetUp() override {
    hold({tables::etf_info(), tables::etf_components(), tables::etf_cash_components()});
  }
};

TEST_F(Etfs, RecordsAreCheckedForTheirKind) {
  tables_->execute("INSERT INTO etf_info VALUES ('510300.XSHG','HS300'),('510500.XSHG','ZZ500')");
  // With no ids the statement has no WHERE at all, so the whole table is read.
  const Run all = both_roads([](StarRocks& sr) { return sr.get_etf_info(); }, Road::small);
  EXPECT_EQ(all.statements, std::vector<std::string>{"SELECT * FROM etf_info"});
  EXPECT_EQ(all.table.num_rows(), 2u);
  const Run one =
      both_roads([](StarRocks& sr) { return sr.get_etf_info({"510500.XSHG"}); }, Road::small);
  EXPECT_EQ(one.statements, std::vector<std::string>{
                                "SELECT * FROM etf_info WHERE instrument_id IN ('510500.XSHG')"});
  EXPECT_EQ(rows_of(one.table, {"symbol"}), std::vector<std::string>{"ZZ500"});

  // No result is an error for this read, not an empty list of ETFs. The exception carries an empty
  // message, so callers have only its type to go by.
  NoResultClient none(warehouse_setting(1, std::nullopt), test_options());
  try {
    (void)none.get_etf_info();
    FAIL() << "expected AssertionError";
  } catch (const AssertionError& error) {
    EXPECT_STREQ(error.what(), "");
  }
}

TEST_F(Etfs, ComponentsNeverHoldTheExcludedIdOrANullOne) {
  // The amounts 1 to 5 identify the rows: 1 has the excluded id, 2 a null id, and 5 lies on the
  // end date of the windows below.
  tables_->execute(
      "INSERT INTO etf_components VALUES ('2024-01-05','510300.XSHG','159900',1),"
      "('2024-01-05','510300.XSHG',NULL,2),('2024-01-05','510300.XSHG','600000.XSHG',3),"
      "('2024-01-05','510500.XSHG','000001.XSHE',4),('2024-01-06','510300.XSHG','600000.XSHG',5)");
  // 159900 is asked for by name, yet the closing condition still removes it, so the exclusion
  // outranks the caller's list. Only amount 3 is left.
  const Run listed = both_roads([](StarRocks& sr) {
    return sr.get_etf_component(
        day(5), day(6),
        {.instrument_ids = {"510300.XSHG"}, .com_instrument_ids = {"159900", "600000.XSHG"}});
  });
  EXPECT_EQ(listed.statements,
            std::vector<std::string>{
                "SELECT * FROM etf_components WHERE trade_date >= '2024-01-05' AND trade_date < "
                "'2024-01-06' AND instrument_id IN ('510300.XSHG') AND com_instrument_id IN "
                "('159900', '600000.XSHG') AND com_instrument_id <> '159900'"});
  EXPECT_EQ(rows_of(listed.table, {"amount"}), std::vector<std::string>{"3.0"});
  // Without lists the inequality alone keeps null ids out: NULL <> '159900' is unknown, not true,
  // and WHERE keeps only what is true. The row of the 6th falls to the window, which leaves two.
  const Run all = both_roads([](StarRocks& sr) { return sr.get_etf_component(day(5), day(6)); });
  EXPECT_EQ(rows_of(all.table, {"com_instrument_id"}),
            (std::vector<std::string>{"000001.XSHE", "600000.XSHG"}));
  // Rows exist for the 5th, but equal dates are an empty half-open window here, not a request for
  // that day.
  EXPECT_EQ(both_roads([](StarRocks& sr) {
              return sr.get_etf_component(day(5), day(5));
            }).table.num_rows(),
            0u);
}

TEST_F(Etfs, CashComponentsByEtf) {
  tables_->execute(
      "INSERT INTO etf_cash_components VALUES ('2024-01-05','510300.XSHG',1.5),"
      "('2024-01-05','510500.XSHG',2.5),('2024-01-06','510300.XSHG',3.5)");
  // The end is the 7th, so both the 5th and the 6th are read; the id list drops the 2.5 of the
  // other ETF.
  const Run run = both_roads(
      [](StarRocks& sr) { return sr.get_etf_cash_component(day(5), day(7), {"510300.XSHG"}); });
  EXPECT_EQ(run.statements,
            std::vector<std::string>{"SELECT * FROM etf_cash_components WHERE trade_date >= "
                                     "'2024-01-05' AND trade_date < '2024-01-07' AND "
                                     "instrument_id IN ('510300.XSHG')"});
  EXPECT_EQ(rows_of(run.table, {"cash"}), (std::vector<std::string>{"1.5", "3.5"}));
  // As with the components, equal dates return nothing although the 5th has rows.
  EXPECT_EQ(both_roads([](StarRocks& sr) {
              return sr.get_etf_cash_component(day(5), day(5));
            }).table.num_rows(),
            0u);
}

}  // namespace
}  // namespace velmora::testing
