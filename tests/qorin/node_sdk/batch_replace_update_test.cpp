#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/qorin/node_sdk/store_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/dbo/database/errors.hpp"

namespace velmora::qorin::node_sdk {
namespace {

const Date kDay = Date::from_ymd(2024, 3, 5);
const DateTime kTime = DateTime::from_parts(2024, 3, 5, 9, 30, 0);

Row sub_order(const std::string& parent, const std::string& id) {
  return {{"parent_order_id", parent}, {"order_id", id},      {"order_time", kTime},
          {"trade_date", kDay},        {"side", 1},           {"position_effect", 0},
          {"order_qty", 10},           {"order_msg", "kept"}, {"last_trade_price", 5.5}};
}

class WriterTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    open(kDay);
  }
  std::vector<Row> rows(const std::string& table, const std::string& order = "order_id") {
    return store->select(table, order);
  }
  std::vector<std::string> batch_lines(const velmora::testing::LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& m : capture.messages_at("INFO")) {
      if (m.rfind("batch_replace_update", 0) == 0) out.push_back(m);
    }
    return out;
  }
};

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

TEST_F(WriterTest, EmptyBatchDoesNothing) {
  velmora::testing::LogCapture capture;
  EXPECT_FALSE(store->batch_replace_update("intra_sub_order", {}, {"order_id"}));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_THROW(
      store->batch_replace_update("intra_sub_order", {sub_order("P", "s")}, {"order_id"}, 0),
      ValueError);
}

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
  EXPECT_TRUE(store->batch_replace_update("intra_sub_order", batch, {"order_id"}, 2));
  EXPECT_EQ(batch_lines(capture).front().rfind(
                "batch_replace_update intra_sub_order: 5 rows, 3 chunks, ", 0),
            0U);
}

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
  orphan[0].second = nullptr;
  velmora::testing::LogCapture capture;
  store->batch_replace_update("intra_sub_order", {orphan}, {"parent_order_id"});
  for (const auto& line : capture.messages_at("TRACE")) {
    EXPECT_EQ(line.find("SELECT"), std::string::npos) << line;
  }
  EXPECT_EQ(rows("intra_sub_order", "parent_order_id").size(), 2U);

  // Several keys, one of them missing from the record: no look-up, own fields only.
  store->batch_replace_update("intra_order",
                              {{{"order_id", "o1"},
                                {"trade_date", kDay},
                                {"order_time", kTime},
                                {"strategy_name", "s"},
                                {"investor_id", "i"},
                                {"market", "SH"},
                                {"security_id", "600000"},
                                {"side", 1},
                                {"position_effect", 0},
                                {"algo_params", "{}"},
                                {"user_id", "u"},
                                {"strategy_id", 1}}},
                              {"account_id", "order_id", "trade_date"});
  const auto orders = rows("intra_order");
  ASSERT_EQ(orders.size(), 1U);
  EXPECT_EQ(row_get(orders[0], "account_id"), Value(""));  // the column's default
}

TEST_F(WriterTest, TextOneAndIntegerOneDoNotMerge) {
  store->insert("intra_sub_order", sub_order("P", "1"));
  Row record = sub_order("", "");
  record.erase(record.begin());  // no parent
  record[0].second = Value(1);
  record.erase(record.begin() + 5);  // no order_qty
  store->batch_replace_update("intra_sub_order", {record}, {"order_id"});
  const auto stored = rows("intra_sub_order", "-order_qty");
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(row_get(stored[0], "parent_order_id"), Value("P"));
  EXPECT_EQ(row_get(stored[0], "order_qty"), Value(10));
  EXPECT_TRUE(row_get(stored[1], "parent_order_id").is_null());
  EXPECT_EQ(row_get(stored[1], "order_qty"), Value(0));
}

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
  Row order{{"order_id", "o1"},
            {"account_id", "a"},
            {"trade_date", kDay},
            {"order_time", DateTime::from_parts(2024, 3, 5, 9, 30, 0, 123456)},
            {"strategy_name", "s"},
            {"investor_id", "i"},
            {"market", "SH"},
            {"security_id", "600000"},
            {"side", 1},
            {"position_effect", 0},
            {"algo_params", "{}"},
            {"user_id", "u"},
            {"strategy_id", 9}};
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
  Row bad{{"order_id", "s3"}, {"trade_date", kDay}, {"side", 1}, {"position_effect", 0}};
  const std::vector<Row> batch{sub_order("P", "s1"), sub_order("P", "s2"), bad};
  velmora::testing::LogCapture capture;
  EXPECT_THROW(store->batch_replace_update("intra_sub_order", batch, {"order_id"}, 2),
               DatabaseError);
  EXPECT_TRUE(batch_lines(capture).empty());
  EXPECT_EQ(rows("intra_sub_order").size(), 2U);

  // Inside a caller's transaction the rollback takes chunk one too.
  store->delete_("intra_sub_order");
  EXPECT_THROW(store->transaction(
                   [&] { store->batch_replace_update("intra_sub_order", batch, {"order_id"}, 2); }),
               DatabaseError);
  EXPECT_TRUE(rows("intra_sub_order").empty());
}

}  // namespace
}  // namespace velmora::qorin::node_sdk
