/*
 * Queues counter reports on the test node and runs the update steps that copy them into the store
 * and tell the manager. Each update call takes one queued report, and an exhausted queue acts like
 * an empty one. The steps build on each other: an order must be stored before its sub-orders are
 * accepted, and a fill finds its parent through a sub-order with the same counter order id.
 * Messages arrive asynchronously, so a test waits for a ping sent last before it asserts how many
 * came.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/qorin/node_sdk/node_fixture.hpp"
#include "tests/support/fakes/counter_reports.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/dbo/database/errors.hpp"

namespace velmora::qorin::node_sdk {
namespace {

using testing::kTradeDate;
using testing::place_order_msg;
using velmora::testing::LogCapture;
using MT = node_msg::MsgType;

const DateTime kT = DateTime::from_parts(2024, 3, 5, 9, 30);

class SyncTest : public testing::ReadyNodeTest {
 protected:
  // Stores a parent order through intake; returns its id.
  std::string parent(const std::string& cl) {
    node->load_order(place_order_msg(cl));
    // Waits for the event before clearing; otherwise it could arrive afterwards and be counted by
    // the test.
    manager->expect(MT::order_event);
    manager->clear();
    // load_order has just used order_seq, so it still holds this order's number: the second parent
    // of a test is 20240305093000-2-7.
    return "20240305093000-" + std::to_string(node->order_seq) + "-7";
  }
  IntraOrder counter_order(const std::string& id) {
    // 2024-01-01 is the counter's date; update_order is expected to store the order under the
    // node's own date instead.
    IntraOrder o{id, kT, Date::from_ymd(2024, 1, 1), "acc", "s", "inv"};
    return o;
  }
  IntraOrder sub(const std::string& id, const std::optional<std::string>& parent_id,
                 std::int64_t qty, double amt) {
    // The counter order id is C- plus the id unless a test replaces it. Fills are matched to
    // sub-orders by that value.
    return velmora::testing::counter_sub_order(id, parent_id, "C-" + id, kT, kTradeDate, qty, amt);
  }
  Row stored_order(const std::string& id) {
    return node->db.select("intra_order", {}, {{"order_id", id}}).at(0);
  }
  // Counts from the last clear, including events that expect has already taken.
  std::size_t events() { return manager->count(MT::order_event); }
  // Waits until the manager holds `n` messages of `code` (sends are asynchronous).
  void settle(std::int32_t code, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) manager->expect(code);
  }
};

// A position report with rows replaces the stored set: a disappears because the second report
// lacks it. An empty report changes nothing, and a report with two rows of one key fails and
// leaves both the store and the account_position table as they were.
TEST_F(SyncTest, PositionsMirrorTheCounter) {
  auto pos = [](const std::string& instrument, std::int64_t balance) {
    AccountPosition p{"acc", instrument, "600000", "SH", kTradeDate};
    p.balance = balance;
    return p;
  };
  node->positions.push_back({pos("a", 1), pos("b", 2), pos("c", 3)});
  node->positions.push_back({pos("b", 20), pos("c", 30)});
  node->positions.push_back({});
  node->positions.push_back({pos("x", 1), pos("x", 2)});
  node->update_account_position();
  EXPECT_EQ(node->account_position.num_rows(), 3U);
  node->update_account_position();
  EXPECT_EQ(node->db.select("account_position").size(), 2U);
  ASSERT_EQ(node->account_position.num_rows(), 2U);
  EXPECT_EQ(node->account_position.num_columns(), 16U);
  EXPECT_EQ(node->account_position.column(0).name(), "account_id");
  EXPECT_EQ(node->account_position.column(15).name(), "posi_side");
  EXPECT_EQ(node->account_position.column("update_time").dtype(), DataType::DateTime);
  // 20 + 30, summed so that the check does not depend on the row order.
  EXPECT_EQ(node->account_position.column("balance").at(0).to_int() +
                node->account_position.column("balance").at(1).to_int(),
            50);
  node->update_account_position();  // an empty report keeps everything
  EXPECT_EQ(node->db.select("account_position").size(), 2U);
  EXPECT_THROW(node->update_account_position(), DatabaseError);  // two rows of one key
  EXPECT_EQ(node->db.select("account_position").size(), 2U);
  EXPECT_EQ(node->account_position.num_rows(), 2U);
}

// Unlike positions, funds are updated account by account: a takes the new 10, while b, absent from
// the second report, keeps its 2.
TEST_F(SyncTest, FundsAreMerged) {
  node->assets.push_back({AccountAsset{.account_id = "a", .balance = 1},
                          AccountAsset{.account_id = "b", .balance = 2}});
  node->assets.push_back({AccountAsset{.account_id = "a", .balance = 10}});
  node->assets.push_back({});
  for (int i = 0; i < 3; ++i) node->update_account_asset();
  const auto rows = node->db.select("account_asset", "account_id");
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(row_get(rows[0], "balance"), Value(10.0));
  EXPECT_EQ(row_get(rows[1], "balance"), Value(2.0));
}

// When one report names an order twice, the later entry wins, here 20 over 10, and the manager
// gets a single event. The log line still counts both records.
TEST_F(SyncTest, OrdersTakeTheCounterStateUnderTheNodesDate) {
  const std::string id = parent("cl");
  node->reject_order(id, "refused once");
  // The rejection's event must be in before the clear, or it could add to the count at the end.
  settle(MT::order_event, 1);
  manager->clear();
  IntraOrder first = counter_order(id);
  first.trade_qty = 10;
  first.order_status = 1;
  IntraOrder second = counter_order(id);
  second.trade_qty = 20;
  second.order_status = 2;
  second.counter_order_id = "C1";
  node->orders.push_back({first, second});
  LogCapture capture;
  node->update_order();
  EXPECT_TRUE(capture.contains("INFO", "批量更新母单状态  count=2"));
  const Row row = stored_order(id);
  EXPECT_EQ(row_get(row, "trade_qty"), Value(20));
  EXPECT_EQ(row_get(row, "order_status"), Value(2));
  EXPECT_EQ(row_get(row, "counter_order_id"), Value("C1"));
  EXPECT_EQ(row_get(row, "trade_date"), Value(kTradeDate));
  EXPECT_TRUE(row_get(row, "order_msg").is_null());  // emptied by the report
  EXPECT_EQ(row_get(row, "update_time"), Value(kT));
  EXPECT_EQ(row_get(row, "strategy_name"), Value("s"));  // untouched columns stay
  EXPECT_EQ(manager->expect_as<node_msg::OrderEvent>(MT::order_event).order().match_qty(), 20);
  // The ping is sent after the update, so once it is in, a second event would have been counted
  // too.
  node->ping();
  manager->expect(MT::ping);
  EXPECT_EQ(events(), 1U);
}

// A parent's quantity and amount are the sums over its stored sub-orders: 100 + 200 = 300 and 1000
// + 2100 = 3100. These sums replace the 999 and 9.0 that the counter reported for the parent
// itself.
TEST_F(SyncTest, SubOrdersRollUpIntoTheirParents) {
  const std::string a = parent("a");
  const std::string b = parent("b");
  IntraOrder totals = counter_order(a);
  totals.trade_qty = 999;
  totals.trade_amt = 9.0;
  node->orders.push_back({totals});
  node->update_order();
  manager->expect(MT::order_event);
  node->sub_orders.push_back({sub("s1", a, 100, 1000.0), sub("s2", a, 200, 2100.0)});
  const auto parents = node->update_sub_order();
  EXPECT_EQ(parents, std::set<std::string>{a});
  // A's event reaches the manager on its own thread: taken here, before the
  // clear below, it cannot come in after it.
  EXPECT_EQ(manager->expect_as<node_msg::OrderEvent>(MT::order_event).order().order_id(), a);
  Row row = stored_order(a);
  EXPECT_EQ(row_get(row, "trade_qty"), Value(300));
  EXPECT_EQ(row_get(row, "trade_amt"), Value(3100.0));
  EXPECT_EQ(node->db.select("intra_sub_order").size(), 2U);

  // A later call for B alone rewrites A's totals from the store too; only B is reported.
  node->db.query("UPDATE intra_order SET trade_qty = 1 WHERE order_id = '" + a + "'");
  manager->clear();
  node->sub_orders.push_back({sub("s3", b, 5, 50.0)});
  EXPECT_EQ(node->update_sub_order(), std::set<std::string>{b});
  EXPECT_EQ(row_get(stored_order(a), "trade_qty"), Value(300));
  EXPECT_EQ(row_get(stored_order(b), "trade_qty"), Value(5));
  EXPECT_EQ(manager->expect_as<node_msg::OrderEvent>(MT::order_event).order().order_id(), b);
  node->ping();
  manager->expect(MT::ping);
  EXPECT_EQ(events(), 1U);
}

// The updated parents are returned as a set, and events and the hook follow it: three sub-orders
// of one parent lead to one event and one hook call. With nothing queued the read still takes
// place, but the hook does not.
TEST_F(SyncTest, ThreeSubOrdersOfOneParentGiveOneEventAndOneHookCall) {
  const std::string a = parent("a");
  node->sub_orders.push_back({sub("s1", a, 1, 1.0), sub("s2", a, 2, 2.0), sub("s3", a, 3, 3.0)});
  node->calls.clear();
  EXPECT_EQ(node->update_sub_order(), std::set<std::string>{a});
  EXPECT_EQ(node->calls, (std::vector<std::string>{"read_sub_orders", "on_sub_orders_updated"}));
  node->ping();
  manager->expect(MT::ping);
  EXPECT_EQ(events(), 1U);
  node->calls.clear();
  EXPECT_TRUE(node->update_sub_order().empty());  // nothing reported: no hook
  EXPECT_EQ(node->calls, std::vector<std::string>{"read_sub_orders"});
}

TEST_F(SyncTest, OrphansAreSkippedAndTheRestWritten) {
  const std::string a = parent("a");
  LogCapture capture;
  // A record without a stored order must not stop the batch: it is logged and left out, and the
  // count in the log covers just the one that was written.
  node->orders.push_back({counter_order(a), counter_order("no-such-order")});
  node->update_order();
  EXPECT_TRUE(capture.contains("ERROR",
                               "skipped counter orders without a stored parent order: "
                               "['acc/no-such-order']"));
  EXPECT_TRUE(capture.contains("INFO", "批量更新母单状态  count=1"));
  node->sub_orders.push_back(
      {sub("s1", a, 1, 1.0), sub("s2", std::nullopt, 2, 2.0), sub("s3", "ghost", 3, 3.0)});
  EXPECT_EQ(node->update_sub_order(), std::set<std::string>{a});
  EXPECT_TRUE(capture.contains(
      "ERROR", "skipped counter sub-orders without a stored parent order: ['s2', 's3']"));
  EXPECT_EQ(node->db.select("intra_sub_order").size(), 1U);
  // A sub-order stored under a parent that is gone no longer breaks the roll-up.
  node->db.query(
      "INSERT INTO intra_sub_order (parent_order_id, order_id, order_time, trade_date, "
      "side, position_effect) VALUES ('gone', 's9', '2024-03-05 09:30:00', "
      "'2024-03-05', 1, 0)");
  node->sub_orders.push_back({sub("s1", a, 4, 4.0)});
  EXPECT_EQ(node->update_sub_order(), std::set<std::string>{a});
  // The new report of s1 replaces its row, so the sum is 4 and not 1 + 4 = 5.
  EXPECT_EQ(row_get(stored_order(a), "trade_qty"), Value(4));
  EXPECT_EQ(node->db.select("intra_order", {}, {{"order_id", "gone"}}).size(), 0U);
  // Only orphans: nothing written, no event, no hook.
  node->calls.clear();
  node->orders.push_back({counter_order("x")});
  node->update_order();
  node->sub_orders.push_back({sub("s4", "ghost", 1, 1.0)});
  EXPECT_TRUE(node->update_sub_order().empty());
  EXPECT_EQ(node->calls, (std::vector<std::string>{"read_orders", "read_sub_orders"}));
}

// Adds helpers for fills. Strategy id 0 marks a fill that is not linked to an order yet; the fills
// created with 7 arrive already linked.
class TradeSyncTest : public SyncTest {
 protected:
  IntraTradingRecord trade(const std::string& trade_id, const std::optional<std::string>& counter,
                           std::int64_t strategy_id = 0) {
    IntraTradingRecord t =
        velmora::testing::counter_fill("counter-node", 9, trade_id, counter, 100, 10.0, kT);
    t.strategy_id = strategy_id;
    // The user and the client order id differ from the parent's, so a confirmation shows which of
    // the two records a field was taken from.
    t.user_id = "cu";
    t.cl_order_id = "trade-cl";
    return t;
  }
  std::size_t selects(const LogCapture& capture) {
    std::size_t n = 0;
    for (const auto& m : capture.messages_at("TRACE")) {
      // rfind with position 0 tests for a prefix, so a SELECT inside another statement is not
      // counted.
      if (m.rfind("SELECT", 0) == 0) ++n;
    }
    return n;
  }
};

// A fill that arrives with a strategy is stored and confirmed in the same call. One with strategy
// 0 is stored too but has to wait for matching, so two rows give one confirmation.
TEST_F(TradeSyncTest, IntakeStoresEveryTradeAndConfirmsLinkedOnes) {
  node->trades.push_back({trade("t1", "C1", 7), trade("t0", "C2", 0)});
  LogCapture capture;
  node->update_trade_record();
  EXPECT_EQ(node->db.select("intra_tradingrecord").size(), 2U);
  const auto confirm = manager->expect_as<node_msg::TradeConfirm>(MT::trade_confirm);
  EXPECT_EQ(confirm.trade_id(), "t1");
  EXPECT_TRUE(capture.contains_text("INFO", "{'account_id': 'acc', 'node_name': 'counter-node'"));
  node->ping();
  manager->expect(MT::ping);
  EXPECT_EQ(manager->count(MT::trade_confirm), 1U);
}

// Matching is part of each trade update, so its idle path has to stay cheap: one query finds no
// unmatched trade, and neither sub-orders nor orders are read.
TEST_F(TradeSyncTest, NoUnmatchedTradeCostsOneSelect) {
  LogCapture capture;
  node->update_unmatched_trade();
  EXPECT_EQ(selects(capture), 1U);
}

// The link goes from the fill's counter_order_id to the sub-order with the same value, and from
// there to the parent. t1 to t3 match s1 through C1 and t5 matches s2 through the empty id, which
// makes four confirmations. t4 has a null id and t6 an unknown one, so both stay at strategy 0.
TEST_F(TradeSyncTest, MatchingLinksTradesThroughSubOrdersToParents) {
  const std::string a = parent("pcl");
  // A null attachment has to reach both the confirmation and the stored trade as an empty string.
  node->db.query("UPDATE intra_order SET attachment = NULL, order_source = 'src'");
  IntraOrder s1 = sub("s1", a, 0, 0.0);
  s1.counter_order_id = "C1";
  IntraOrder s2 = sub("s2", a, 0, 0.0);
  s2.counter_order_id = "";  // an empty id is an id like any other
  node->sub_orders.push_back({s1, s2});
  node->update_sub_order();
  node->trades.push_back({trade("t1", "C1"), trade("t2", "C1"), trade("t3", "C1"),
                          trade("t4", std::nullopt), trade("t5", ""), trade("t6", "C-unknown")});
  // Matching runs before the new trades are read, so these six wait for the next pass.
  node->update_trade_record();  // stored; nothing confirmed yet
  manager->clear();
  LogCapture capture;
  node->update_unmatched_trade();
  std::vector<node_msg::TradeConfirm> confirms;
  for (int i = 0; i < 4; ++i) {
    confirms.push_back(manager->expect_as<node_msg::TradeConfirm>(MT::trade_confirm));
  }
  EXPECT_EQ(confirms[0].trade_id(), "t1");
  EXPECT_EQ(confirms[3].trade_id(), "t5");
  for (const auto& c : confirms) {
    // order_id is the parent's client order id, not the id the node gave it, while cl_order_id
    // stays the trade's own.
    EXPECT_EQ(c.order_id(), "pcl");
    EXPECT_EQ(c.cl_order_id(), "trade-cl");
    EXPECT_EQ(c.strategy_id(), 7);
    EXPECT_EQ(c.strategy_name(), "s");
    EXPECT_EQ(c.attachment(), "");
    EXPECT_EQ(c.order_type(), 0);
    EXPECT_EQ(c.node_name(), "node1");
    EXPECT_EQ(c.node_type(), 3);
    EXPECT_EQ(c.owner_type(), 0);
    EXPECT_EQ(c.counter_cl_order_id(), "");
    EXPECT_EQ(c.basket_id(), "bk");
    EXPECT_EQ(c.contract_unit(), 100.0);
    EXPECT_EQ(c.user_id(), "u");
  }
  EXPECT_EQ(capture.count("INFO",
                          "update_unmatched_trade {'strategy_id': 7, 'strategy_name': 's', "
                          "'order_id': 'pcl', 'user_id': 'u', 'order_source': 'src', "
                          "'order_type': 0, 'contract_unit': 100.0, 'algo_type': 4, "
                          "'attachment': '', 'basket_id': 'bk', 'counter_order_id': 'C1'}"),
            3U);
  const auto unmatched = node->db.select("intra_tradingrecord", "trade_id", {{"strategy_id", 0}});
  ASSERT_EQ(unmatched.size(), 2U);
  EXPECT_EQ(row_get(unmatched[0], "trade_id"), Value("t4"));
  EXPECT_EQ(row_get(unmatched[1], "trade_id"), Value("t6"));
  const auto matched = node->db.select("intra_tradingrecord", "trade_id", {{"strategy_id", 7}});
  EXPECT_EQ(row_get(matched[0], "order_id"), Value("pcl"));
  EXPECT_EQ(row_get(matched[0], "attachment"), Value(""));
}

// The order id is part of a trade's key. Matching moves t1 from an empty order id to pcl, so a
// copy that the counter returns again would not collide with it and could be stored beside it.
// Intake has to recognise the matched trade by account and trade id and drop the copy.
TEST_F(TradeSyncTest, AReturnedUnmatchedCopyIsNotStoredAgain) {
  const std::string a = parent("pcl");
  IntraOrder s1 = sub("s1", a, 0, 0.0);
  s1.counter_order_id = "C1";
  node->sub_orders.push_back({s1});
  node->update_sub_order();
  const auto t = trade("t1", "C1");
  node->trades.push_back({t});
  node->update_trade_record();  // stored unmatched
  node->trades.push_back({t});  // next cycle: matched first, then returned again
  node->update_trade_record();
  node->trades.push_back({t});
  LogCapture capture;
  node->update_trade_record();  // would fail on the key if the copy had been kept
  EXPECT_TRUE(capture.contains_text("INFO", "trade t1 of account acc is matched already"));
  const auto rows = node->db.select("intra_tradingrecord");
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(row_get(rows[0], "strategy_id"), Value(7));
  node->ping();
  manager->expect(MT::ping);
  EXPECT_EQ(manager->count(MT::trade_confirm), 1U);
}

// However the counter returns a fill across cycles (linked first, unmatched
// first, or unmatched twice under order ids that differ), it ends up stored
// once and confirmed once, and later cycles keep running.
TEST_F(TradeSyncTest, AFillIsStoredAndConfirmedOnceWhateverTheOrderOfItsCopies) {
  const std::string a = parent("pcl");
  IntraOrder s1 = sub("s1", a, 0, 0.0);
  s1.counter_order_id = "C1";
  auto unmatched = [&](const std::string& order_id) {
    auto t = trade("t1", "C1");
    t.order_id = order_id;
    return t;
  };
  auto linked = trade("t1", "C1", 7);
  linked.order_id = "pcl";
  struct Case {
    std::string name;
    std::vector<IntraTradingRecord> cycles;  // one trade returned per cycle
    std::string warning;
  };
  // In the third case the fill comes first with an empty order id and then with KY. The two keys
  // differ, so both copies are stored, and matching later keeps the first and deletes the KY one.
  const std::vector<Case> cases{
      {"linked first", {linked, unmatched("")}, ""},
      {"unmatched first",
       {unmatched(""), linked},
       "trade t1 of account acc is linked to order 'pcl'; deleted its unmatched copy under "
       "order ''"},
      {"late counter reference",
       {unmatched(""), unmatched("KY")},
       "trades of counter order C1 were stored more than once; deleted the copies ['acc/KY/t1/" +
           linked.trade_date.iso() + "']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    for (const auto& t : c.cycles) {
      node->trades.push_back({t});
      node->update_trade_record();
    }
    // The sub-order is reported after both copies, so no unmatched copy could have been matched
    // earlier.
    node->sub_orders.push_back({s1});
    node->update_sub_order();
    // The first pass matches the fill and removes a spare copy; the second shows that the result
    // is stable.
    for (int cycle = 0; cycle < 2; ++cycle) node->update_trade_record();
    const auto rows = node->db.select("intra_tradingrecord");
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(row_get(rows[0], "order_id"), Value("pcl"));
    EXPECT_EQ(row_get(rows[0], "strategy_id"), Value(7));
    if (!c.warning.empty()) {
      EXPECT_TRUE(capture.contains("WARNING", c.warning));
    }
    node->ping();
    manager->expect(MT::ping);
    EXPECT_EQ(manager->count(MT::trade_confirm), 1U);
    // The cases share one node and one parent, so trades, sub-orders and received messages are
    // removed before the next case starts.
    node->db.query("DELETE FROM intra_tradingrecord");
    node->db.query("DELETE FROM intra_sub_order");
    manager->clear();
  }
}

// A store that already holds both copies (written before a restart): the
// linked row under the parent's key is kept, and no second confirmation goes out.
TEST_F(TradeSyncTest, MatchingKeepsTheCopyAlreadyUnderTheLinkedKey) {
  const std::string a = parent("pcl");
  auto copy = trade("t1", "C1");
  auto linked = trade("t1", "C1", 7);
  linked.order_id = "pcl";
  // A price of its own, 11.0 against 10.0, tells at the end which copy was kept.
  linked.price = 11.0;
  // Written straight to the store, because update_trade_record would not leave both copies in
  // place.
  node->db.upsert("intra_tradingrecord", copy.to_row(), IntraTradingRecord::keys());
  node->db.upsert("intra_tradingrecord", linked.to_row(), IntraTradingRecord::keys());
  auto other = trade("t2", "C1");  // another fill of the order, matched as usual
  node->db.upsert("intra_tradingrecord", other.to_row(), IntraTradingRecord::keys());
  IntraOrder s1 = sub("s1", a, 0, 0.0);
  s1.counter_order_id = "C1";
  node->sub_orders.push_back({s1});
  node->update_sub_order();
  LogCapture capture;
  node->update_unmatched_trade();
  // The second pass finds no spare copy left, so the warning is logged once.
  node->update_unmatched_trade();
  EXPECT_EQ(capture.count("WARNING",
                          "trades of counter order C1 were stored more than once; deleted the "
                          "copies ['acc//t1/" +
                              copy.trade_date.iso() + "']"),
            1U);
  const auto rows = node->db.select("intra_tradingrecord", "trade_id");
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(row_get(rows[0], "price"), Value(11.0));
  EXPECT_EQ(row_get(rows[1], "order_id"), Value("pcl"));
  // t1 was linked before this pass, so t2 is the one fill still to be confirmed.
  EXPECT_EQ(manager->expect_as<node_msg::TradeConfirm>(MT::trade_confirm).trade_id(), "t2");
  node->ping();
  manager->expect(MT::ping);
  EXPECT_EQ(manager->count(MT::trade_confirm), 1U);
}

// Values that a message's int32 field cannot carry are refused where the
// counter's records are written, so no later read of the store fails.
TEST_F(TradeSyncTest, CounterValuesOutsideInt32AreNotStored) {
  // Fits in an int64 but exceeds the int32 maximum of 2147483647; negated, it lies below the
  // minimum of -2147483648.
  constexpr std::int64_t kBig = 3'000'000'000;
  const std::string a = parent("a");
  const std::string b = parent("b");
  IntraOrder bad = counter_order(a);
  bad.order_status = kBig;
  IntraOrder good = counter_order(b);
  good.order_status = 2;
  node->orders.push_back({bad, good});
  LogCapture capture;
  node->update_order();
  EXPECT_TRUE(capture.contains("ERROR", "skipped counter order acc/" + a +
                                            ": order_status 3000000000 does not fit in 32 bits"));
  // The skipped report leaves this order at its intake status of 0, while the other order of the
  // batch is updated.
  EXPECT_EQ(row_get(stored_order(a), "order_status"), Value(0));
  EXPECT_EQ(row_get(stored_order(b), "order_status"), Value(2));
  node_msg::QryOrdersReq req;
  // The query turns both stored orders into messages, which would fail on a status too wide for
  // its field.
  node->on_qry_orders_req(req);
  EXPECT_EQ(manager->expect_as<node_msg::QryOrdersRsp>(MT::qry_order_rsp).order_size(), 2);

  auto wide_side = trade("t1", "C1");
  wide_side.side = kBig;
  auto wide_effect = trade("t2", "C2", 7);
  wide_effect.position_effect = -kBig;
  // The check covers unlinked and linked fills alike, t1 with strategy 0 and t2 with 7, and both
  // ends of the range.
  node->trades.push_back({wide_side, wide_effect, trade("t3", "C3", 7)});
  node->update_trade_record();
  EXPECT_TRUE(capture.contains(
      "ERROR", "skipped counter trade t1 of account acc: side 3000000000 does not fit in 32 bits"));
  EXPECT_TRUE(capture.contains("ERROR",
                               "skipped counter trade t2 of account acc: position_effect "
                               "-3000000000 does not fit in 32 bits"));
  const auto trades = node->db.select("intra_tradingrecord");
  ASSERT_EQ(trades.size(), 1U);
  EXPECT_EQ(row_get(trades[0], "trade_id"), Value("t3"));

  AccountPosition wide{"acc", "600000.SH", "600000", "SH", kTradeDate};
  wide.posi_side = kBig;
  AccountPosition fine{"acc", "600001.SH", "600001", "SH", kTradeDate};
  // A skipped position does not void its report: 600001.SH is still written and is the one row the
  // query returns.
  node->positions.push_back({wide, fine});
  node->update_account_position();
  EXPECT_TRUE(capture.contains("ERROR",
                               "skipped counter position acc/600000.SH: posi_side 3000000000 does "
                               "not fit in 32 bits"));
  node_msg::QryBrokerPosiReq posi;
  node->on_qry_account_position_req(posi);
  EXPECT_EQ(
      manager->expect_as<node_msg::QryBrokerPosiRsp>(MT::qry_broker_position_rsp).position_size(),
      1);
}

// Pins the order in which one cycle reads the counter. Orders come before sub-orders, so the
// rolled-up quantity of 7 is what remains on the parent, and sub-orders come before trades, so
// stored fills can be matched against sub-orders read in the same cycle. place_order comes last.
TEST_F(SyncTest, AFullCycleThroughTheLoop) {
  const std::string a = parent("a");
  node->orders.push_back({counter_order(a)});
  node->sub_orders.push_back({sub("s1", a, 7, 70.0)});
  node->assets.push_back({AccountAsset{.account_id = "acc"}});
  node->calls.clear();
  // Moves the clock on so that a cycle is due on the next turn.
  clock.advance(10.0);
  ASSERT_TRUE(node->turn());
  EXPECT_EQ(node->calls_without_lock_sbl(),
            (std::vector<std::string>{"on_timer", "read_account_position", "read_orders",
                                      "read_sub_orders", "on_sub_orders_updated",
                                      "read_trade_record", "read_account_asset", "place_order"}));
  EXPECT_EQ(row_get(stored_order(a), "trade_qty"), Value(7));
  EXPECT_EQ(node->db.select("account_asset").size(), 1U);
}

}  // namespace
}  // namespace velmora::qorin::node_sdk
