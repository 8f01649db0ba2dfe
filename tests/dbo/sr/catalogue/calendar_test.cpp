// Trading days, tick transactions and industry classifications.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reads_fixture.hpp"
#include "tests/dbo/sr/catalogue/reads_tables.hpp"

namespace velmora::testing {
namespace {

// Runs the trading calendar, tick transaction and industry classification reads against small
// stored tables, and checks both the rows returned and the exact SQL sent. Each fixture or test
// loads its rows first, then reads through more than one client setup, so that the way a result
// travels cannot change it. Bounds may be dates or times. Two bounds on one day turn into an
// equality; otherwise the window is half-open. The days and codes helpers leave the last statement
// text in a fixture member, so a statement check must come straight after the read it belongs to.
Date day(int d) {
  return Date::from_ymd(2024, 1, d);
}

class TradingDays : public CatalogueTest {
 protected:
  void SetUp() override {
    // The 6th is stored for XSHG with is_trade 0, and XSHE has the 2nd alone, so the trade flag
    // and the market filter can each be told apart from the date window.
    hold({tables::trade_calendar()});
    // Stored out of order: the list keeps the order rows arrive in.
    tables_->execute(
        "INSERT INTO trade_calendar VALUES ('2024-01-04','XSHG',1),('2024-01-02','XSHG',1),"
        "('2024-01-03','XSHG',1),('2024-01-05','XSHG',1),('2024-01-06','XSHG',0),"
        "('2024-01-02','XSHE',1)");
  }

  // Makes the same call through a plain and an exporting client, expects equal lists and one
  // statement from each, and returns the plain list. statement_ ends up with the exporting
  // client's text because that pass runs last. Without a market the shorter call is used, so the
  // read's own default applies.
  std::vector<Date> days(const TimeBound& start, const TimeBound& end,
                         std::optional<std::string> market = std::nullopt) {
    std::vector<Date> plain;
    std::vector<Date> exported;
    for (const bool through_export : {false, true}) {
      // A fresh client for each pass, so the statement count below covers this call alone.
      auto client = through_export ? export_client() : plain_client();
      (through_export ? exported : plain) = market ? client->get_trading_days(start, end, *market)
                                                   : client->get_trading_days(start, end);
      EXPECT_EQ(client->statements.size(), 1u);
      // EXPECT_EQ records a failure and carries on, so back() needs its own guard against an empty
      // list.
      if (!client->statements.empty()) statement_ = client->statements.back();
    }
    EXPECT_EQ(plain, exported);
    return plain;
  }

