// Futures dominant contracts, and bars and snapshots chained over continuous contracts.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reshape_tables.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/dbo/sr/catalogue_futures_chain.hpp"

namespace velmora::testing {
namespace {

// Checks the read of dominant futures contracts and the bars and snapshots chained from it. A
// chained call first reads which contract held the rank on each day, turns that into one period
// per contract, reads each period, and keeps only rows whose contract and day match a dominant
// row. The kept rows get a continuous label such as IF0001.CCFX and the dominant row's columns.
// The fixture loads the dominant rows; tests add bars or snapshots themselves before they read.
// Later tests check contracts given directly and the label and period helpers on their own.
Date day(int d) {
  return Date::from_ymd(2024, 1, d);
}

// The label is built in SQL: sub type IF, rank 1 and market CCFX give IF0001.CCFX, the rank padded
// to four digits.
constexpr std::string_view kDomainSelect =
    "SELECT CONCAT(instrument_sub_type, LPAD(rank_id, 4, '0'), '.', market) AS "
    "instrument_id_ext, future_domain_info.* FROM future_domain_info WHERE ";
// update_time settles the order of rows that share day and contract, such as the two of IF on the
// 5th.
constexpr std::string_view kDomainOrder = " ORDER BY trade_date, instrument_id, update_time";
constexpr std::string_view kFreqText =
    "freq must be ('1min', '5min', '10min', '15min', '1hour', '1day', '1d')";

// The dominant read opens with the label expression, which tells it from the reads of bars and
// snapshots. mixed_roads gets the opposite of this test as its predicate.
bool is_domain_read(const std::string& select) {
  return select.starts_with("SELECT CONCAT(");
}

class Futures : public ReshapeTest {
 protected:
  void SetUp() override {
    // The bar table starts empty; fill_bars loads it for the tests that need bars.
    tables_ = std::make_unique<WarehouseTables>(std::vector<WarehouseTableDef>{
        tables::future_domain_info(), tables::indicator_values("indicator_table")});
    // IC2401 holds the rank on the 2nd to 4th, loses it to IC2402 on the 5th and
    // has it back on the 6th; IF rolls from IF2401 to IF2402 on the 4th and has
    // the 5th twice. IH2401 has no bars. Rank 2, another measure, another
    // market are there to be left out.
    struct Row {
      // Day of January 2024. It is pasted behind '2024-01-0', so only a single digit fits.
      int d;
      const char* id;
      const char* sub;
      int rank = 1;
      const char* factor = "volume";
      const char* market = "CCFX";
      // Shared by all rows but one, the second row of IF2402 on the 5th, so that this column alone
      // tells the pair apart.
      const char* updated = "2024-01-10 20:00:00";
    };
    const Row rows[] = {
        {2, "IC2401.CCFX", "IC"},
        {3, "IC2401.CCFX", "IC"},
        {4, "IC2401.CCFX", "IC"},
        {5, "IC2402.CCFX", "IC"},
        {6, "IC2401.CCFX", "IC"},
        {2, "IF2401.CCFX", "IF"},
        {3, "IF2401.CCFX", "IF"},
        {4, "IF2402.CCFX", "IF"},
        {5, "IF2402.CCFX", "IF"},
        {5, "IF2402.CCFX", "IF", 1, "volume", "CCFX", "2024-01-11 20:00:00.5"},
        {6, "IF2402.CCFX", "IF"},
        {2, "IH2401.CCFX", "IH"},
        {3, "IH2402.CCFX", "IH"},
        {2, "IF2402.CCFX", "IF", 2},
        {2, "IF2412.CCFX", "IF", 1, "open_interest"},
        {2, "IF2401.XSGE", "IF", 1, "volume", "XSGE"},
    };
    std::string sql = "INSERT INTO future_domain_info VALUES ";
    for (const Row& r : rows) {
      // Puts a comma before each row but the first by comparing addresses. The loop must bind by
      // reference, as a copy would never have the address of the first element.
      if (&r != rows) sql += ",";
      // Turnover and volume depend on the day alone: the 2nd gives 200.5 and 20.25. The fractions
      // set them apart from bar volumes, which are whole numbers.
      sql += "('2024-01-0" + std::to_string(r.d) + "','" + r.id + "','" + r.factor + "','" + r.sub +
             "','" + r.market + "'," + std::to_string(100 * r.d) + ".5," +
             std::to_string(10 * r.d) + ".25,7," + std::to_string(r.rank) + ",'" + r.updated + "')";
    }
    tables_->execute(sql);
  }

