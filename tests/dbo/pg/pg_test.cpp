// Postgres: the strategy-database reads and the one-statement upsert_many.
#include "velmora/dbo/pg.hpp"

#include <gtest/gtest.h>

#include "tests/support/db_fixtures.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/service_env.hpp"
#include "velmora/core/errors.hpp"

namespace velmora::testing {
namespace {

PostgresSetting env_setting() {
  return PostgresSetting{service_env("PG_HOST"), service_port("PG_PORT"), service_env("PG_USER"),
                         service_env("PG_PASSWORD")};
}

Date day(int m, int d) {
  return Date::from_ymd(2024, m, d);
}

std::vector<std::string> texts(const Table& t, const std::string& column) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < t.num_rows(); ++i)
    out.push_back(t.column(column).at(i).as<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Postgres, UrlEncodesCredentialsAndNamesQuant) {
  const PostgresSetting setting{"db.host", 6543, "u@x", "p@ss:w/o%rd"};
  EXPECT_EQ(Postgres::make_db_url(setting),
            "postgresql://u%40x:p%40ss%3Aw%2Fo%25rd@db.host:6543/quant");
  // The test server's password holds "@:/%" too, and it connects.
  Postgres pg(env_setting());
  EXPECT_EQ(pg.db_url, Postgres::make_db_url(env_setting()));
  EXPECT_EQ(pg.query("SELECT current_database() AS db").table().column("db").at(0), Value("quant"));
}

TEST(Postgres, QueryDefaultsToATable) {
  Postgres pg(env_setting());
  EXPECT_TRUE(pg.query("SELECT 1 AS one").is_table());
  EXPECT_TRUE(pg.query("SELECT 1 AS one", ReturnFormat::records).is_records());
  EXPECT_EQ(pg.query_records("SELECT 1 AS one").size(), 1u);
}

class StrategyReads : public ::testing::Test {
 protected:
  StrategyTables tables;
  Postgres pg{env_setting()};
};

TEST_F(StrategyReads, TradingDayWindows) {
  tables.execute(
      "INSERT INTO strategy.trade_calendar VALUES "
      "('2024-01-02', 'XSHG', 1), ('2024-01-03', 'XSHG', 1), ('2024-01-06', 'XSHG', 0), "
      "('2024-01-08', 'XSHG', 1), ('2024-01-02', 'XSHE', 1), ('2024-01-04', 'XSHE', 1)");
  struct Case {
    Date start, end;
    const char* market;
    std::vector<Date> days;
  };
  const Case cases[] = {
      {day(1, 2), day(1, 2), "XSHG", {day(1, 2)}},             // one trading day
      {day(1, 6), day(1, 6), "XSHG", {}},                      // one non-trading day
      {day(1, 2), day(1, 3), "XSHG", {day(1, 2)}},             // the end day is excluded
      {day(1, 1), day(1, 8), "XSHG", {day(1, 2), day(1, 3)}},  // non-trading days left out
      {day(1, 8), day(1, 2), "XSHG", {}},                      // end before start
      {day(1, 1), day(1, 9), "XSHE", {day(1, 2), day(1, 4)}},
      {day(1, 1), day(1, 9), "CCFX", {}},  // a market without rows
  };
  for (const auto& c : cases) {
    std::vector<Date> got = pg.get_trading_days(c.start, c.end, c.market);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.days) << c.start.iso() << " .. " << c.end.iso() << " " << c.market;
  }
  EXPECT_EQ(pg.get_trading_days(DateTime::from_parts(2024, 1, 2, 9),
                                DateTime::from_parts(2024, 1, 2, 15)),
            std::vector<Date>{day(1, 2)});
}

