/*
 * Opens the store on a fresh SQLite file and checks what an opening does to it: tables and index
 * are created, rows of the store's date are kept, and rows of other dates are cleared from six
 * tables. A second open() on the same url plays the part of a restart. It replaces the held store,
 * so a reference from an earlier open() must not be used after it. Rows are written with plain
 * SQL, which keeps these tests independent of the record types.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qorin/node_sdk/store_fixture.hpp"
#include "tests/qorin/node_sdk/store_schema_golden.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/dbo/database/errors.hpp"

namespace velmora::qorin::node_sdk {
namespace {

using testing::StoreTest;

const Date kDay = Date::from_ymd(2024, 3, 5);

// Adds one row to each of the seven tables. The date is also appended to an id in five of them,
// while the intra_order and msg_sequence rows of two dates differ in trade_date alone. The order
// and trade times stay at 2024-01-01 whatever the date, so rows kept on reopening show that
// clearing does not go by those times.
void fill_one_of_each(Database& db, const std::string& date) {
  // The quoted form is used as a value of its own; the bare date is joined into ids that are
  // already inside quotes.
  const std::string d = "'" + date + "'";
  db.query(
      "INSERT INTO intra_order (order_id, order_time, trade_date, strategy_name, "
      "investor_id, market, security_id, side, position_effect, algo_params, user_id, "
      "strategy_id) VALUES ('o', '2024-01-01 09:30:00', " +
      d +
      ", 's', 'i', 'SH', '600000', "
      "1, 0, '{}', 'u', 1)");
  db.query(
      "INSERT INTO intra_sub_order (parent_order_id, order_id, order_time, trade_date, "
      "side, position_effect) VALUES ('o', 's" +
      date + "', '2024-01-01 09:30:00', " + d + ", 1, 0)");
  db.query(
      "INSERT INTO intra_tradingrecord (account_id, trade_date, trade_id, instrument_id, "
      "market, security_id, side, position_effect, user_id, broker, strategy_name, "
      "business_type, trade_time, order_time) VALUES ('a', " +
      d + ", 't" + date +
      "', 'x', 'SH', '600000', 1, 0, 'u', 'b', 's', 'buy', '2024-01-01 09:30:00', "
      "'2024-01-01 09:30:00')");
  db.query(
      "INSERT INTO account_position (account_id, instrument_id, security_id, market, "
      "trade_date) VALUES ('a', 'x" +
      date + "', '600000', 'SH', " + d + ")");
  db.query("INSERT INTO account_asset (account_id, currency_id, trade_date) VALUES ('a" + date +
           "', 'CNY', " + d + ")");
  db.query(
      "INSERT INTO lock_sbl (counter_account_id, sbl_id, strategy_id, instrument_id, "
      "req_lock_qty, status, cl_order_id, trade_date) VALUES ('c', 's', 1, 'x', 10, 0, 'cl" +
      date + "', " + d + ")");
  db.query("INSERT INTO msg_sequence (key, seq, trade_date) VALUES ('k', 5, " + d + ")");
}

// account_asset is left out because its rows outlive a change of date; the tests check it
// separately.
const std::vector<std::string> kCleaned{
    "intra_order",      "intra_sub_order", "intra_tradingrecord",
    "account_position", "lock_sbl",        "msg_sequence"};

TEST_F(StoreTest, FreshFileGetsSevenTablesAndTheIndex) {
  std::size_t elapsed = 0;
  {
    // The capture has to exist before the opening, and its block ends before the queries below can
    // add timing lines of their own.
    velmora::testing::LogCapture capture;
    open(kDay);
    // Fourteen statements, each logged with its elapsed time.
    for (const auto& line : capture.messages_at("TRACE")) {
      // With a start position of 0, rfind can match only at the beginning, which makes this a
      // prefix test.
      if (line.rfind("Elapsed time:", 0) == 0) ++elapsed;
    }
  }
  EXPECT_EQ(elapsed, 14U);
  auto& db = *store;
  // The filter hides SQLite's own objects, such as sqlite_sequence and automatic indexes. Sorting
  // by type puts the index ahead of the tables.
  const auto objects = db.query_records(
      "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
  std::vector<std::string> names;
  for (const Row& r : objects) {
    names.push_back(row_get(r, "type").as<std::string>() + " " +
                    row_get(r, "name").as<std::string>());
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "index idx_intra_order_counter_order_id", "table account_asset",
                       "table account_position", "table intra_order", "table intra_sub_order",
                       "table intra_tradingrecord", "table lock_sbl", "table msg_sequence"}));
  // Stored columns need not match a record's row form: intra_order has 58 against 56 row fields,
  // and intra_tradingrecord 45 against 48.
  EXPECT_EQ(db._get_table("intra_order").columns.size(), 58U);
  EXPECT_EQ(db._get_table("intra_sub_order").columns.size(), 19U);
  EXPECT_EQ(db._get_table("intra_tradingrecord").columns.size(), 45U);
  EXPECT_EQ(db._get_table("account_position").columns.size(), 16U);
  EXPECT_EQ(db._get_table("account_asset").columns.size(), 14U);
  EXPECT_EQ(db._get_table("lock_sbl").columns.size(), 15U);
  EXPECT_EQ(db._get_table("msg_sequence").columns.size(), 3U);
  const ColumnDefinition col = db._get_table("account_asset").columns[2];
  EXPECT_EQ(col.name, "trade_date");
  EXPECT_EQ(col.type, "DATE");
}

// The store's file format, byte for byte: every table and index a fresh store
// writes, as SQLite keeps its statement.
TEST_F(StoreTest, FreshFileWritesTheGoldenSchema) {
  const auto objects = open(kDay).query_records(
      "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
      "ORDER BY type, name");
  // Both lists are read with one index below, so they need equal length, and the golden list must
  // be sorted by type and name like the query.
  ASSERT_EQ(objects.size(), testing::kStoreSchema.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const testing::SchemaObject& golden = testing::kStoreSchema[i];
    SCOPED_TRACE(golden.name);
    EXPECT_EQ(row_get(objects[i], "type").as<std::string>(), golden.type);
    EXPECT_EQ(row_get(objects[i], "name").as<std::string>(), golden.name);
    EXPECT_EQ(row_get(objects[i], "sql").as<std::string>(), golden.sql);
  }
}

TEST_F(StoreTest, ReopeningOnTheSameDateKeepsEverything) {
  // The rows carry the store's own date, so the second opening has to leave all of them in place.
  fill_one_of_each(open(kDay), kDay.iso());
  auto& again = open(kDay);
  for (const auto& t : kCleaned)
    EXPECT_EQ(again.query_records("SELECT * FROM " + t).size(), 1U) << t;
  EXPECT_EQ(again.query_records("SELECT * FROM account_asset").size(), 1U);
}

TEST_F(StoreTest, NewDateEmptiesSixTablesOfEarlierAndLaterDates) {
  auto& db = open(kDay);
  fill_one_of_each(db, "2024-03-04");
  // One date before and one after the store's date: clearing must go by a date being different,
  // not by its being older.
  fill_one_of_each(db, "2024-03-06");
  auto& next = open(kDay);
  for (const auto& t : kCleaned) EXPECT_TRUE(next.query_records("SELECT * FROM " + t).empty()) << t;
  // One asset row for each of the two dates is still there.
  EXPECT_EQ(next.query_records("SELECT * FROM account_asset").size(), 2U);
  // init_* can run again at any time.
  next.init_account_asset();
  next.init_intra_order();
  EXPECT_EQ(next.query_records("SELECT * FROM account_asset").size(), 2U);
}

// A table of an older layout that lacks a column the opening names makes the
// opening fail and keeps its rows; nothing reads the missing name as text.
TEST_F(StoreTest, AnOlderLayoutWithoutANamedColumnFailsTheOpeningAndKeepsItsRows) {
  struct Case {
    std::string table;
    std::string create;
    std::string missing;
  };
  // Each old table holds a row of the trade date and one of the day before.
  const std::vector<Case> cases{
      {"account_position", "CREATE TABLE account_position (account_id TEXT, day TEXT)",
       "trade_date"},
      {"intra_order", "CREATE TABLE intra_order (order_id TEXT, trade_date DATE)",
       "counter_order_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    {
      // A plain Database lays down the old table before the store sees the file, and the block
      // closes it again before the opening.
      Database old(url);
      old.query(c.create);
      old.query("INSERT INTO " + c.table + " VALUES ('a', '" + kDay.iso() + "')");
      old.query("INSERT INTO " + c.table + " VALUES ('b', '2024-03-04')");
    }
    try {
      open(kDay);
      // ADD_FAILURE lets the test go on, so the row checks and the clean-up for this case still
      // run.
      ADD_FAILURE() << "the opening succeeded";
    } catch (const DatabaseError& e) {
      // SQLite can read an unknown name in double quotes as a text, and the statement would then
      // succeed. Asking for this error rules that out.
      EXPECT_NE(std::string(e.what()).find("no such column: " + c.missing), std::string::npos)
          << e.what();
    }
    {
      Database db(url);
      // The row of 2024-03-04 is the telling one: a successful opening would have cleared it, so a
      // failed one must leave it in place.
      EXPECT_EQ(db.query_records("SELECT * FROM " + c.table).size(), 2U);
      const bool indexed = !db.query_records(
                                  "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                  "name = 'idx_intra_order_counter_order_id'")
                                .empty();
      // The index is present after the account_position failure, but not when intra_order lacks
      // the column it needs.
      EXPECT_EQ(indexed, c.missing != "counter_order_id");
    }
    // Closes any store and removes the file, so that the next case does not meet this one's
    // tables.
    store.reset();
    velmora::testing::remove_test_files();
  }
}

TEST_F(StoreTest, NullIntoNotNullTakesTheDefaultOrFails) {
  auto& db = open(kDay);
  // Under OR REPLACE, SQLite puts a column's default in place of a NULL that breaks NOT NULL. If
  // the column has no default, the statement fails, as for msg_sequence below.
  db.query(
      "INSERT OR REPLACE INTO account_asset (account_id, currency_id, trade_date, "
      "update_time) VALUES ('a', NULL, NULL, NULL)");
  const Row stored = db.select("account_asset").front();
  EXPECT_EQ(row_get(stored, "currency_id"), Value("CNY"));
  // Only the types are checked for the date and the time, not their values.
  EXPECT_TRUE(row_get(stored, "trade_date").is<Date>());
  EXPECT_TRUE(row_get(stored, "update_time").is<DateTime>());
  EXPECT_THROW(db.query("INSERT OR REPLACE INTO msg_sequence (key, seq, trade_date) VALUES ('k', "
                        "0, NULL)"),
               DatabaseError);
}

TEST_F(StoreTest, LockIdsAreNeverReused) {
  auto& db = open(Date::from_ymd(2024, 3, 4));
  fill_one_of_each(db, "2024-03-04");
  const auto first = row_get(db.query_records("SELECT id FROM lock_sbl").front(), "id").to_int();
  auto& next = open(kDay);
  // The opening on the next day has emptied the table, which is what puts the id at risk of being
  // given out again.
  EXPECT_TRUE(next.query_records("SELECT id FROM lock_sbl").empty());
  fill_one_of_each(next, kDay.iso());
  const auto second = row_get(next.query_records("SELECT id FROM lock_sbl").front(), "id").to_int();
  // An ordinary integer key would start again at 1 in an empty table and equal the first id. A
  // larger one means the counter outlives the deleted rows.
  EXPECT_GT(second, first);
}

TEST_F(StoreTest, SubOrdersWithNullParentsNeverCollide) {
  auto& db = open(kDay);
  // Both inserts are identical. SQL treats NULLs as distinct in a unique key, so the second
  // neither fails nor replaces the first.
  for (int i = 0; i < 2; ++i) {
    db.query(
        "INSERT INTO intra_sub_order (parent_order_id, order_id, order_time, trade_date, "
        "side, position_effect) VALUES (NULL, 's', '2024-03-05 09:30:00', '2024-03-05', 1, "
        "0)");
  }
  EXPECT_EQ(db.select("intra_sub_order").size(), 2U);
}

}  // namespace
}  // namespace velmora::qorin::node_sdk