  // One 1-minute bar per contract and day at 10:00, its fields the day plus a
  // contract offset; IF2402 also has one at 00:00:00 of the 7th.
  void fill_bars() {
    std::string sql = "INSERT INTO indicator_table VALUES ";
    bool first = true;
    // A bar is stored as six rows, one per field, and all six get the same value, so any field of
    // a result shows which bar it came from.
    const auto bar = [&](const std::string& id, const std::string& time, double value) {
      for (const char* field : {"open", "high", "low", "close", "volume", "amount"}) {
        // first is captured by reference and lives across calls, so the comma is left out only
        // once in the whole statement.
        sql += first ? "" : ",";
        first = false;
        sql += "('" + id + "','" + time + "','kline_" + field + "_1min'," + std::to_string(value) +
               ",NULL)";
      }
    };
    // The offsets lie 100 apart, so a close price names contract and day: 205 is IC2402 on the
    // 5th. IH2401 is not listed, which leaves its period without bars.
    const std::pair<const char*, int> contracts[] = {{"IC2401.CCFX", 100},
                                                     {"IC2402.CCFX", 200},
                                                     {"IF2401.CCFX", 300},
                                                     {"IF2402.CCFX", 400},
                                                     {"IH2402.CCFX", 500}};
    for (const auto& [id, offset] : contracts) {
      // Each contract gets a bar on each day from the 2nd to the 6th, also on days when it does
      // not hold the rank. Those extra bars are what the chain has to drop.
      for (int d = 2; d <= 6; ++d) {
        bar(id, "2024-01-0" + std::to_string(d) + " 10:00:00", offset + d);
      }
    }
    bar("IF2402.CCFX", "2024-01-07 00:00:00", 407);
    tables_->execute(sql);
  }

  // Chains bars over the 2nd to the 6th, since day(7) is an open end. Only the reads that are not
  // the dominant one match the predicate.
  Run bars(const SubTypes& sub_types, std::string_view freq = "1min",
           const FutureChainOptions& options = {}) {
    return mixed_roads(
        [&](StarRocks& sr) { return sr.get_fut_kline(freq, sub_types, day(2), day(7), options); },
        [](const std::string& select) { return !is_domain_read(select); });
  }