  std::string statement_;
};

TEST_F(TradingDays, TheWindowLeavesItsEndOutAndOneDayIsThatDay) {
  // The 5th is a trading day too, but as the end it is left out. The rest keep their stored order:
  // 4, 2, 3.
  EXPECT_EQ(days(day(2), day(5)), (std::vector<Date>{day(4), day(2), day(3)}));
  EXPECT_EQ(statement_,
            "SELECT * FROM research.trade_calendar WHERE trade_date >= '2024-01-02' AND "
            "trade_date < '2024-01-05' AND market = 'XSHG' AND is_trade = 1");
  // 09:00 and 15:00 both fall on the 3rd. As a half-open window of days that would be empty, so
  // the condition becomes an equality on that day.
  EXPECT_EQ(days(DateTime::from_parts(2024, 1, 3, 9), DateTime::from_parts(2024, 1, 3, 15)),
            std::vector<Date>{day(3)});
  EXPECT_EQ(statement_,
            "SELECT * FROM research.trade_calendar WHERE trade_date = '2024-01-03' AND market = "
            "'XSHG' AND is_trade = 1");
  EXPECT_EQ(days(day(1), day(9), "XSHE"), std::vector<Date>{day(2)});
}

TEST_F(TradingDays, NoRowsOrNoResultGiveAnEmptyList) {
  EXPECT_TRUE(days(day(6), day(6)).empty());  // a day that is not traded
  // The 5th is traded, so this would not be empty if the reversed window fell back to the start
  // day.
  EXPECT_TRUE(days(day(5), day(2)).empty());  // start after end
  EXPECT_TRUE(days(day(1), day(9), "CCFX").empty());
  // A read that yields no result at all counts as no trading days here; it does not throw.
  NoResultClient none(warehouse_setting(1, std::nullopt), test_options());
  EXPECT_TRUE(none.get_trading_days(day(1), day(9)).empty());
}

class Transactions : public CatalogueTest {};

TEST_F(Transactions, TheDateWindowThenMarketsThenInstrumentsAllHold) {
  WarehouseTables held({tables::md_transaction()});
  // The fifth value of each row is biz_index, 1 to 3, by which the cases name the rows they
  // expect. Row 2 leaves the nullable columns null.
  held.execute(
      "INSERT INTO md_transaction VALUES "
      "('2024-01-04','XSHG','1','600000.XSHG',1,'2024-01-04 09:30:00.000001',NULL,'0','b1','a1',"
      "10.5,100,'B'),"
      "('2024-01-05','XSHG','1','600000.XSHG',2,'2024-01-05 09:30:00',NULL,'C',NULL,NULL,NULL,"
      "NULL,NULL),"
      "('2024-01-05','XSHE','2','000001.XSHE',3,'2024-01-05 09:30:00',"
      "'2024-01-05 09:30:00.5','AL','b2',NULL,9.1,200,'S')");
  // where is the expected text after WHERE and also labels a failing case; biz lists the expected
  // biz_index values in ascending order.
  struct Case {
    TimeBound start;
    TimeBound end;
    MdTransactionOptions options;
    std::string where;
    std::vector<std::int64_t> biz;
  };
  // Days are written as bare digits here, day(4) giving '20240104', unlike the dashed trade_date.
  // When both lists are given, market comes first in the statement although instruments comes
  // first in the options. All conditions are joined by AND, so an XSHE instrument within XSHG
  // finds nothing.
  const Case cases[] = {
      {day(4), day(5), {}, "md_date >= '20240104' AND md_date < '20240105'", {1}},
      {DateTime::from_parts(2024, 1, 5, 9),
       DateTime::from_parts(2024, 1, 5, 23),
       {},
       "md_date = '20240105'",
       {2, 3}},
      {day(4),
       day(6),
       {.markets = {"XSHE"}},
       "md_date >= '20240104' AND md_date < '20240106' AND market IN ('XSHE')",
       {3}},
      {day(4),
       day(6),
       {.instruments = {"600000.XSHG"}},
       "md_date >= '20240104' AND md_date < '20240106' AND instrument_id IN ('600000.XSHG')",
       {1, 2}},
      {day(4),
       day(6),
       {.instruments = {"000001.XSHE"}, .markets = {"XSHG"}},
       "md_date >= '20240104' AND md_date < '20240106' AND market IN ('XSHG') AND instrument_id "
       "IN ('000001.XSHE')",
       {}},
      {day(6), day(4), {}, "md_date >= '20240106' AND md_date < '20240104'", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const Run run =
        both_roads([&](StarRocks& sr) { return sr.get_md_transaction(c.start, c.end, c.options); });
    EXPECT_EQ(run.statements,
              std::vector<std::string>{"SELECT * FROM md_transaction WHERE " + c.where});
    std::vector<std::int64_t> biz = ints(run.table, "biz_index");
    // The statement has no ORDER BY, so the rows are sorted before they are compared.
    std::sort(biz.begin(), biz.end());
    EXPECT_EQ(biz, c.biz);
    // An empty result can come back without columns, so the width is checked only where rows are
    // expected.
    if (!c.biz.empty()) {
      EXPECT_EQ(run.table.num_columns(), 13u);
    }
  }
}

class Industry : public CatalogueTest {
 protected:
  void SetUp() override {
    // Source sws has level 1 on the 2nd and 10th and level 2 on the 5th, while citic has the 8th.
    // These gaps show which conditions the search for the latest date obeys.
    hold({tables::instrument_industry()});
    tables_->execute(
        "INSERT INTO instrument_industry VALUES "
        "('2024-01-02','A','sws',1,'s1a'),('2024-01-02','B','sws',1,'s1b'),"
        "('2024-01-10','A','sws',1,'s1a10'),('2024-01-05','A','sws',2,'s2a'),"
        "('2024-01-08','A','citic',1,'c1a')");
  }

  // Returns the industry codes found and keeps the statements of the same run for the test to
  // compare.
  std::vector<std::string> codes(const TimeBound& date, const InstrumentIndustryOptions& options) {
    const Run run = both_roads(
        [&](StarRocks& sr) { return sr.get_instrument_industry(date, options); }, Road::small);
    statements_ = run.statements;
    return rows_of(run.table, {"industry_code"});
  }

  std::vector<std::string> statements_;
};

TEST_F(Industry, OneDateSourceAndLevel) {
  // Empty options still filter: the statement below carries source sws and level 1.
  EXPECT_EQ(codes(day(2), {}), (std::vector<std::string>{"s1a", "s1b"}));
  EXPECT_EQ(statements_, std::vector<std::string>{
                             "SELECT * FROM instrument_industry WHERE trade_date = '2024-01-02' "
                             "AND industry_source = 'sws' AND industry_level = 1"});
  EXPECT_EQ(codes(DateTime::from_parts(2024, 1, 5, 15), {.industry_level = 2}),
            std::vector<std::string>{"s2a"});
  // The 5th exists at level 2 only. Without use_last there is no falling back to the 2nd.
  EXPECT_TRUE(codes(day(5), {}).empty());  // no classification of its own
  EXPECT_TRUE(codes(day(2), {.industry_level = 4}).empty());
}

TEST_F(Industry, TheLatestDateIsChosenAmongTheSameSourceAndLevel) {
  EXPECT_EQ(codes(day(9), {.use_last = true}), (std::vector<std::string>{"s1a", "s1b"}));
  // Source and level stand inside the subquery as well as outside. Without them inside, the latest
  // date up to the 9th would be citic's 8th, and the outer sws condition would then match nothing.
  EXPECT_EQ(statements_,
            std::vector<std::string>{
                "SELECT * FROM instrument_industry WHERE trade_date = (SELECT MAX(trade_date) FROM "
                "instrument_industry WHERE trade_date <= '2024-01-09' AND industry_source = 'sws' "
                "AND industry_level = 1) AND industry_source = 'sws' AND industry_level = 1"});
  // One date is chosen for all instruments together: the 10th has only A, and B's row of the 2nd
  // is not carried forward.
  EXPECT_EQ(codes(day(10), {.use_last = true}), std::vector<std::string>{"s1a10"});
  EXPECT_EQ(codes(day(9), {.industry_source = "citic", .use_last = true}),
            std::vector<std::string>{"c1a"});
  EXPECT_EQ(codes(day(9), {.industry_level = 2, .use_last = true}),
            std::vector<std::string>{"s2a"});
  // Nothing is stored up to the 1st, so MAX gives NULL, and an equality with NULL matches no row.
  EXPECT_TRUE(codes(day(1), {.use_last = true}).empty());
}

}  // namespace
}  // namespace velmora::testing
