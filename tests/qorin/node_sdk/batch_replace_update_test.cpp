/*
 * Checks how batch_replace_update turns partial records into full rows. For a record that holds
 * every key, the stored row is looked up and supplies the columns the record leaves out; a null or
 * absent key means no look-up, and the record is written from its own fields. Which row is then
 * replaced depends on the table's own uniqueness, not on the keys passed in. Tests that need a
 * stored row write it first, and results are read back through select or from the log. Chunks
 * stand on their own unless the caller has a transaction open around them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/qorin/node_sdk/store_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/dbo/database/drivers/driver.hpp"
#include "velmora/dbo/database/errors.hpp"
#include "velmora/qorin/node_sdk/order_records.hpp"

namespace velmora::qorin::node_sdk {
namespace {

const Date kDay = Date::from_ymd(2024, 3, 5);
const DateTime kTime = DateTime::from_parts(2024, 3, 5, 9, 30, 0);

// A Row is a sequence of fields, and some tests edit this one by position, so the order here
// matters: parent_order_id is field 0, order_id field 1 and order_qty field 6.
Row sub_order(const std::string& parent, const std::string& id) {
  return {{"parent_order_id", parent}, {"order_id", id},      {"order_time", kTime},
          {"trade_date", kDay},        {"side", 1},           {"position_effect", 0},
          {"order_qty", 10},           {"order_msg", "kept"}, {"last_trade_price", 5.5}};
}

// Parent order "o1" with the columns the store requires, under `account`, or
// without the account column.
Row parent_order(const std::optional<std::string>& account, std::int64_t strategy_id) {
  Row row{{"order_id", "o1"},        {"trade_date", kDay}, {"order_time", kTime},
          {"strategy_name", "s"},    {"investor_id", "i"}, {"market", "SH"},
          {"security_id", "600000"}, {"side", 1},          {"position_effect", 0},
          {"algo_params", "{}"},     {"user_id", "u"},     {"strategy_id", strategy_id}};
  // Without an account the field is left out altogether, which is not the same as a field holding
  // null.
  if (account) row.insert(row.begin() + 1, {"account_id", *account});
  return row;
}

class WriterTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    open(kDay);
  }
  // `order` names the column to sort by; a leading minus, as in "-order_qty", sorts downwards.
  std::vector<Row> rows(const std::string& table, const std::string& order = "order_id") {
    return store->select(table, order);
  }
  std::vector<std::string> batch_lines(const velmora::testing::LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& m : capture.messages_at("INFO")) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      if (m.rfind("batch_replace_update", 0) == 0) out.push_back(m);
    }
    return out;
  }
};

// NaN and both infinities have no SQL literal and become NULL. Whole doubles keep their ".0",
// date-times lose the fraction and the zone, and a quote inside text is doubled.
TEST(SqlValueTest, Literals) {
  struct Case {
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {Value(), "NULL"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "NULL"},
      {Value(std::numeric_limits<double>::infinity()), "NULL"},
      {Value(-std::numeric_limits<double>::infinity()), "NULL"},
      {Value(true), "True"},
      {Value(false), "False"},
      {Value(-42), "-42"},
      {Value(3.0), "3.0"},
      {Value(0.0001), "0.0001"},
      {Value(1e-05), "1e-05"},
      {Value(1.5e16), "1.5e+16"},
      {Value(DateTime::from_parts(2024, 3, 5, 9, 30, 1, 123456, "Asia/Shanghai")),
       "'2024-03-05 09:30:01'"},
      {Value(Date::from_ymd(2024, 3, 5)), "'2024-03-05'"},
      {Value("O'Brien"), "'O''Brien'"},
      {Value(""), "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(ManagerSqlLite::_sql_value(c.value), c.text) << c.text;
}

// An empty batch returns false before anything is written or logged. A chunk size of 0 is refused
// with ValueError, since no number of empty chunks would cover the rows.
TEST_F(WriterTest, EmptyBatchDoesNothing) {
  velmora::testing::LogCapture capture;
  EXPECT_FALSE(store->batch_replace_update("intra_sub_order", {}, {"order_id"}));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_THROW(
      store->batch_replace_update("intra_sub_order", {sub_order("P", "s")}, {"order_id"}, 0),
      ValueError);
}

// Three chunks for 1001 rows hold for a default chunk size from 334 to 500; with 500 they are 500,
// 500 and 1.
TEST_F(WriterTest, ChunksAndTheLogLine) {
  std::vector<Row> batch;
  for (int i = 0; i < 1001; ++i) batch.push_back(sub_order("P", "s" + std::to_string(i)));
  velmora::testing::LogCapture capture;
  EXPECT_TRUE(store->batch_replace_update("intra_sub_order", batch, {"order_id"}));
  const auto lines = batch_lines(capture);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].rfind("batch_replace_update intra_sub_order: 1001 rows, 3 chunks, ", 0), 0U)
      << lines[0];
  EXPECT_EQ(lines[0].back(), 's');
  EXPECT_NE(lines[0].find('.'), std::string::npos);
  EXPECT_EQ(rows("intra_sub_order").size(), 1001U);

  capture.clear();
  batch.resize(5);
  // Five rows in chunks of two make 2, 2 and 1.
  EXPECT_TRUE(store->batch_replace_update("intra_sub_order", batch, {"order_id"}, 2));
  EXPECT_EQ(batch_lines(capture).front().rfind(
                "batch_replace_update intra_sub_order: 5 rows, 3 chunks, ", 0),
            0U);
}

// A field that is present and null overwrites the stored value, while an absent one keeps it:
// order_msg loses "kept", and last_trade_price stays 5.5. A null for a NOT NULL column with a
// default is written as the default, and a field that names no column is ignored.
TEST_F(WriterTest, NullFieldReplacesAbsentFieldKeeps) {
  store->insert("intra_sub_order", sub_order("P", "s1"));
  store->batch_replace_update("intra_sub_order",
                              {{{"order_id", "s1"},
                                {"order_msg", nullptr},
                                {"trade_qty", nullptr},
                                {"not_a_column", 1},
                                {"order_status", 4}}},
                              {"order_id"});
  const auto stored = rows("intra_sub_order");
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_TRUE(row_get(stored[0], "order_msg").is_null());
  EXPECT_EQ(row_get(stored[0], "trade_qty"), Value(0));  // NOT NULL with a default
  EXPECT_EQ(row_get(stored[0], "order_status"), Value(4));
  EXPECT_EQ(row_get(stored[0], "last_trade_price"), Value(5.5));
  EXPECT_EQ(row_get(stored[0], "order_qty"), Value(10));
  EXPECT_EQ(row_get(stored[0], "parent_order_id"), Value("P"));
}

TEST_F(WriterTest, NullKeysAreWrittenFromTheirOwnFieldsWithoutALookUp) {
  store->insert("intra_sub_order", sub_order("P", "s1"));
  Row orphan = sub_order("", "s1");
  // Field 0 is parent_order_id, the only key of the call below, so this record has nothing to look
  // up by.
  orphan[0].second = nullptr;
  velmora::testing::LogCapture capture;
  store->batch_replace_update("intra_sub_order", {orphan}, {"parent_order_id"});
  for (const auto& line : capture.messages_at("TRACE")) {
    EXPECT_EQ(line.find("SELECT"), std::string::npos) << line;
  }
  // The record shares order_id "s1" with the stored row, but its null parent makes it a row of its
  // own.
  EXPECT_EQ(rows("intra_sub_order", "parent_order_id").size(), 2U);

  // Several keys, one of them missing from the record: no look-up, own fields only.
  store->batch_replace_update("intra_order", {parent_order(std::nullopt, 1)},
                              {"account_id", "order_id", "trade_date"});
  const auto orders = rows("intra_order");
  ASSERT_EQ(orders.size(), 1U);
  EXPECT_EQ(row_get(orders[0], "account_id"), Value(""));  // the column's default
}

// The look-up tells the text "1" from the integer 1. Had they matched, the new row would have
// taken parent "P" and quantity 10 from the stored one.
TEST_F(WriterTest, TextOneAndIntegerOneDoNotMerge) {
  store->insert("intra_sub_order", sub_order("P", "1"));
  Row record = sub_order("", "");
  record.erase(record.begin());  // no parent
  // With the parent erased, field 0 is now order_id.
  record[0].second = Value(1);
  record.erase(record.begin() + 5);  // no order_qty
  store->batch_replace_update("intra_sub_order", {record}, {"order_id"});
  // Sorting downwards puts the stored row with quantity 10 first and the new one, with the default
  // 0, second.
  const auto stored = rows("intra_sub_order", "-order_qty");
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(row_get(stored[0], "parent_order_id"), Value("P"));
  EXPECT_EQ(row_get(stored[0], "order_qty"), Value(10));
  EXPECT_TRUE(row_get(stored[1], "parent_order_id").is_null());
  EXPECT_EQ(row_get(stored[1], "order_qty"), Value(0));
}

// Both records are merged with the row as it was before the batch, and the later one replaces the
// earlier. So the 5 in the first record is lost: trade_qty falls back to the stored 0 and doesn't
// carry over.
TEST_F(WriterTest, OneKeyTwiceInABatchMergesBothFromTheStoredRow) {
  store->insert("intra_sub_order", sub_order("P", "s1"));
  store->batch_replace_update(
      "intra_sub_order",
      {{{"order_id", "s1"}, {"trade_qty", 5}}, {{"order_id", "s1"}, {"order_status", 2}}},
      {"order_id"});
  const auto stored = rows("intra_sub_order");
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(row_get(stored[0], "trade_qty"), Value(0));  // only the earlier record named it
  EXPECT_EQ(row_get(stored[0], "order_status"), Value(2));
  EXPECT_EQ(row_get(stored[0], "order_qty"), Value(10));
}

// The look-up by order_id finds the row under P1 and lends its order_qty of 10, but the parent is
// part of what makes a row unique. The merged row is therefore added under P2, and the P1 row
// keeps its trade_qty of 0.
TEST_F(WriterTest, SubOrderUnderANewParentAddsARow) {
  store->insert("intra_sub_order", sub_order("P1", "s1"));
  store->batch_replace_update("intra_sub_order",
                              {{{"order_id", "s1"}, {"parent_order_id", "P2"}, {"trade_qty", 7}}},
                              {"order_id"});
  const auto stored = rows("intra_sub_order", "parent_order_id");
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(row_get(stored[0], "parent_order_id"), Value("P1"));
  EXPECT_EQ(row_get(stored[0], "trade_qty"), Value(0));
  EXPECT_EQ(row_get(stored[1], "parent_order_id"), Value("P2"));
  EXPECT_EQ(row_get(stored[1], "trade_qty"), Value(7));
  EXPECT_EQ(row_get(stored[1], "order_qty"), Value(10));
}

TEST_F(WriterTest, ThreeKeyMergeOnADateKey) {
  Row order = parent_order("a", 9);
  // The fraction is there to be lost: the merge reads order_time back and writes it again only to
  // the second.
  row_set(order, "order_time", DateTime::from_parts(2024, 3, 5, 9, 30, 0, 123456));
  store->insert("intra_order", order);
  store->batch_replace_update(
      "intra_order",
      {{{"account_id", "a"}, {"order_id", "o1"}, {"trade_date", kDay}, {"order_status", 3}}},
      {"account_id", "order_id", "trade_date"});
  const auto stored = rows("intra_order");
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(row_get(stored[0], "order_status"), Value(3));
  EXPECT_EQ(row_get(stored[0], "strategy_id"), Value(9));
  EXPECT_EQ(row_get(stored[0], "strategy_name"), Value("s"));
  // The merged date-time goes back to the second.
  EXPECT_EQ(row_get(stored[0], "order_time"), Value(DateTime::from_parts(2024, 3, 5, 9, 30, 0)));
}

TEST_F(WriterTest, ANotNullFailureInChunkTwoKeepsChunkOne) {
  // This record leaves out required columns and has no stored row to fill them from. With chunks
  // of two, s1 and s2 make up the first chunk and this one fails alone in the second.
  Row bad{{"order_id", "s3"}, {"trade_date", kDay}, {"side", 1}, {"position_effect", 0}};
  const std::vector<Row> batch{sub_order("P", "s1"), sub_order("P", "s2"), bad};
  velmora::testing::LogCapture capture;
  EXPECT_THROW(store->batch_replace_update("intra_sub_order", batch, {"order_id"}, 2),
               DatabaseError);
  // The summary line is written only after the whole batch has succeeded, even though the first
  // chunk's two rows remain.
  EXPECT_TRUE(batch_lines(capture).empty());
  EXPECT_EQ(rows("intra_sub_order").size(), 2U);

  // Inside a caller's transaction the rollback takes chunk one too.
  store->delete_("intra_sub_order");
  EXPECT_THROW(store->transaction(
                   [&] { store->batch_replace_update("intra_sub_order", batch, {"order_id"}, 2); }),
               DatabaseError);
  EXPECT_TRUE(rows("intra_sub_order").empty());
}

// A full intra_order row for every column, typed by the column's declaration.
Row full_order(const TableDefinition& table, int i) {
  Row row;
  for (const ColumnDefinition& c : table.columns) {
    Value v;
    if (c.type == "INTEGER") {
      v = Value(std::int64_t{i});
    } else if (c.type == "REAL") {
      v = Value(i + 0.5);
    } else if (c.type == "DATE") {
      v = Value(kDay);
    } else if (c.type == "DATETIME") {
      v = Value(kTime);
    } else {
      // Text columns get their own name plus the row number, such as "order_id7", which keeps the
      // rows apart and lets a later check work out what each row must hold.
      v = Value(c.name + std::to_string(i));
    }
    row.emplace_back(c.name, std::move(v));
  }
  return row;
}

// Neither the rows of a statement nor the look-up's key values may pass the
// engine's limit on bound values, whatever the chunk size and batch.
TEST_F(WriterTest, LargeChunksAndLookUpsStayWithinTheEnginesLimit) {
  const TableDefinition table = store->_get_table("intra_order");
  const std::size_t limit = dbo::max_parameters(dbo::SqlFamily::SQLite);
  constexpr int kRows = 5000;
  // Makes sure the batch is too big for one statement; otherwise the test would pass without any
  // splitting.
  ASSERT_GT(kRows * table.columns.size(), limit);
  std::vector<Row> batch;
  for (int i = 0; i < kRows; ++i) batch.push_back(full_order(table, i));
  velmora::testing::LogCapture capture;
  ASSERT_TRUE(store->batch_replace_update("intra_order", batch, IntraOrder::keys(), kRows));
  // The chunk size asked for is all 5000 rows, so this limit decides instead. For instance, a
  // limit of 1000 values and 30 columns would allow 33 rows per statement, and rounding up gives
  // 152 chunks.
  const std::size_t per_statement = limit / table.columns.size();
  EXPECT_EQ(batch_lines(capture).at(0).rfind(
                "batch_replace_update intra_order: 5000 rows, " +
                    std::to_string((kRows + per_statement - 1) / per_statement) + " chunks, ",
                0),
            0U);
  ASSERT_EQ(rows("intra_order").size(), std::size_t{kRows});

  // Every column but order_msg is a key: the look-up binds more values than
  // one statement may, and each record still merges with its stored row.
  std::vector<std::string> keys;
  for (const ColumnDefinition& c : table.columns) {
    if (c.name != "order_msg") keys.push_back(c.name);
  }
  ASSERT_GT(kRows * keys.size(), limit);
  for (Row& record : batch) {
    // With order_msg gone from the records, its old text can survive only if each record finds its
    // own stored row.
    std::erase_if(record, [](const auto& field) { return field.first == "order_msg"; });
  }
  ASSERT_TRUE(store->batch_replace_update("intra_order", batch, keys));
  std::size_t kept = 0;
  for (const Row& row : rows("intra_order")) {
    // "order_id" has 8 characters, so substr(8) leaves the row number: "order_id42" gives "42",
    // and the row must still hold "order_msg42".
    const std::string order_id = row_get(row, "order_id").as<std::string>();
    kept += row_get(row, "order_msg") == Value("order_msg" + order_id.substr(8)) ? 1 : 0;
  }
  EXPECT_EQ(kept, std::size_t{kRows});
}

TEST_F(WriterTest, KeyTextWithANulByteMerges) {
  // The length is given because the literal would otherwise end at its zero byte and the key would
  // be just "a". The single row with strategy_id 9 further down shows that the look-up compares
  // all three bytes.
  const std::string account("a\0b", 3);
  store->batch_replace_update("intra_order", {parent_order(account, 9)}, IntraOrder::keys());
  store->batch_replace_update(
      "intra_order",
      {{{"account_id", account}, {"order_id", "o1"}, {"trade_date", kDay}, {"order_status", 3}}},
      IntraOrder::keys());
  const auto stored = rows("intra_order");
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(row_get(stored[0], "account_id"), Value(account));
  EXPECT_EQ(row_get(stored[0], "order_status"), Value(3));
  EXPECT_EQ(row_get(stored[0], "strategy_id"), Value(9));
}

// A key that is not a column fails only a look-up; records that hold null in
// it are written from their own fields.
TEST_F(WriterTest, AKeyThatIsNotAColumnFailsOnlyALookUp) {
  const std::vector<std::vector<std::string>> key_lists{{"no_such"}, {"order_id", "no_such"}};
  for (const auto& keys : key_lists) {
    SCOPED_TRACE(keys.size());
    store->delete_("intra_sub_order");
    // The record has no field "no_such", which counts as a null key, so no look-up is made and the
    // unknown column is never named to the engine.
    EXPECT_TRUE(store->batch_replace_update("intra_sub_order", {sub_order("P", "s1")}, keys));
    EXPECT_EQ(rows("intra_sub_order").size(), 1U);
    Row named = sub_order("P", "s2");
    // Now the key has a value, the look-up runs and fails on the unknown column. That happens
    // before the write, so "s2" isn't stored and the count stays at one.
    named.emplace_back("no_such", 1);
    EXPECT_ANY_THROW(store->batch_replace_update("intra_sub_order", {named}, keys));
    EXPECT_EQ(rows("intra_sub_order").size(), 1U);
  }
}

}  // namespace
}  // namespace velmora::qorin::node_sdk