  // Label, contract, day and close price together show whether a bar was matched with the right
  // dominant row. Rows stay in result order, so these lists check sorting too.
  static std::vector<std::string> keys(const Table& t) {
    return ordered_rows(t, {"instrument_id_ext", "instrument_id", "trade_date", "close_price"});
  }
};

TEST_F(Futures, DomainInfoConditionsInOrder) {
  // where holds the conditions alone; the test adds the fixed SELECT and ORDER BY around them.
  struct Case {
    FutureDomainInfoOptions options;
    std::string where;
    std::vector<std::string> rows;  // instrument_id_ext, trade_date, instrument_id
  };
  // Where a case leaves out market, rank or measure, the statement still carries CCFX, 1 and
  // volume. Days are written as bare digits, and equal days become an equality, which returns both
  // rows that IF has on the 5th. Rows are ordered by day first, so with several sub types their
  // labels alternate.
  const Case cases[] = {
      {{.instrument_sub_type = "IF", .start_date = day(3), .end_date = day(5)},
       "instrument_sub_type = 'IF' AND market = 'CCFX' AND rank_id = 1 AND domain_factor = "
       "'volume' AND trade_date >= '20240103' AND trade_date < '20240105'",
       {"IF0001.CCFX 2024-01-03 IF2401.CCFX", "IF0001.CCFX 2024-01-04 IF2402.CCFX"}},
      // One day; a DateTime is cut to its day.
      {{.instrument_sub_type = "IF",
        .start_date = DateTime::from_parts(2024, 1, 5, 9),
        .end_date = day(5)},
       "instrument_sub_type = 'IF' AND market = 'CCFX' AND rank_id = 1 AND domain_factor = "
       "'volume' AND trade_date = '20240105'",
       {"IF0001.CCFX 2024-01-05 IF2402.CCFX", "IF0001.CCFX 2024-01-05 IF2402.CCFX"}},
      // No end: today (the clock's 5th) is left out; "" reads every sub type, each its own id.
      {{.instrument_sub_type = "", .start_date = day(3)},
       "market = 'CCFX' AND rank_id = 1 AND domain_factor = 'volume' AND trade_date >= "
       "'20240103' AND trade_date < '20240105'",
       {"IC0001.CCFX 2024-01-03 IC2401.CCFX", "IF0001.CCFX 2024-01-03 IF2401.CCFX",
        "IH0001.CCFX 2024-01-03 IH2402.CCFX", "IC0001.CCFX 2024-01-04 IC2401.CCFX",
        "IF0001.CCFX 2024-01-04 IF2402.CCFX"}},
      {{.instrument_sub_type = "IF", .start_date = day(2), .end_date = day(3), .rank_id = 2},
       "instrument_sub_type = 'IF' AND market = 'CCFX' AND rank_id = 2 AND domain_factor = "
       "'volume' AND trade_date >= '20240102' AND trade_date < '20240103'",
       {"IF0002.CCFX 2024-01-02 IF2402.CCFX"}},
      {{.start_date = day(2), .end_date = day(3), .market = "XSGE", .domain_factor = "volume"},
       "market = 'XSGE' AND rank_id = 1 AND domain_factor = 'volume' AND trade_date >= "
       "'20240102' AND trade_date < '20240103'",
       {"IF0001.XSGE 2024-01-02 IF2401.XSGE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const Run run = both_roads([&](StarRocks& sr) { return sr.get_future_domain_info(c.options); },
                               Road::small);
    EXPECT_EQ(run.statements, std::vector<std::string>{std::string(kDomainSelect) + c.where +
                                                       std::string(kDomainOrder)});
    EXPECT_EQ(ordered_rows(run.table, {"instrument_id_ext", "trade_date", "instrument_id"}),
              c.rows);
    // The computed label comes first, followed by the columns of the table itself.
    EXPECT_EQ(
        run.table.column_names(),
        (std::vector<std::string>{"instrument_id_ext", "trade_date", "instrument_id",
                                  "domain_factor", "instrument_sub_type", "market", "turnover",
                                  "volume", "open_interest", "rank_id", "update_time"}));
  }
}

TEST_F(Futures, DomainInfoWithoutRowsOrResult) {
  auto client = plain_client();
  EXPECT_EQ(client->get_future_domain_info({.instrument_sub_type = "ZZ"}).num_columns(), 0u);
  // The defaults: from 2000-01-01 to the clock's day.
  EXPECT_EQ(client->statements.back(),
            std::string(kDomainSelect) +
                "instrument_sub_type = 'ZZ' AND market = 'CCFX' AND rank_id = 1 AND "
                "domain_factor = 'volume' AND trade_date >= '20000101' AND trade_date < "
                "'20240105'" +
                std::string(kDomainOrder));
  // Finding no rows gives a table without columns, but having no result at all is a TypeError with
  // the text None.
  NoResultClient none(warehouse_setting(1, std::nullopt), test_options());
  try {
    (void)none.get_future_domain_info();
    ADD_FAILURE() << "no TypeError";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "None");
  }
}

TEST_F(Futures, BarsFollowTheContractHoldingTheRank) {
  fill_bars();
  const Run ic = bars("IC");
  // IC2401 is read once over the 2nd to the 6th; its bar of the 5th goes, IC2402 has only the 5th.
  EXPECT_EQ(ic.statements.size(), 3u);
  // The statement is compared from WHERE on. The period ends the day after the contract's last
  // dominant day, so the 6th gives midnight of the 7th. One condition names the six indicators,
  // and GROUP BY folds them back into one row per contract and time.
  EXPECT_EQ(ic.statements[1].substr(ic.statements[1].find(" WHERE ")),
            " WHERE trade_time >= '2024-01-02 00:00:00' AND trade_time < '2024-01-07 00:00:00' AND "
            "indicator_id IN ('kline_open_1min', 'kline_high_1min', 'kline_low_1min', "
            "'kline_close_1min', 'kline_volume_1min', 'kline_amount_1min') AND instrument_id IN "
            "('IC2401.CCFX') GROUP BY instrument_id, trade_time ORDER BY trade_time");
  // IC2402 holds the rank for a single day, so its period runs from the 5th to the 6th.
  EXPECT_NE(ic.statements[2].find("trade_time >= '2024-01-05 00:00:00' AND trade_time < "
                                  "'2024-01-06 00:00:00'"),
            std::string::npos);
  // IC2401's bar of the 5th, 105.0, lies inside the period that was read and is removed by the
  // match on contract and day. Rows are grouped by contract, so the 5th from IC2402 comes after
  // the 6th from IC2401.
  EXPECT_EQ(keys(ic.table), (std::vector<std::string>{"IC0001.CCFX IC2401.CCFX 2024-01-02 102.0",
                                                      "IC0001.CCFX IC2401.CCFX 2024-01-03 103.0",
                                                      "IC0001.CCFX IC2401.CCFX 2024-01-04 104.0",
                                                      "IC0001.CCFX IC2401.CCFX 2024-01-06 106.0",
                                                      "IC0001.CCFX IC2402.CCFX 2024-01-05 205.0"}));
  // Both sides have a volume. The bar keeps the plain name and the dominant row's becomes
  // volume_right; turnover exists on one side only and keeps its name.
  EXPECT_EQ(ic.table.column_names(),
            (std::vector<std::string>{"instrument_id_ext", "instrument_id", "trade_time",
                                      "open_price", "high_price", "low_price", "close_price",
                                      "volume", "amount", "trade_date", "domain_factor",
                                      "instrument_sub_type", "market", "turnover", "volume_right",
                                      "open_interest", "rank_id", "update_time"}));
  const auto volumes = ordered_rows(ic.table, {"volume", "volume_right", "turnover"});
  ASSERT_FALSE(volumes.empty());
  // For the 2nd, 102.0 is the bar's own volume, while 20.25 and 200.5 are the dominant row's 10 *
  // 2 + .25 and 100 * 2 + .5.
  EXPECT_EQ(volumes[0], "102.0 20.25 200.5");

  // The roll of IF; the 5th twice (two dominant rows); the bar at 00:00 of the 7th left out.
  const Run both = bars({"IF", "IC"});
  // IF is asked for first, yet the IC rows lead: the result is sorted by label, not by the order
  // of the call.
  EXPECT_EQ(
      keys(both.table),
      (std::vector<std::string>{
          "IC0001.CCFX IC2401.CCFX 2024-01-02 102.0", "IC0001.CCFX IC2401.CCFX 2024-01-03 103.0",
          "IC0001.CCFX IC2401.CCFX 2024-01-04 104.0", "IC0001.CCFX IC2401.CCFX 2024-01-06 106.0",
          "IC0001.CCFX IC2402.CCFX 2024-01-05 205.0", "IF0001.CCFX IF2401.CCFX 2024-01-02 302.0",
          "IF0001.CCFX IF2401.CCFX 2024-01-03 303.0", "IF0001.CCFX IF2402.CCFX 2024-01-04 404.0",
          "IF0001.CCFX IF2402.CCFX 2024-01-05 405.0", "IF0001.CCFX IF2402.CCFX 2024-01-05 405.0",
          "IF0001.CCFX IF2402.CCFX 2024-01-06 406.0"}));
  const auto updated = ordered_rows(both.table, {"update_time"});
  ASSERT_EQ(updated.size(), 11u);
  // Five IC rows and three IF rows precede the pair of the 5th, which puts it at positions 8 and
  // 9. The older update comes first.
  EXPECT_EQ(updated[8], "2024-01-10 20:00:00");
  EXPECT_EQ(updated[9], "2024-01-11 20:00:00.500000");
}

TEST_F(Futures, SubTypeForms) {
  fill_bars();
  const Table one = bars("IC").table;
  // A literal, a string, a vector and a braced list must all mean the same single sub type.
  EXPECT_EQ(bars(std::string("IC")).table, one);
  EXPECT_EQ(bars(std::vector<std::string>{"IC"}).table, one);
  EXPECT_EQ(bars({"IC"}).table, one);
  EXPECT_EQ(SubTypes({"IC", "IF"}).items(), (std::vector<std::string>{"IC", "IF"}));
  // Repeated sub types are kept as given, not merged.
  EXPECT_EQ(SubTypes({"IC", "IC"}).items().size(), 2u);
  // A null pointer is refused with a TypeError before any text is read from it.
  const char* none = nullptr;
  EXPECT_THROW((void)SubTypes(none), TypeError);
  EXPECT_THROW((void)SubTypes(nullptr), TypeError);

  const Run empty = bars(SubTypes{});
  EXPECT_EQ(empty.table.num_columns(), 0u);
  // With no sub types not even the dominant read is sent.
  EXPECT_TRUE(empty.statements.empty());

  // IH2401 has no bars: that period is skipped, IH2402 stays.
  EXPECT_EQ(keys(bars("IH").table),
            std::vector<std::string>{"IH0001.CCFX IH2402.CCFX 2024-01-03 503.0"});
  // Rank 2 labels with 0002.
  EXPECT_EQ(keys(bars("IF", "1min", {.rank_id = 2}).table),
            std::vector<std::string>{"IF0002.CCFX IF2402.CCFX 2024-01-02 402.0"});
  // "" reads every sub type and labels all rows alike.
  const Table all = bars("").table;
  // The five IC bars, six IF bars and one IH bar of this window: 5 + 6 + 1 = 12.
  ASSERT_EQ(all.num_rows(), 12u);
  for (const std::string& id : ordered_rows(all, {"instrument_id_ext"})) EXPECT_EQ(id, "0001.CCFX");
  const auto ids = ordered_rows(all, {"instrument_id"});
  ASSERT_EQ(ids.size(), 12u);
  EXPECT_EQ(ids.front(), "IC2401.CCFX");
  EXPECT_EQ(ids.back(), "IH2402.CCFX");
}

TEST_F(Futures, FailuresEndTheCall) {
  fill_bars();
  auto client = plain_client();
  // A bad freq surfaces at the first chunk, after the dominant rows were read...
  try {
    (void)client->get_fut_kline("2min", "IF", day(2), day(7));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), kFreqText);
  }
  // The one statement is the dominant read; the bad freq stopped the call before any bars were
  // asked for.
  EXPECT_EQ(client->statements.size(), 1u);
  // ... and not at all when no sub type has any.
  EXPECT_EQ(client->get_fut_kline("2min", {"ZZ", "YY"}, day(2), day(7)).num_columns(), 0u);
  // No dates: the dominant read's own defaults (to the clock's 5th, left out).
  const Table undated = client->get_fut_kline("1min", "IF", std::nullopt, std::nullopt);
  EXPECT_EQ(keys(undated), (std::vector<std::string>{"IF0001.CCFX IF2401.CCFX 2024-01-02 302.0",
                                                     "IF0001.CCFX IF2401.CCFX 2024-01-03 303.0",
                                                     "IF0001.CCFX IF2402.CCFX 2024-01-04 404.0"}));
  // A failing chunk read fails the call.
  tables_->drop("indicator_table");
  EXPECT_ANY_THROW((void)client->get_fut_kline("1min", {"IC", "IF"}, day(2), day(7)));
}