TEST_F(StrategyReads, BlacklistKeepsEveryRowOfTheLatestDate) {
  tables.execute(
      "INSERT INTO strategy_his.long_short_blacklist_his VALUES "
      "('A', '2024-01-02', 'a-old'), ('A', '2024-01-05', 'a1'), ('A', '2024-01-05', 'a2'), "
      "('A', '2024-01-09', 'a-later'), ('B', '2024-01-03', 'b1'), ('C', '2024-01-10', 'c1')");
  const Table a = pg.get_blacklist({"A"}, day(1, 6));
  EXPECT_EQ(texts(a, "instrument_id"), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_FALSE(a.has_column("rnk"));
  EXPECT_EQ(a.column_names(),
            (std::vector<std::string>{"blacklist_id", "trade_date", "instrument_id"}));

  const Table ab = pg.get_blacklist({"A", "B"}, day(1, 4));
  EXPECT_EQ(texts(ab, "instrument_id"), (std::vector<std::string>{"a-old", "b1"}));

  const Table none = pg.get_blacklist({"C"}, day(1, 6));
  EXPECT_EQ(none.num_columns(), 0u);
  EXPECT_EQ(none.num_rows(), 0u);

  try {
    (void)pg.get_blacklist({});
    ADD_FAILURE() << "empty ids accepted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "blacklist_ids is empty");
  }
}

TEST_F(StrategyReads, SblListComesFromTheTablesLatestDate) {
  tables.execute(
      "INSERT INTO strategy_his.sbl_list_his VALUES "
      "('2024-01-02', 'X', 'L1', 1, 'x-old'), ('2024-01-05', 'X', 'L1', 1, 'x1'), "
      "('2024-01-05', 'Y', 'L2', 1, 'y1'), ('2024-01-05', 'Y', 'L2', 2, 'y2'), "
      "('2024-01-03', 'Z', 'L3', 1, 'z1')");
  EXPECT_EQ(texts(pg.get_sbl_list(), "instrument_id"), (std::vector<std::string>{"x1", "y1"}));
  EXPECT_EQ(texts(pg.get_sbl_list({.version = 2}), "instrument_id"),
            std::vector<std::string>{"y2"});
  EXPECT_EQ(texts(pg.get_sbl_list({.brokers = {"X", "Y"}, .sbl_ids = {"L2"}}), "instrument_id"),
            std::vector<std::string>{"y1"});
  // The latest date is the whole table's: Z's rows are older, so none.
  EXPECT_EQ(pg.get_sbl_list({.brokers = {"Z"}}).num_columns(), 0u);
  EXPECT_EQ(texts(pg.get_sbl_list({.end_date = day(1, 4)}), "instrument_id"),
            std::vector<std::string>{"z1"});
  EXPECT_EQ(
      texts(pg.get_sbl_list({.start_date = day(1, 2), .end_date = day(1, 2)}), "instrument_id"),
      std::vector<std::string>{"x-old"});
  EXPECT_EQ(pg.get_sbl_list({.start_date = Date::from_ymd(1999, 1, 1),
                             .end_date = Date::from_ymd(1999, 12, 31)})
                .num_columns(),
            0u);
}

// ---- upsert_many ----

class PostgresUpsert : public ::testing::Test {
 protected:
  void SetUp() override {
    table = unique_table("pgup");
    (void)pg.execute("CREATE TABLE " + table +
                     " (k TEXT PRIMARY KEY, a INTEGER NOT NULL, b TEXT, c DOUBLE PRECISION, "
                     "d DATE, e TIMESTAMP, f BIGINT)");
  }
  void TearDown() override { (void)pg.execute("DROP TABLE IF EXISTS " + table); }
  std::int64_t count() {
    return pg.query_records("SELECT count(*) AS n FROM " + table).at(0).at(0).second.to_int();
  }
  static Row row(int i, Value a) {
    return {{"k", "k" + std::to_string(i)},
            {"a", std::move(a)},
            {"b", "b"},
            {"c", 0.5 * i},
            {"d", Date::from_ymd(2024, 1, 2)},
            {"e", DateTime::from_parts(2024, 1, 2, 9, 30)},
            {"f", static_cast<std::int64_t>(i)}};
  }
  Postgres pg{env_setting()};
  std::string table;
};

TEST_F(PostgresUpsert, InsertsThenUpdatesAndReportsTheCount) {
  LogCapture capture;
  EXPECT_EQ(pg.upsert_many(table, {row(1, 1), row(2, 2)}, {"k"}), 2);
  const auto lines = capture.messages_at("TRACE");
  ASSERT_GE(lines.size(), 2u);
  const std::string& statement = lines[lines.size() - 2];
  EXPECT_NE(statement.find("ON CONFLICT (\"k\") DO UPDATE SET \"k\" = EXCLUDED.\"k\""),
            std::string::npos)
      << statement;
  EXPECT_EQ(statement.find("k1"), std::string::npos) << "values travel bound";
  EXPECT_EQ(lines.back().rfind("Elapsed time: ", 0), 0u);

  EXPECT_EQ(pg.upsert_many(table, {row(2, 20), row(3, 3)}, {"k"}), 2);
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(pg.query_records("SELECT a FROM " + table + " WHERE k = 'k2'").at(0).at(0).second,
            Value(20));
}

TEST_F(PostgresUpsert, EmptyListTouchesNothing) {
  Postgres unreachable(PostgresSetting{"127.0.0.1", 1, "u", "p"});
  LogCapture capture;
  EXPECT_EQ(unreachable.upsert_many(table, {}, {"k"}), 0);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(PostgresUpsert, StaysOutsideAnOpenTransaction) {
  pg.begin();
  EXPECT_EQ(pg.upsert_many(table, {row(1, 1)}, {"k"}), 1);
  pg.rollback();
  EXPECT_EQ(count(), 1);
}

TEST_F(PostgresUpsert, OneStatementWritesEveryRowOrNone) {
  // Two rows with one key: PostgreSQL refuses the statement as a whole.
  EXPECT_THROW(pg.upsert_many(table, {row(1, 1), row(2, 2), row(1, 3)}, {"k"}), DatabaseError);
  EXPECT_EQ(count(), 0);
  // Columns are not cut to the table's: one it lacks is the database's error.
  Row extra = row(1, 1);
  extra.emplace_back("no_such_column", 1);
  EXPECT_THROW(pg.upsert_many(table, {extra}, {"k"}), DatabaseError);
}

TEST_F(PostgresUpsert, ADuplicateKeyFarApartIsRefusedWithEveryOtherRow) {
  // 40000 rows of 7 values are 280000 bound values as a VALUES list; the
  // duplicate must still meet its twin inside one statement.
  std::vector<Row> rows;
  for (int i = 0; i < 40000; ++i) rows.push_back(row(i, i));
  rows.back() = row(0, -1);
  EXPECT_THROW(pg.upsert_many(table, rows, {"k"}), DatabaseError);
  EXPECT_EQ(count(), 0);

  rows.back() = row(39999, nullptr);  // NOT NULL: the last row fails the whole
  EXPECT_THROW(pg.upsert_many(table, rows, {"k"}), IntegrityError);
  EXPECT_EQ(count(), 0);
}

TEST_F(PostgresUpsert, TwoHundredThousandRowsTravelInOneStatement) {
  std::vector<Row> rows;
  for (int i = 0; i < 200000; ++i) rows.push_back(row(i, i));
  // Through a Database reference and with a chunk size: still this form.
  Database& base = pg;
  EXPECT_EQ(base.upsert_many(table, rows, {"k"}, 1000), 200000);
  // Rows written by one statement share its transaction and command number.
  const Row shape = pg.query_records(
                          "SELECT count(*) AS n, count(DISTINCT xmin::text) AS xacts, "
                          "count(DISTINCT cmin::text) AS commands FROM " +
                          table)
                        .at(0);
  EXPECT_EQ(shape.at(0).second, Value(200000));
  EXPECT_EQ(shape.at(1).second, Value(1));
  EXPECT_EQ(shape.at(2).second, Value(1));
}

TEST_F(PostgresUpsert, ValuesOfEveryKindArriveAsGiven) {
  const std::string awkward = "q\"u\\o{t,e}d \t";
  const Row given{{"k", "NULL"},
                  {"a", 7},
                  {"b", awkward},
                  {"c", -1.25e-300},
                  {"d", Date::from_ymd(1999, 12, 31)},
                  {"e", DateTime::from_parts(2024, 2, 29, 23, 59, 58, 123456)},
                  {"f", std::int64_t{-9007199254740993}}};
  Row nulls = row(2, 2);
  nulls[2].second = Value{};
  nulls[3].second = Value{};
  EXPECT_EQ(pg.upsert_many(table, {given, nulls}, {"k"}), 2);
  const auto stored = pg.query_records("SELECT * FROM " + table + " ORDER BY a DESC");
  ASSERT_EQ(stored.size(), 2u);
  for (std::size_t c = 0; c < given.size(); ++c) {
    EXPECT_EQ(stored[0][c].second, given[c].second) << given[c].first;
  }
  EXPECT_EQ(stored[1][0].second, Value("k2"));  // the text "NULL" above stayed text
  EXPECT_TRUE(stored[1][2].second.is_null());
  EXPECT_TRUE(stored[1][3].second.is_null());
}

TEST_F(PostgresUpsert, NoKeysOrTextWithANulAreRefusedBeforeAnyStatement) {
  Postgres unreachable(PostgresSetting{"127.0.0.1", 1, "u", "p"});
  EXPECT_THROW(unreachable.upsert_many(table, {row(1, 1)}, {}), ValueError);
  Database& base = unreachable;
  EXPECT_THROW(base.upsert_many(table, {row(1, 1)}, {}), ValueError);

  Row bad = row(1, 1);
  bad[2].second = Value(std::string("se\0cret", 7));
  try {
    (void)pg.upsert_many(table, {row(0, 0), bad}, {"k"});
    ADD_FAILURE() << "a NUL reached PostgreSQL";
  } catch (const ValueError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("'b'"), std::string::npos) << what;
    EXPECT_EQ(what.find("cret"), std::string::npos) << what;
  }
  EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace velmora::testing
