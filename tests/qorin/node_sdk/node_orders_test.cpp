/*
 * Sends orders, queries and rejections to a ready node and checks what comes out in the
 * intra_order table, at the test manager and in the log. Intake stores an order first and then
 * builds the confirmation and the order event from the stored row, so one order can be followed
 * through all three places. Sends are asynchronous, so a test waits with expect before it counts
 * or clears, and a ping sent last shows that nothing else went out. Expected ids rest on the
 * fixture's time of 2024-03-05 09:30:00.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/qorin/node_sdk/node_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_tz.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/qorin/node_sdk/algo_params_text.hpp"

namespace velmora::qorin::node_sdk {
namespace {

using testing::place_order_msg;
using velmora::testing::LogCapture;
using MT = node_msg::MsgType;

class OrdersTest : public testing::ReadyNodeTest {
 protected:
  // The stored order ids in intake order.
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    // The second argument is the sort column. Ids are text, so within one second they follow
    // intake as long as the sequence number has one digit: -10- would sort before -2-.
    for (const Row& r : node->db.select("intra_order", "order_id")) {
      ids.push_back(row_get(r, "order_id").as<std::string>());
    }
    return ids;
  }
};

// Pins what intake derives for one order: values looked up from the cached instrument, values
// computed from the message, and which of them each outgoing message carries.
TEST_F(OrdersTest, IntakeGoldens) {
  LogCapture capture;
  node->load_order(place_order_msg("cl-1"));
  // The order time to the second, the node's sequence number, then the strategy id: first order,
  // strategy 7.
  const std::string id = "20240305093000-1-7";
  const auto stored = node->db.select("intra_order");
  ASSERT_EQ(stored.size(), 1U);
  const Row& row = stored[0];
  EXPECT_EQ(row_get(row, "order_id"), Value(id));
  EXPECT_EQ(row_get(row, "business_type"), Value("buy"));
  EXPECT_EQ(row_get(row, "counter_id"), Value("CTR"));
  EXPECT_EQ(row_get(row, "security_type"), Value("STOCK"));
  EXPECT_EQ(row_get(row, "symbol"), Value("SYM"));
  EXPECT_EQ(row_get(row, "contract_unit"), Value(100.0));
  // Quantity times price times contract unit: 300 * 10.0 * 100 = 300000.
  EXPECT_EQ(row_get(row, "order_amt"), Value(300000.0));
  EXPECT_EQ(row_get(row, "is_pass"), Value(1));
  EXPECT_EQ(row_get(row, "order_type"), Value(0));
  EXPECT_TRUE(capture.contains_text("INFO", "load_order 1, send event cost "));

  const auto confirm = manager->expect_as<node_msg::OrderConfirm>(MT::place_order_confirm);
  EXPECT_EQ(confirm.msg_type(), 2004);
  EXPECT_EQ(confirm.node_name(), "node1");
  EXPECT_EQ(confirm.node_type(), 3);
  EXPECT_EQ(confirm.order_id(), id);
  EXPECT_EQ(confirm.cl_order_id(), "cl-1");
  EXPECT_EQ(confirm.security_id(), "600000");
  EXPECT_EQ(confirm.market(), "SH");
  EXPECT_EQ(confirm.instrument_id(), "600000.SH");
  EXPECT_EQ(confirm.appl_id(), "010");
  EXPECT_EQ(confirm.strategy_id(), 7);
  EXPECT_EQ(confirm.strategy_name(), "s");
  EXPECT_EQ(confirm.account_id(), "acc");
  EXPECT_EQ(confirm.investor_id(), "inv");
  EXPECT_EQ(confirm.confirm_qty(), 300);
  EXPECT_EQ(confirm.order_price(), 10.0);
  EXPECT_EQ(confirm.position_effect(), 2);
  // The confirmation leaves the unit at the protobuf default although the row holds 100; the order
  // event below does carry it.
  EXPECT_EQ(confirm.contract_unit(), 0.0);

  const auto event = manager->expect_as<node_msg::OrderEvent>(MT::order_event);
  EXPECT_EQ(event.msg_type(), 2012);
  EXPECT_EQ(event.node_name(), "node1");
  const node_msg::Order& o = event.order();
  EXPECT_EQ(o.order_id(), id);
  EXPECT_EQ(o.cl_order_id(), "cl-1");
  EXPECT_EQ(o.order_date(), 20240305);
  // Microseconds since the epoch, with the zone named so that the expected value does not depend
  // on the machine's zone.
  EXPECT_EQ(o.order_time(),
            DateTime::from_parts(2024, 3, 5, 9, 30, 0, 0, "Asia/Shanghai").epoch_micros());
  EXPECT_EQ(o.security_type(), "STOCK");
  EXPECT_EQ(o.symbol(), "SYM");
  EXPECT_EQ(o.contract_unit(), 100.0);
  EXPECT_EQ(o.appl_id(), "010");
  EXPECT_EQ(o.side(), 1);
  EXPECT_EQ(o.position_effect(), 2);
  EXPECT_EQ(o.order_qty(), 300);
  EXPECT_EQ(o.order_amt(), 300000.0);
  EXPECT_EQ(o.is_pass(), 1);
  EXPECT_EQ(o.basket_id(), "bk");
  EXPECT_EQ(o.algo_type(), 4);
  EXPECT_EQ(o.user_id(), "u");
  EXPECT_EQ(o.op_marks(), "u");
  EXPECT_EQ(o.text(), "");
  EXPECT_EQ(o.counter_order_id(), "");
  EXPECT_EQ(o.trigger_time(), 0);
  // The derived buy stays in the row; the event's field remains empty.
  EXPECT_EQ(o.business_type(), "");
}

// An instrument missing from the cache does not stop an order: it is stored with an empty type and
// symbol and a unit of 1, so the amount is 300 * 10.0 * 1 = 3000. Both orders arrive at the same
// clock time, which leaves the sequence number to keep their ids apart.
TEST_F(OrdersTest, UncachedInstrumentAndTwoOrdersInASecond) {
  auto a = place_order_msg("a");
  a.set_instrument_id("UNKNOWN");
  a.set_business_type("custom");
  a.set_side(5);  // a non-empty business type is kept whatever the side
  auto b = place_order_msg("b");
  b.set_side(-1);
  node->load_order(std::vector<node_msg::PlaceOrder>{a, b});
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"20240305093000-1-7", "20240305093000-2-7"}));
  const Row first = node->db.select("intra_order", {}, {{"cl_order_id", "a"}}).front();
  EXPECT_EQ(row_get(first, "security_type"), Value(""));
  EXPECT_EQ(row_get(first, "symbol"), Value(""));
  EXPECT_EQ(row_get(first, "contract_unit"), Value(1.0));
  EXPECT_EQ(row_get(first, "order_amt"), Value(3000.0));
  EXPECT_EQ(row_get(first, "business_type"), Value("custom"));
  const Row second = node->db.select("intra_order", {}, {{"cl_order_id", "b"}}).front();
  // b brings no business type of its own, so side -1 is translated to sell.
  EXPECT_EQ(row_get(second, "business_type"), Value("sell"));
  EXPECT_EQ(node->order_seq, 2);
}

// An empty batch returns before the timing line that load_order otherwise logs, so even the log
// stays empty.
TEST_F(OrdersTest, EmptyBatchDoesNothing) {
  LogCapture capture;
  node->load_order(std::vector<node_msg::PlaceOrder>{});
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_TRUE(node->db.select("intra_order").empty());
}

// One bad order must not cost the others of its batch. The second has a strategy the node does not
// cache and the third a side with no business type; each gets its own reject and ERROR line, while
// the first and fourth are stored and confirmed.
TEST_F(OrdersTest, UnknownStrategyAmidTwoGoodOrdersIsRefusedAlone) {
  auto bad_side = place_order_msg("side");
  bad_side.set_side(2);
  const std::vector<node_msg::PlaceOrder> batch{place_order_msg("good1"), place_order_msg("x", 99),
                                                bad_side, place_order_msg("good2")};
  LogCapture capture;
  node->load_order(batch);
  // Refused orders use up sequence numbers too: the batch takes 1 to 4, and the stored orders keep
  // 1 and 4.
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"20240305093000-1-7", "20240305093000-4-7"}));
  // Rejects arrive in batch order. No row exists for them, so order_id is empty and reject_qty is
  // the full 300 of the message.
  const auto r1 = manager->expect_as<node_msg::OrderReject>(MT::place_order_reject);
  EXPECT_EQ(r1.cl_order_id(), "x");
  EXPECT_EQ(r1.order_id(), "");
  EXPECT_EQ(r1.text(), "99");
  EXPECT_EQ(r1.reject_qty(), 300);
  EXPECT_EQ(r1.strategy_id(), 99);
  EXPECT_EQ(r1.appl_id(), "010");
  const auto r2 = manager->expect_as<node_msg::OrderReject>(MT::place_order_reject);
  EXPECT_EQ(r2.text(), "未定义如何从 IntraSide(2) 转换为 BusinessType");
  EXPECT_EQ(capture.messages_at("ERROR").size(), 2U);
  EXPECT_EQ(manager->expect_as<node_msg::OrderConfirm>(MT::place_order_confirm).cl_order_id(),
            "good1");
  EXPECT_EQ(manager->expect_as<node_msg::OrderConfirm>(MT::place_order_confirm).cl_order_id(),
            "good2");
}

// A repeat is recognised by strategy and client order id together. The second dup of strategy 7 is
// dropped with a log line, while the one of strategy 8 counts as a different order and goes
// through the normal checks.
TEST_F(OrdersTest, RepeatedClientOrderIdsAreTakenInOnce) {
  LogCapture capture;
  node->load_order(std::vector<node_msg::PlaceOrder>{place_order_msg("dup"), place_order_msg("dup"),
                                                     place_order_msg("dup", 8)});
  EXPECT_TRUE(capture.contains_text("INFO", "dropped repeated PlaceOrder dup of strategy 7"));
  // Strategy 8 is not cached: refused, not stored.
  EXPECT_EQ(stored_ids().size(), 1U);
  manager->expect(MT::place_order_confirm);
  manager->expect(MT::order_event);
  // Across cycles: answered from the store, not stored again, never refused.
  manager->clear();
  // The resend gets a confirmation and an event with the first id, so a client can repeat a
  // request without creating a second order.
  node->load_order(place_order_msg("dup"));
  EXPECT_EQ(stored_ids().size(), 1U);
  EXPECT_EQ(manager->expect_as<node_msg::OrderConfirm>(MT::place_order_confirm).order_id(),
            "20240305093000-1-7");
  EXPECT_EQ(manager->expect_as<node_msg::OrderEvent>(MT::order_event).order().order_id(),
            "20240305093000-1-7");
  EXPECT_EQ(manager->count(MT::place_order_reject), 0U);
}

// Intake skips an insert whose key is taken and replies from the row in the store. The stored
// client id other and quantity 999 differ from the incoming cl-2 and 300, which shows where the
// reply's values come from.
TEST_F(OrdersTest, SkippedDuplicateKeyIsAnsweredFromTheStoredRow) {
  // A row already stored under the id the next order gets.
  Row existing = node->pb_order_to_record(place_order_msg("other"));
  row_set(existing, "order_qty", 999);
  node->db.insert("intra_order", existing);
  // pb_order_to_record has already used number 1 for the row above; setting the counter back makes
  // the next order produce the same id.
  node->order_seq = 0;
  node->load_order(place_order_msg("cl-2"));
  EXPECT_EQ(node->db.select("intra_order").size(), 1U);
  const auto confirm = manager->expect_as<node_msg::OrderConfirm>(MT::place_order_confirm);
  EXPECT_EQ(confirm.cl_order_id(), "other");
  EXPECT_EQ(confirm.confirm_qty(), 999);
}

// Columns are typed by the table definition, not by the values found, so trigger_time is a
// DateTime column even though its one value is null. The process zone is set to UTC to show that
// order_time is still read as Shanghai time.
TEST_F(OrdersTest, GetOrdersTypesByTheTableAndReadsTimesInShanghai) {
  velmora::testing::ScopedTz utc("UTC");
  // With nothing stored the result has no columns at all, so a caller must check for rows before
  // asking for a column by name.
  EXPECT_EQ(node->get_orders().num_columns(), 0U);
  node->load_order(place_order_msg("cl"));
  // The date 2000-01-01 does not keep out an order taken in on 2024-03-05, so the caller's
  // trade_date is not what selects the rows.
  const Table t = node->get_orders({{"trade_date", Date::from_ymd(2000, 1, 1)}});
  ASSERT_EQ(t.num_rows(), 1U);
  EXPECT_EQ(t.num_columns(), 58U);
  EXPECT_EQ(t.column("order_time").type(), ColumnType(DataType::DateTime, "Asia/Shanghai"));
  EXPECT_EQ(t.column("trigger_time").dtype(), DataType::DateTime);
  EXPECT_TRUE(t.column("trigger_time").is_null(0));
  EXPECT_EQ(t.column("order_qty").dtype(), DataType::Int64);
  EXPECT_EQ(t.column("trade_date").dtype(), DataType::Date);
  const Value time = t.column("order_time").at(0);
  EXPECT_EQ(time.as<DateTime>().hour(), 9);
  // The zone stays with the value through the table, so the message gets the right instant: 09:30
  // in Shanghai is 01:30 UTC.
  const auto order = Node::_to_order(t.to_records().front());
  EXPECT_EQ(order.order_time(),
            DateTime::from_parts(2024, 3, 5, 1, 30, 0, 0, "UTC").epoch_micros());
  EXPECT_EQ(node->get_orders({{"order_id", ValueList{"nope"}}}).num_rows(), 0U);
}

// _to_order has two forms: one returns a new message, the other fills the message it is given and
// returns that same object. Null columns become protobuf defaults, a missing column throws
// KeyError, and a number too wide for its field throws ValueError instead of being cut short.
TEST_F(OrdersTest, ToOrderOnNullsAndFillingInPlace) {
  Row row = node->pb_order_to_record(place_order_msg("cl"));
  node->db.insert("intra_order", row);
  Row stored = node->db.select("intra_order").front();
  const node_msg::Order from_nulls = Node::_to_order(stored);
  EXPECT_EQ(from_nulls.counter_order_id(), "");
  EXPECT_EQ(from_nulls.attachment(), "");
  EXPECT_EQ(from_nulls.trigger_time(), 0);
  EXPECT_EQ(from_nulls.algo_params().begin_time(), 0);
  row_set(stored, "trigger_time", DateTime::from_parts(2024, 3, 5, 9, 31));
  row_set(stored, "order_msg", "why");
  node_msg::Order given;
  // _to_order does not clear the message first and does not write parent_order_id, so what the
  // caller set there survives.
  given.set_parent_order_id("kept");
  node_msg::Order& same = Node::_to_order(stored, given);
  EXPECT_EQ(&same, &given);
  EXPECT_EQ(given.parent_order_id(), "kept");
  EXPECT_EQ(given.text(), "why");
  EXPECT_EQ(given.trigger_time(),
            DateTime::from_parts(2024, 3, 5, 9, 31, 0, 0, "Asia/Shanghai").epoch_micros());
  Row missing = stored;
  missing.erase(missing.begin() + 5);  // account_id
  EXPECT_THROW((void)Node::_to_order(missing), KeyError);
  // 2^40 is 1099511627776, above the int32 maximum of 2147483647.
  row_set(stored, "strategy_id", std::int64_t{1} << 40);
  EXPECT_THROW((void)Node::_to_order(stored), ValueError);
}

// Every column the order reader takes, each with a value of its own, read from
// the stored layout and from a row in another order.
TEST_F(OrdersTest, ToOrderReadsEachColumnByName) {
  // Fixes the zone for the golden string. order_time, 09:30:01 plus 5 microseconds, is read here
  // as UTC and gives 1709631001000005, while trigger_time 09:31 is read as Shanghai time, 01:31
  // UTC, and gives 1709602260000000.
  velmora::testing::ScopedTz utc("UTC");
  node->db.insert("intra_order", node->pb_order_to_record(place_order_msg("cl")));
  Row stored = node->db.select("intra_order").front();
  // The values differ from each other so that two swapped columns change the result. Some come out
  // under another name: trade_qty as match_qty, trade_amt as match_amt, order_msg as text, and
  // user_id fills op_marks as well.
  const std::vector<std::pair<std::string, Value>> values{
      {"order_id", Value("oid")},
      {"counter_order_id", Value("coid")},
      {"cl_order_id", Value("clid")},
      {"order_time", Value(DateTime::from_parts(2024, 3, 5, 9, 30, 1, 5))},
      {"security_id", Value("sec")},
      {"market", Value("mk")},
      {"instrument_id", Value("ins")},
      {"order_status", Value(std::int64_t{11})},
      {"contract_unit", Value(12.5)},
      {"strategy_id", Value(std::int64_t{13})},
      {"security_type", Value("st")},
      {"symbol", Value("sym")},
      {"strategy_name", Value("sn")},
      {"account_id", Value("acc2")},
      {"investor_id", Value("inv2")},
      {"order_type", Value(std::int64_t{14})},
      {"side", Value(std::int64_t{-1})},
      {"position_effect", Value(std::int64_t{15})},
      {"time_in_force", Value(std::int64_t{16})},
      {"purpose", Value(std::int64_t{17})},
      {"order_qty", Value(std::int64_t{18})},
      {"trade_qty", Value(std::int64_t{19})},
      {"trade_amt", Value(20.5)},
      {"reject_qty", Value(std::int64_t{21})},
      {"cancel_qty", Value(std::int64_t{22})},
      {"order_price", Value(23.5)},
      {"order_amt", Value(24.5)},
      {"is_pass", Value(std::int64_t{25})},
      {"owner_type", Value(std::int64_t{26})},
      {"trigger_time", Value(DateTime::from_parts(2024, 3, 5, 9, 31))},
      {"basket_id", Value("bk2")},
      {"algo_type", Value(std::int64_t{27})},
      {"algo_params", Value(R"({"begin_time": 93000, "end_time": 150000})")},
      {"order_source", Value("src")},
      {"attachment", Value("att")},
      {"user_id", Value("uid")},
      {"order_msg", Value("msg")},
  };
  for (const auto& [name, value] : values) row_set(stored, name, value);
  // A reader that relied on the positions of the stored layout would fail on this row.
  Row shuffled(stored.rbegin(), stored.rend());
  const std::string golden =
      "order_id: \"oid\" cl_order_id: \"clid\" counter_order_id: \"coid\" "
      "order_date: 20240305 order_time: 1709631001000005 security_id: \"sec\" "
      "market: \"mk\" security_type: \"st\" instrument_id: \"ins\" appl_id: \"010\" "
      "contract_unit: 12.5 strategy_id: 13 strategy_name: \"sn\" account_id: \"acc2\" "
      "investor_id: \"inv2\" order_type: 14 side: -1 position_effect: 15 time_in_force: 16 "
      "purpose: 17 order_qty: 18 order_price: 23.5 order_amt: 24.5 order_status: 11 "
      "match_qty: 19 match_amt: 20.5 cancel_qty: 22 reject_qty: 21 is_pass: 25 "
      "owner_type: 26 text: \"msg\" trigger_time: 1709602260000000 "
      "algo_type: 27 algo_params { begin_time: 93000 end_time: 150000 } "
      "order_source: \"src\" attachment: \"att\" user_id: \"uid\" op_marks: \"uid\" "
      "symbol: \"sym\" basket_id: \"bk2\"";
  EXPECT_EQ(Node::_to_order(stored).ShortDebugString(), golden);
  EXPECT_EQ(Node::_to_order(shuffled).ShortDebugString(), golden);
}

// The writer puts out fields that are still at their default too, while the reader takes back just
// the two times. The text passes through the store, so writer and reader have to agree on its
// format.
TEST_F(OrdersTest, AlgoParamsTextRoundTrips) {
  auto msg = place_order_msg("algo");
  auto* p = msg.mutable_algo_params();
  // The quote gets a backslash, the accented letter becomes one four-digit escape, and the emoji,
  // which lies beyond 16 bits, becomes a surrogate pair of two.
  p->set_algo_name("twap\"é😀");
  p->set_begin_time(1709602200000000);
  p->set_end_time(1709605800000000);
  p->set_duration_seconds(60);
  // NaN is written as a bare word, which strict JSON does not have, so the reader must accept it
  // when load_order below sends this text through the store.
  p->set_price_limit(std::numeric_limits<double>::quiet_NaN());
  p->set_price_cage(1e-05);
  p->set_custom_param("a\tb\x01");
  const std::string text = detail::algo_params_text(*p);
  EXPECT_EQ(text,
            "{\"algo_name\": \"twap\\\"\\u00e9\\ud83d\\ude00\", \"begin_time\": 1709602200000000, "
            "\"end_time\": 1709605800000000, \"duration_seconds\": 60, \"interval_seconds\": 0, "
            "\"order_price_level\": 0, \"shift_price_tick\": 0, \"price_limit\": NaN, "
            "\"max_active_order_nums\": 0, \"price_cage\": 1e-05, \"custom_param\": "
            "\"a\\tb\\u0001\"}");
  EXPECT_EQ(detail::algo_params_text(node_msg::AlgoParams()),
            "{\"algo_name\": \"\", \"begin_time\": 0, \"end_time\": 0, \"duration_seconds\": 0, "
            "\"interval_seconds\": 0, \"order_price_level\": 0, \"shift_price_tick\": 0, "
            "\"price_limit\": 0.0, \"max_active_order_nums\": 0, \"price_cage\": 0.0, "
            "\"custom_param\": \"\"}");
  node->load_order(msg);
  const auto event = manager->expect_as<node_msg::OrderEvent>(MT::order_event);
  EXPECT_EQ(event.order().algo_params().begin_time(), 1709602200000000);
  EXPECT_EQ(event.order().algo_params().end_time(), 1709605800000000);
  // The 60 set above does not come back, because the event is rebuilt from the stored text, from
  // which just the two times are read.
  EXPECT_EQ(event.order().algo_params().duration_seconds(), 0);
  // NaN inside quotes is ordinary text, and an infinite time counts as no time rather than as an
  // error. Text that is cut off throws.
  EXPECT_EQ(detail::read_algo_times("{\"x\": \"NaN\", \"begin_time\": -Infinity}").begin_time,
            std::nullopt);
  EXPECT_THROW((void)detail::read_algo_times("{\"begin_time\": "), ValueError);
}

// Rejecting a stored order writes the reason and sends a reject plus an order event. Status and
// reject_qty both stay 0, unlike a refusal at intake, which reports the full quantity.
TEST_F(OrdersTest, RejectOrder) {
  node->load_order(place_order_msg("cl"));
  // Takes the intake's event, so that the next event read is the one the rejection causes.
  manager->expect(MT::order_event);
  const std::string id = "20240305093000-1-7";
  node->reject_order(id, "资金不足");
  const auto reject = manager->expect_as<node_msg::OrderReject>(MT::place_order_reject);
  EXPECT_EQ(reject.msg_type(), 2005);
  EXPECT_EQ(reject.order_id(), id);
  EXPECT_EQ(reject.cl_order_id(), "cl");
  EXPECT_EQ(reject.text(), "资金不足");
  EXPECT_EQ(reject.reject_qty(), 0);
  EXPECT_EQ(reject.is_pass(), 1);
  EXPECT_EQ(reject.contract_unit(), 100.0);
  EXPECT_EQ(reject.appl_id(), "010");
  EXPECT_EQ(manager->expect_as<node_msg::OrderEvent>(MT::order_event).order().text(), "资金不足");
  EXPECT_EQ(row_get(node->db.select("intra_order").front(), "order_status"), Value(0));
  node->reject_order(id, "资金不足");  // the same reason still counts as a change
  manager->expect(MT::place_order_reject);
  manager->expect(MT::order_event);
  manager->clear();
  // Unknown ids and empty lists are ignored without a throw and without a message.
  node->reject_order("unknown", "x");
  node->send_order_reject("unknown");
  node->send_order_confirm(std::vector<std::string>{});
  node->send_order_event(std::vector<std::string>{});
  // Nothing went out: the next message the manager sees is this heartbeat.
  node->ping();
  manager->expect(MT::ping);
  EXPECT_EQ(manager->received_codes(), std::vector<std::int32_t>{MT::ping});
}

// Cancel replies are built from the row passed in, which need not be in the store. Null is allowed
// for counter_order_id and cancel_msg and becomes an empty string, whereas a null market throws
// TypeError and an absent column KeyError.
TEST_F(OrdersTest, CancelReplies) {
  Row order{{"order_id", "o1"},        {"cl_order_id", "c1"},  {"counter_order_id", nullptr},
            {"security_id", "600000"}, {"market", "SH"},       {"instrument_id", "600000.SH"},
            {"strategy_id", 7},        {"strategy_name", "s"}, {"account_id", "acc"},
            {"investor_id", "inv"},    {"cancel_qty", 100},    {"cancel_msg", nullptr}};
  // cx identifies the cancel request; the order to be cancelled appears in the original_ fields.
  node->send_cancel_order_confirm("cx", order);
  const auto confirm = manager->expect_as<node_msg::CancelConfirm>(MT::cancel_order_confirm);
  EXPECT_EQ(confirm.msg_type(), 2008);
  EXPECT_EQ(confirm.cl_order_id(), "cx");
  EXPECT_EQ(confirm.original_order_id(), "o1");
  EXPECT_EQ(confirm.original_cl_order_id(), "c1");
  EXPECT_EQ(confirm.original_counter_order_id(), "");
  EXPECT_EQ(confirm.instrument_id(), "600000.SH");
  EXPECT_EQ(confirm.appl_id(), "010");
  EXPECT_EQ(confirm.strategy_id(), 7);
  EXPECT_EQ(confirm.cancel_qty(), 100);
  EXPECT_EQ(confirm.text(), "");

  Row lacking = order;
  // Drops cancel_msg, the last column: absence is an error even where null is accepted.
  lacking.pop_back();
  EXPECT_THROW(node->send_cancel_order_confirm("cy", lacking), KeyError);
  Row null_market = order;
  row_set(null_market, "market", nullptr);
  EXPECT_THROW(node->send_cancel_order_confirm("cy", null_market), TypeError);

  node->send_cancel_order_reject("cz", "已成交");
  const auto reject = manager->expect_as<node_msg::CancelReject>(MT::cancel_order_reject);
  node_msg::CancelReject expected;
  expected.set_msg_type(2009);
  expected.set_node_name("node1");
  expected.set_node_type(3);
  expected.set_cl_order_id("cz");
  expected.set_appl_id("010");
  expected.set_text("已成交");
  // Comparing the serialized bytes also catches a field that the reply sets beyond these six.
  EXPECT_EQ(reject.SerializeAsString(), expected.SerializeAsString());
  EXPECT_EQ(manager->count(MT::cancel_order_confirm), 1U);
}

// An order query is answered in pages of up to 1000 orders, closed by an empty page marked
// is_last, so a client can stop there without counting rows. The sizes cover no orders, an exact
// multiple and a remainder.
TEST_F(OrdersTest, OrderPages) {
  for (const std::size_t n : {0U, 1000U, 2500U}) {
    node->db.delete_("intra_order");
    std::vector<Row> rows;
    for (std::size_t i = 0; i < n; ++i) {
      // Each call takes the next sequence number, so 2500 rows built at one clock time still get
      // different ids.
      Row r = node->pb_order_to_record(place_order_msg("c" + std::to_string(i)));
      rows.push_back(std::move(r));
    }
    node->db.insert_many("intra_order", rows);
    manager->clear();
    node_msg::QryOrdersReq req;
    req.set_request_id("q" + std::to_string(n));
    // The stored orders belong to acc, yet all of them come back: the account in the request does
    // not narrow the answer.
    req.set_account_id("ignored");
    node->on_qry_orders_req(req);
    // Order pages rounded up, plus the closing one: 0 gives 999 / 1000 + 1 = 1, 1000 gives 1999 /
    // 1000 + 1 = 2, and 2500 gives 3499 / 1000 + 1 = 4.
    const std::size_t pages = (n + 999) / 1000 + 1;
    std::size_t orders = 0;
    for (std::size_t p = 0; p < pages; ++p) {
      const auto page = manager->expect_as<node_msg::QryOrdersRsp>(MT::qry_order_rsp);
      EXPECT_EQ(page.request_id(), "q" + std::to_string(n));
      EXPECT_EQ(page.total_row(), static_cast<std::int32_t>(n));
      EXPECT_EQ(page.page_size(), 1000);
      EXPECT_EQ(page.start_row(), 0);
      EXPECT_EQ(page.is_last(), p + 1 == pages);
      if (p + 1 == pages) {
        EXPECT_EQ(page.order_size(), 0);
      }
      orders += static_cast<std::size_t>(page.order_size());
    }
    EXPECT_EQ(orders, n);
  }
}

// Funds and positions each come back in a single message. An empty store is answered too, with no
// rows and is_last set, so the requester is not left waiting. For funds, page_size is the number
// of rows and not a fixed limit.
TEST_F(OrdersTest, FundAndPositionAnswers) {
  node_msg::QryBrokerFundReq fund_req;
  fund_req.set_request_id("f");
  node->on_qry_fund_req(fund_req);
  const auto empty_funds = manager->expect_as<node_msg::QryBrokerFundRsp>(MT::qry_broker_fund_rsp);
  EXPECT_EQ(empty_funds.request_id(), "f");
  EXPECT_EQ(empty_funds.total_row(), 0);
  EXPECT_EQ(empty_funds.page_size(), 0);
  EXPECT_TRUE(empty_funds.is_last());
  node_msg::QryBrokerPosiReq posi_req;
  node->on_qry_account_position_req(posi_req);
  const auto empty_posi =
      manager->expect_as<node_msg::QryBrokerPosiRsp>(MT::qry_broker_position_rsp);
  EXPECT_EQ(empty_posi.total_row(), 0);
  EXPECT_TRUE(empty_posi.is_last());
  EXPECT_EQ(empty_posi.request_id(), "");

  // Each amount has its own value, so a reply that mixes up two fields fails. The date in 2020
  // shows that the fund answer is not limited to the current trade date.
  AccountAsset asset{.account_id = "acc",
                     .trade_date = Date::from_ymd(2020, 1, 1),
                     .balance = 1.5,
                     .frozen = 2.5,
                     .available = 3.5,
                     .sod = 4.5,
                     .intraday = 5.5,
                     .trans_in = 6.5,
                     .trans_out = 7.5,
                     .market_value = 8.5,
                     .long_market_value = 9.5,
                     .short_market_value = 10.5};
  node->db.insert("account_asset", asset.to_row());
  AccountPosition position{"acc", "600000.SH", "600000", "SH", testing::kTradeDate};
  position.balance = 1;
  position.frozen = 2;
  position.sod = 3;
  position.available = 4;
  position.trans_in = 5;
  position.trans_out = 6;
  position.buy_in = 7;
  position.sell_out = 8;
  position.posi_side = 2;
  node->db.insert("account_position", position.to_row());
  node->on_qry_fund_req(fund_req);
  const auto funds = manager->expect_as<node_msg::QryBrokerFundRsp>(MT::qry_broker_fund_rsp);
  ASSERT_EQ(funds.fund_size(), 1);
  EXPECT_EQ(funds.total_row(), 1);
  EXPECT_EQ(funds.page_size(), 1);
  const auto& f = funds.fund(0);
  EXPECT_EQ(f.account_id(), "acc");
  EXPECT_EQ(f.currency_id(), "CNY");
  EXPECT_EQ(f.balance(), 1.5);
  EXPECT_EQ(f.frozen(), 2.5);
  EXPECT_EQ(f.available(), 3.5);
  EXPECT_EQ(f.sod(), 4.5);
  EXPECT_EQ(f.intraday(), 5.5);
  EXPECT_EQ(f.trans_in(), 6.5);
  EXPECT_EQ(f.trans_out(), 7.5);
  EXPECT_EQ(f.market_value(), 8.5);
  EXPECT_EQ(f.long_market_value(), 9.5);
  EXPECT_EQ(f.short_market_value(), 10.5);
  node->on_qry_account_position_req(posi_req);
  const auto posis = manager->expect_as<node_msg::QryBrokerPosiRsp>(MT::qry_broker_position_rsp);
  ASSERT_EQ(posis.position_size(), 1);
  const auto& p = posis.position(0);
  EXPECT_EQ(p.account_id(), "acc");
  EXPECT_EQ(p.market(), "SH");
  EXPECT_EQ(p.security_id(), "600000");
  EXPECT_EQ(p.symbol(), "");
  EXPECT_EQ(p.posi_side(), 2);
  EXPECT_EQ(p.instrument_id(), "600000.SH");
  EXPECT_EQ(p.balance(), 1);
  EXPECT_EQ(p.frozen(), 2);
  EXPECT_EQ(p.sod(), 3);
  EXPECT_EQ(p.available(), 4);
  EXPECT_EQ(p.trans_in(), 5);
  EXPECT_EQ(p.trans_out(), 6);
  EXPECT_EQ(p.buy_in(), 7);
  EXPECT_EQ(p.sell_out(), 8);
}

// handle_node_msg handles an order at once, whereas one that arrives through the loop is held
// until the node's next cycle.
TEST_F(OrdersTest, ThroughTheDispatch) {
  LogCapture capture;
  node->handle_node_msg(place_order_msg("via"));
  EXPECT_TRUE(capture.contains_text("INFO", "PlaceOrder cost "));
  EXPECT_TRUE(capture.contains(
      "INFO", "Received PlaceOrder: " + place_order_msg("via").ShortDebugString()));
  manager->expect(MT::place_order_confirm);
  node->handle_node_msg(place_order_msg("nobody", 55));
  manager->expect(MT::place_order_reject);
  // From the loop, orders wait for the next cycle.
  send(place_order_msg("held"));
  clock.advance(7.0);  // past the first cycle's heartbeat by more than 3 s
  // The count includes the confirmation of via taken above, so 2 means that held has been
  // confirmed as well.
  turn_until([&] { return manager->count(MT::place_order_confirm) == 2; });
}

}  // namespace
}  // namespace velmora::qorin::node_sdk