TEST_F(Futures, BarsOfGivenContracts) {
  fill_bars();
  // The clock supplies the missing end time. Its 700 microseconds are cut, so the statement below
  // ends at 10:00:00.
  now_ = DateTime::from_parts(2024, 1, 4, 10, 0, 0, 700);
  const Run alias = large_roads_any_order(
      [](StarRocks& sr) { return sr._get_fut_kline("1day", {.instruments = {"IF2401.CCFX"}}); });
  // 1day is accepted as another spelling of 1d, and the indicator names use the short form.
  EXPECT_NE(alias.statements[0].find("'kline_close_1d'"), std::string::npos);
  // Without a start the read begins at 1900-01-01.
  EXPECT_NE(alias.statements[0].find("trade_time >= '1900-01-01 00:00:00' AND trade_time < "
                                     "'2024-01-04 10:00:00'"),
            std::string::npos);
  EXPECT_EQ(alias.table.num_columns(), 0u);  // no 1d bars stored, no trade_date added
  // A direct read matches no dominant rows, so each contract with a bar in the window appears. The
  // start is included, which keeps the bars at exactly 10:00 on the 3rd, and the 4th is left out.
  const Run minutes = large_roads_any_order([](StarRocks& sr) {
    return sr._get_fut_kline(
        "1min", {.start_time = DateTime::from_parts(2024, 1, 3, 10), .end_time = day(4)});
  });
  EXPECT_EQ(minutes.table.column_names().back(), "trade_date");
  EXPECT_EQ(rows_of(minutes.table, {"instrument_id", "close_price"}),
            (std::vector<std::string>{"IC2401.CCFX 103.0", "IC2402.CCFX 203.0", "IF2401.CCFX 303.0",
                                      "IF2402.CCFX 403.0", "IH2402.CCFX 503.0"}));
  auto client = plain_client();
  EXPECT_EQ(client->_get_fut_kline("1min", {.start_time = day(3), .end_time = day(3)}).num_rows(),
            0u);
  // The freq must match the list exactly; a space inside it is enough to be refused.
  EXPECT_THROW((void)client->_get_fut_kline("1 min"), Exception);
}

