// Universes, instrument reference records and instrument lists.
#include <gtest/gtest.h>

#include "tests/dbo/sr/catalogue/reads_fixture.hpp"
#include "tests/dbo/sr/catalogue/reads_tables.hpp"

namespace velmora::testing {
namespace {

// Checks the reads that describe instruments on a date: universe members, reference records with
// chosen columns, and the distinct instruments of an indicator table. Each test holds its own
// table, runs the read on both roads and compares SELECT text and rows, except where a refused
// statement is examined on a plain client. Optional text filters that are empty add no condition
// here, and a time of day in the argument is cut down to its date.
Date day(int d) {
  return Date::from_ymd(2024, 1, d);
}

class Reference : public CatalogueTest {};

TEST_F(Reference, UniverseMembersOfOneDate) {
  hold({tables::universe()});
  tables_->execute(
      "INSERT INTO universe VALUES ('2024-01-05','A','hs300'),('2024-01-05','B','zz500'),"
      "('2024-01-06','C','hs300')");
  // An unset universe and an empty one must act alike: neither adds a condition, so both return A
  // and B.
  for (const std::optional<std::string>& universe :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const Run all = both_roads(
        [&](StarRocks& sr) {
          // The 15:00 is dropped, and the statement compares with the plain date.
          return sr.get_universe(DateTime::from_parts(2024, 1, 5, 15), universe);
        },
        Road::small);
    EXPECT_EQ(all.statements,
              std::vector<std::string>{"SELECT * FROM universe WHERE trade_date = '2024-01-05'"});
    EXPECT_EQ(rows_of(all.table, {"instrument_id"}), (std::vector<std::string>{"A", "B"}));
  }
  const Run one =
      both_roads([](StarRocks& sr) { return sr.get_universe(day(5), "hs300"); }, Road::small);
  EXPECT_EQ(one.statements, std::vector<std::string>{"SELECT * FROM universe WHERE trade_date = "
                                                     "'2024-01-05' AND universe = 'hs300'"});
  EXPECT_EQ(rows_of(one.table, {"instrument_id"}), std::vector<std::string>{"A"});
}

TEST_F(Reference, InstrumentRecordsWithTheChosenColumns) {
  hold({tables::instrument_info()});
  tables_->execute(
      "INSERT INTO instrument_info (trade_date, instrument_id, market, lot_size, price_tick, "
      "contract_unit, symbol, instrument_type) VALUES "
      "('2024-01-05','600000.XSHG','XSHG',100,0.01,1,'PFYH','spot'),"
      "('2024-01-05','510300.XSHG','XSHG',100,0.001,1,'HS300ETF','etf'),"
      "('2024-01-05','IF2401.CCFX','CCFX',1,0.2,300,'IF2401','future'),"
      "('2024-01-04','600000.XSHG','XSHG',100,0.01,1,'PFYH','spot')");

  // Without options the read selects a fixed set of six columns, not *, and the result keeps their
  // order.
  const Run defaults =
      both_roads([](StarRocks& sr) { return sr.get_instrument_info(day(5)); }, Road::small);
  EXPECT_EQ(defaults.statements,
            std::vector<std::string>{"SELECT `trade_date`, `instrument_id`, `lot_size`, "
                                     "`price_tick`, `contract_unit`, `symbol` FROM "
                                     "instrument_info WHERE trade_date = '2024-01-05'"});
  EXPECT_EQ(defaults.table.column_names(),
            (std::vector<std::string>{"trade_date", "instrument_id", "lot_size", "price_tick",
                                      "contract_unit", "symbol"}));
  // The DECIMAL values come back as doubles, so a contract unit of 1 reads "1.0". The rows are
  // sorted as texts, which puts digits before the letters of IF2401.
  EXPECT_EQ(rows_of(defaults.table, {"instrument_id", "price_tick", "contract_unit"}),
            (std::vector<std::string>{"510300.XSHG 0.001 1.0", "600000.XSHG 0.01 1.0",
                                      "IF2401.CCFX 0.2 300.0"}));

  // The result follows the order of the requested fields, and a filter may use a column that is
  // not selected, here market and instrument_type.
  const Run chosen = both_roads(
      [](StarRocks& sr) {
        return sr.get_instrument_info(
            day(5), {.fields = std::vector<std::string>{"symbol", "instrument_id"},
                     .market = "XSHG",
                     .instrument_type = "etf"});
      },
      Road::small);
  EXPECT_EQ(chosen.statements,
            std::vector<std::string>{"SELECT `symbol`, `instrument_id` FROM instrument_info "
                                     "WHERE trade_date = '2024-01-05' AND market = 'XSHG' AND "
                                     "instrument_type = 'etf'"});
  EXPECT_EQ(chosen.table.column_names(), (std::vector<std::string>{"symbol", "instrument_id"}));
  EXPECT_EQ(rows_of(chosen.table, {"symbol"}), std::vector<std::string>{"HS300ETF"});

  // Empty market and type are left out of the WHERE clause, so the three rows of the 5th come
  // back. Comparing them with '' would find none.
  const Run blank = both_roads(
      [](StarRocks& sr) {
        return sr.get_instrument_info(
            day(5),
            {.fields = std::vector<std::string>{"symbol"}, .market = "", .instrument_type = ""});
      },
      Road::small);
  EXPECT_EQ(blank.table.num_rows(), 3u);
}

TEST_F(Reference, FieldNamesAreQuotedSoTheWarehouseRefusesWhatIsNoColumn) {
  hold({tables::instrument_info()});
  auto client = plain_client();
  // The backtick inside the name is doubled, so the whole text stays one quoted identifier. The
  // warehouse finds no such column and the read throws.
  EXPECT_THROW((void)client->get_instrument_info(
                   day(5), {.fields = std::vector<std::string>{"x` FROM t; --"}}),
               std::exception);
  // A statement is recorded even when it fails, which lets the test look at its exact text.
  EXPECT_EQ(client->statements.back(),
            "SELECT `x`` FROM t; --` FROM instrument_info WHERE trade_date = '2024-01-05'");
  // An empty field list is not the same as no list: the default columns do not step in, the select
  // list stays empty and the statement is refused.
  EXPECT_THROW((void)client->get_instrument_info(day(5), {.fields = std::vector<std::string>{}}),
               std::exception);
  EXPECT_EQ(client->statements.back(),
            "SELECT  FROM instrument_info WHERE trade_date = '2024-01-05'");
}

TEST_F(Reference, TheInstrumentListCountsTheNextMidnight) {
  hold({tables::indicator_values("indicator_table")});
  // The times sit around both bounds: E exactly on the start, B exactly on the next midnight, C
  // one second after it and D one second before the start.
  tables_->execute(
      "INSERT INTO indicator_table (instrument_id, trade_time, indicator_id, value) VALUES "
      "('A','2024-01-05 09:30:00','close',1),('A','2024-01-05 10:00:00','close',2),"
      "('B','2024-01-06 00:00:00','close',3),('C','2024-01-06 00:00:01','close',4),"
      "('D','2024-01-04 23:59:59','close',5),('E','2024-01-05 00:00:00','vwap',6)");
  // Keeps the statements of the last client that ran, so the text checks below apply to the most
  // recent call of list.
  std::vector<std::string> statements;
  // Runs the read on the plain road first and holds the export client to the same ids.
  const auto list = [&](const TimeBound& date, const std::vector<std::string>& indicators) {
    std::vector<std::string> ids;
    for (const bool exported : {false, true}) {
      auto client = exported ? export_client() : plain_client();
      std::vector<std::string> got = client->get_instrument_list(date, indicators);
      // DISTINCT promises no order, so both lists are sorted before they are compared.
      std::sort(got.begin(), got.end());
      if (exported) {
        EXPECT_EQ(got, ids);
      } else {
        ids = got;
      }
      // The export client runs last and its text is compared without removing a prefix, so this
      // read must go out as a plain SELECT even with SFTP settings.
      statements = client->statements;
    }
    return ids;
  };
  // A's two rows count once, and 14:00 does not shorten the window. Both bounds are inclusive, so
  // E and B are in, C and D out.
  EXPECT_EQ(list(DateTime::from_parts(2024, 1, 5, 14), {}),
            (std::vector<std::string>{"A", "B", "E"}));
  EXPECT_EQ(statements, std::vector<std::string>{
                            "SELECT DISTINCT instrument_id FROM indicator_table WHERE trade_time "
                            ">= '2024-01-05' AND trade_time <= '2024-01-06'"});
  // E has only a vwap row, so the indicator filter removes it.
  EXPECT_EQ(list(day(5), {"close"}), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(statements.back(),
            "SELECT DISTINCT instrument_id FROM indicator_table WHERE trade_time >= '2024-01-05' "
            "AND trade_time <= '2024-01-06' AND indicator_id IN ('close')");
  EXPECT_TRUE(list(day(9), {}).empty());
  // A query without any result gives an empty list here, where the registry reads throw TypeError.
  NoResultClient none(warehouse_setting(1, std::nullopt), test_options());
  EXPECT_TRUE(none.get_instrument_list(day(5)).empty());
}

}  // namespace
}  // namespace velmora::testing
