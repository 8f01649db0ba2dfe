// Exchange snapshots of stocks and futures.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reads_fixture.hpp"
#include "tests/dbo/sr/catalogue/reads_tables.hpp"

namespace velmora::testing {
namespace {

Date day(int d) {
  return Date::from_ymd(2024, 1, d);
}

class Snapshots : public CatalogueTest {
 protected:
  void hold_snapshots(std::string_view futures_volume = "BIGINT") {
    hold({tables::md_snapshot(), tables::md_snapshot_fut(futures_volume)});
  }

  void fill_futures() {
    tables_->execute(
        "INSERT INTO md_snapshot_fut VALUES "
        "('2024-01-04','IF2401.CCFX','F','2024-01-04 09:30:00.5',100,7,3500.2),"
        "('2024-01-05','IF2401.CCFX','F','2024-01-05 09:30:00.5',101,8,3510.4),"
        "('2024-01-05','IC2401.CCFX','F','2024-01-05 09:30:00.5',50,NULL,5400)");
  }
};

TEST_F(Snapshots, FuturesSnapshotsTakeTheTradingDayWindowAndIgnoreMarkets) {
  hold_snapshots();
  fill_futures();
  struct Case {
    TimeBound start;
    TimeBound end;
    MdSnapshotOptions options;
    std::string where;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {day(5),
       day(5),
       {},
       "md_date = '20240105'",
       {"IC2401.CCFX 2024-01-05", "IF2401.CCFX 2024-01-05"}},
      {day(4),
       day(6),
       {.instruments = {"IF2401.CCFX"}, .markets = {"XSHG"}},
       "md_date >= '20240104' AND md_date < '20240106' AND instrument_id IN ('IF2401.CCFX')",
       {"IF2401.CCFX 2024-01-04", "IF2401.CCFX 2024-01-05"}},
      {DateTime::from_parts(2024, 1, 4, 9),
       DateTime::from_parts(2024, 1, 4, 15),
       {.markets = {"CCFX"}},
       "md_date = '20240104'",
       {"IF2401.CCFX 2024-01-04"}},
      {day(4),
       day(5),
       {},
       "md_date >= '20240104' AND md_date < '20240105'",
       {"IF2401.CCFX 2024-01-04"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const Run run = both_roads(
        [&](StarRocks& sr) { return sr.get_future_md_snapshot(c.start, c.end, c.options); });
    EXPECT_EQ(run.statements,
              std::vector<std::string>{"SELECT * FROM md_snapshot_fut WHERE " + c.where});
    EXPECT_EQ(rows_of(run.table, {"instrument_id", "md_date"}), c.rows);
    EXPECT_TRUE(run.table.has_column("md_type"));
    EXPECT_EQ(run.table.column("trade_time").dtype(), DataType::DateTime);
  }
  const Run none =
      both_roads([](StarRocks& sr) { return sr.get_future_md_snapshot(day(1), day(2)); });
  EXPECT_EQ(none.table.num_columns(), 0u);
}

class StockSnapshots : public Snapshots {
 protected:
  void SetUp() override { hold_snapshots(); }

  void fill_stocks() {
    tables_->execute(
        "INSERT INTO md_snapshot VALUES "
        "('2024-01-05','600000.XSHG','2024-01-05 09:30:00.5','XSHG',10.5,100),"
        "('2024-01-05','000001.XSHE','2024-01-05 09:30:00.5','XSHE',9.8,200),"
        "('2024-01-06','600000.XSHG','2024-01-06 09:30:00.5','XSHG',10.6,300)");
  }

  const std::string stocks_day5_ = "SELECT * FROM md_snapshot WHERE md_date = '20240105'";
  const std::string futures_day5_ = "SELECT * FROM md_snapshot_fut WHERE md_date = '20240105'";
};

TEST_F(StockSnapshots, FuturesRowsFollowUnlessOnlyOtherMarketsAreNamed) {
  fill_stocks();
  fill_futures();
  const std::vector<std::string> both = {"000001.XSHE XSHE 200 NULL", "600000.XSHG XSHG 100 NULL",
                                         "IC2401.CCFX NULL NULL 50", "IF2401.CCFX NULL 8 101"};
  for (const std::vector<std::string>& markets :
       {std::vector<std::string>{}, std::vector<std::string>{"XSHE", "CCFX"}}) {
    SCOPED_TRACE(markets.size());
    const Run run = both_roads(
        [&](StarRocks& sr) { return sr.get_md_snapshot(day(5), day(5), {.markets = markets}); });
    EXPECT_EQ(run.statements, (std::vector<std::string>{stocks_day5_, futures_day5_}));
    EXPECT_EQ(run.table.column_names(),
              (std::vector<std::string>{"md_date", "instrument_id", "trade_time", "market",
                                        "last_price", "volume", "open_interest"}));
    EXPECT_EQ(rows_of(run.table, {"instrument_id", "market", "volume", "open_interest"}), both);
    // The stock rows come first.
    EXPECT_EQ(texts(run.table, "market")[0] != "NULL", true);
    EXPECT_EQ(texts(run.table, "market")[3], "NULL");
  }

  const Run stocks_only = both_roads([&](StarRocks& sr) {
    return sr.get_md_snapshot(day(5), day(5), {.markets = {"XSHG", "ccfx"}});
  });
  EXPECT_EQ(stocks_only.statements, std::vector<std::string>{stocks_day5_});
  EXPECT_EQ(rows_of(stocks_only.table, {"instrument_id"}),
            (std::vector<std::string>{"000001.XSHE", "600000.XSHG"}));
}

TEST_F(StockSnapshots, WithoutFuturesRowsTheStockTableComesBackUnchanged) {
  fill_stocks();
  fill_futures();
  const Run stocks = both_roads(
      [](StarRocks& sr) { return sr.get_md_snapshot(day(6), day(7), {.markets = {"CCFX"}}); });
  EXPECT_EQ(stocks.statements.size(), 2u);
  EXPECT_EQ(stocks.table.column_names(),
            (std::vector<std::string>{"md_date", "instrument_id", "trade_time", "market",
                                      "last_price", "volume"}));
  EXPECT_EQ(stocks.table.num_rows(), 1u);

  // Only futures rows: their own columns, md_type gone.
  const Run futures = both_roads([](StarRocks& sr) {
    return sr.get_md_snapshot(day(4), day(4), {.instruments = {"IF2401.CCFX"}});
  });
  EXPECT_EQ(futures.statements,
            (std::vector<std::string>{
                "SELECT * FROM md_snapshot WHERE md_date = '20240104' AND instrument_id IN "
                "('IF2401.CCFX')",
                "SELECT * FROM md_snapshot_fut WHERE md_date = '20240104' AND instrument_id IN "
                "('IF2401.CCFX')"}));
  EXPECT_EQ(futures.table.column_names(),
            (std::vector<std::string>{"md_date", "instrument_id", "trade_time", "open_interest",
                                      "volume", "last_price"}));
  EXPECT_EQ(rows_of(futures.table, {"instrument_id", "volume"}),
            std::vector<std::string>{"IF2401.CCFX 7"});
}

TEST_F(StockSnapshots, ASharedColumnOfAnotherTypeIsRefusedAndAFailedFuturesReadReturnsNothing) {
  hold_snapshots("DOUBLE");
  fill_stocks();
  fill_futures();
  for (const bool exported : {false, true}) {
    auto client = exported ? export_client() : plain_client();
    try {
      (void)client->get_md_snapshot(day(5), day(5));
      ADD_FAILURE() << "expected ValueError";
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(),
                   "cannot concat tables diagonally: column 'volume' is int64 in the first and "
                   "float64 in the second");
    }
  }
  tables_->drop("md_snapshot_fut");
  auto client = plain_client();
  EXPECT_THROW((void)client->get_md_snapshot(day(5), day(5)), std::exception);
  EXPECT_EQ(client->statements.size(), 2u);
}

}  // namespace
}  // namespace velmora::testing