class FutureSnapshots : public Futures {
 protected:
  // Creates and fills the snapshot table. With own_trade_date set, the table has a trade_date
  // column of its own, filled with a day in 1999 that no test window contains, so a value left
  // standing would show.
  void fill_snapshots(bool own_trade_date) {
    tables_->create(tables::colliding_snapshots(own_trade_date));
    // (md_date, instrument, trade_time): night sessions carry the next md_date.
    const std::tuple<int, const char*, const char*> rows[] = {
        {2, "IF2401.CCFX", "2024-01-02 09:30:00"},
        {3, "IF2401.CCFX", "2024-01-02 21:00:00"},  // the 2nd: IF2401's, kept
        {3, "IF2401.CCFX", "2024-01-03 09:30:00"},
        {4, "IF2401.CCFX", "2024-01-04 09:30:00"},  // outside IF2401's days
        {4, "IF2402.CCFX", "2024-01-03 21:00:00"},  // the 3rd: not IF2402's, dropped
        {4, "IF2402.CCFX", "2024-01-04 09:30:00"},
        {5, "IF2402.CCFX", "2024-01-05 09:30:00"},
        {6, "IF2402.CCFX", "2024-01-06 09:30:00"}};
    std::string sql = "INSERT INTO md_snapshot_fut VALUES ";
    for (const auto& [d, id, time] : rows) {
      // d refers to the first element of the current tuple, so its address matches that of the
      // first row only on the first pass. As in SetUp, this needs the loop to bind by reference.
      if (&d != &std::get<0>(rows[0])) sql += ",";
      sql += "('2024-01-0" + std::to_string(d) + "'," + (own_trade_date ? "'1999-01-01'," : "") +
             "'" + id + "','" + time + "','CFFEX',3500,11,12,'2024-01-09 08:00:00')";
    }
    tables_->execute(sql);
  }

  Run snapshots(const SubTypes& sub_types) {
    return mixed_roads(
        [&](StarRocks& sr) { return sr.get_future_snapshot(sub_types, day(2), day(7)); },
        [](const std::string& select) { return !is_domain_read(select); });
  }
};

TEST_F(FutureSnapshots, ChainedByTheCalendarDayOfTheirTime) {
  fill_snapshots(false);
  const Run run = snapshots("IF");
  ASSERT_EQ(run.statements.size(), 3u);
  // IF2401 holds the rank on the 2nd and 3rd, so the read stops before md_date 20240104. Its row
  // of the 2nd at 21:00 carries md_date 20240103 and is still inside.
  EXPECT_EQ(run.statements[1],
            "SELECT * FROM md_snapshot_fut WHERE md_date >= '20240102' AND md_date < '20240104' "
            "AND instrument_id IN ('IF2401.CCFX')");
  // market, volume, turnover and update_time exist on both sides, so the dominant row's versions
  // get the suffix _right. trade_date is derived from the snapshot's time and follows the
  // snapshot's own columns.
  EXPECT_EQ(run.table.column_names(),
            (std::vector<std::string>{"instrument_id_ext", "md_date", "instrument_id", "trade_time",
                                      "market", "last_price", "volume", "turnover", "update_time",
                                      "trade_date", "domain_factor", "instrument_sub_type",
                                      "market_right", "turnover_right", "volume_right",
                                      "open_interest", "rank_id", "update_time_right"}));
  // The match uses the calendar day of trade_time, not md_date. IF2402's row of the 3rd at 21:00
  // is read with md_date 20240104 and then dropped, since IF2401 holds that day. The 5th appears
  // twice because it has two dominant rows.
  EXPECT_EQ(ordered_rows(run.table, {"instrument_id", "trade_time", "trade_date"}),
            (std::vector<std::string>{"IF2401.CCFX 2024-01-02 09:30:00 2024-01-02",
                                      "IF2401.CCFX 2024-01-02 21:00:00 2024-01-02",
                                      "IF2401.CCFX 2024-01-03 09:30:00 2024-01-03",
                                      "IF2402.CCFX 2024-01-04 09:30:00 2024-01-04",
                                      "IF2402.CCFX 2024-01-05 09:30:00 2024-01-05",
                                      "IF2402.CCFX 2024-01-05 09:30:00 2024-01-05",
                                      "IF2402.CCFX 2024-01-06 09:30:00 2024-01-06"}));
  const auto markets =
      ordered_rows(run.table, {"market", "market_right", "volume", "volume_right"});
  ASSERT_FALSE(markets.empty());
  // CFFEX and 11 come from the snapshot, CCFX and 20.25 from the dominant row of the 2nd.
  EXPECT_EQ(markets[0], "CFFEX CCFX 11.0 20.25");
  EXPECT_EQ(snapshots({"IF"}).table, run.table);
  // IC and IH have no snapshots at all: nothing, without columns.
  EXPECT_EQ(snapshots({"IC", "IH"}).table.num_columns(), 0u);
}

TEST_F(FutureSnapshots, AnOwnTradeDateIsReplacedInItsPlace) {
  fill_snapshots(true);
  const Run run = snapshots("IF");
  const std::vector<std::string> names = run.table.column_names();
  ASSERT_GE(names.size(), 11u);
  // The column stays at its stored position, behind the label and md_date; it is neither moved to
  // the end nor added a second time.
  EXPECT_EQ(names[2], "trade_date");
  // Ten columns come before it, the label and the nine of the snapshot, so no extra trade_date was
  // appended.
  EXPECT_EQ(names[10], "domain_factor");
  const auto dates = ordered_rows(run.table, {"trade_date"});
  ASSERT_FALSE(dates.empty());
  // The stored 1999 date has given way to the day taken from trade_time.
  EXPECT_EQ(dates.front(), "2024-01-02");
  EXPECT_EQ(run.table.num_rows(), 7u);
}

TEST(FuturesChainTest, ContinuousIdsAndPeriods) {
  EXPECT_EQ(sr::continuous_id("IC", 1, "CCFX"), "IC0001.CCFX");
  // Padding only fills up to four digits; a longer rank is written in full.
  EXPECT_EQ(sr::continuous_id("IF", 12345, "CCFX"), "IF12345.CCFX");
  EXPECT_EQ(sr::continuous_id("", 1, "CCFX"), "0001.CCFX");
  // B holds the rank on both sides of A, with a gap between its days.
  const Table domain = Table::from_records({
      {{"trade_date", day(3)}, {"instrument_id", "B"}},
      {{"trade_date", day(4)}, {"instrument_id", "A"}},
      {{"trade_date", day(6)}, {"instrument_id", "B"}},
  });
  const auto periods = sr::contract_periods(domain);
  // There is one period per contract, not one per unbroken run, and they are ordered by contract
  // id. B spans the 3rd to the 7th across the gap, its end being its last day plus one. Days
  // inside the span that belong to A must therefore be removed later by the match on day.
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(periods[0].instrument_id, "A");
  EXPECT_EQ(periods[0].start_date, day(4));
  EXPECT_EQ(periods[0].end_date, day(5));
  EXPECT_EQ(periods[1].start_date, day(3));
  EXPECT_EQ(periods[1].end_date, day(7));
}

TEST(FuturesChainTest, ATradeDateThatIsNoDayIsRefused) {
  // The text looks like a date but is not of the date type. It is refused with the value quoted in
  // the message, not parsed.
  const Table domain =
      Table::from_records({{{"trade_date", "2024-01-03"}, {"instrument_id", "B"}}});
  try {
    (void)sr::contract_periods(domain);
    ADD_FAILURE() << "a text was taken for a day";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "trade_date holds '2024-01-03', not a date");
  }
}

}  // namespace
}  // namespace velmora::testing
