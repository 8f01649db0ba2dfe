/*
 * Builds the order, trade, position, asset and sequence records from few fields and checks their
 * defaults, key lists and row forms, then turns a trade into a TradeConfirm and reads the message
 * back. Expected names, positions and texts are written out in full, so a field that is added,
 * renamed or moved breaks a comparison here. Fields that default to the current day or clock are
 * either bracketed between two clock reads or overwritten with fixed values before a text
 * comparison. The settings text and the side conversion are checked first and stand apart from the
 * records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/protos/node_msg.hpp"
#include "velmora/qorin/node_sdk/account_records.hpp"
#include "velmora/qorin/node_sdk/node_setting.hpp"
#include "velmora/qorin/node_sdk/order_records.hpp"
#include "velmora/qorin/node_sdk/record_tables.hpp"
#include "velmora/qorin/node_sdk/row_fields.hpp"

namespace velmora::qorin::node_sdk {
namespace {

// Keeps the row's order and any repeated name, so comparing the result with a list checks column
// order as well as content.
std::vector<std::string> names_of(const Row& row) {
  std::vector<std::string> out;
  for (const auto& [name, value] : row) out.push_back(name);
  return out;
}

TEST(NodeSettingTest, DefaultStoreAndRepr) {
  // Six values are given by position and db_url is left out, which is how its default gets tested.
  NodeSetting setting{"n", 3, "b", "tcp://127.0.0.1:5555", "/scan", "/report"};
  EXPECT_EQ(setting.db_url, "sqlite:///strategy_manager.db");
  EXPECT_EQ(setting.repr(),
            "NodeSetting(node_name='n', node_type=3, broker='b', "
            "node_dealer_url='tcp://127.0.0.1:5555', scan_path='/scan', report_path='/report', "
            "db_url='sqlite:///strategy_manager.db')");
  // A URL with credentials must lose only its password in repr(): user, host, port and database
  // stay readable. The first check alone would also pass if db_url were dropped from the text, so
  // the second pins the masked form.
  setting.db_url = "postgresql://u:secret@h:5432/d";
  EXPECT_EQ(setting.repr().find("secret"), std::string::npos);
  EXPECT_NE(setting.repr().find("db_url='postgresql://u:***@h:5432/d'"), std::string::npos);
  EXPECT_EQ(PAGE_SIZE, 1000);
}

TEST(BusinessTypeTest, SidesAndFailures) {
  EXPECT_EQ(BusinessType(-1), "sell");
  EXPECT_EQ(BusinessType(1), "buy");
  // Side 0 is accepted and gives an empty text, which is why the failing loop below leaves it out.
  EXPECT_TRUE(BusinessType(0).empty());
  // Puts the std::string on the left, so the result has to compare in that direction too.
  EXPECT_EQ(std::string("buy"), BusinessType(1));
  // These are the nearest integers outside the accepted range of -1 to 1, one at each end.
  for (const std::int64_t side : {2, -2}) {
    try {
      (void)BusinessType(side);
      // Reached only when nothing was thrown. FAIL() returns from the test, so a failure at 2
      // means -2 is not tried.
      FAIL() << side;
    } catch (const ValueError& e) {
      // The message carries the side with its sign, so -2 has to appear as IntraSide(-2).
      EXPECT_EQ(std::string(e.what()),
                "未定义如何从 IntraSide(" + std::to_string(side) + ") 转换为 BusinessType");
    }
  }
}

TEST(RecordsTest, TradeDefaultsFromRequiredFields) {
  // Reading the clock before and after construction brackets the default times, so no tolerance is
  // needed. The bounds below are inclusive because the reads can fall on the same tick.
  const DateTime before = DateTime::now();
  const IntraTradingRecord trade{"acc", "node", 3};
  const DateTime after = DateTime::now();
  EXPECT_EQ(trade.trade_date, Date::today());
  // Walks the addresses of the three members, so each default is checked on its own instead of
  // being assumed equal to the others.
  for (const DateTime* t : {&trade.trade_time, &trade.order_time, &trade.create_time}) {
    EXPECT_LE(before, *t);
    EXPECT_LE(*t, after);
    EXPECT_FALSE(t->is_aware());
  }
  // Unlike trade_date, this default is a fixed day and does not move with the clock.
  EXPECT_EQ(trade.expiration_date, Date::from_ymd(1970, 1, 1));
  EXPECT_EQ(trade.contract_unit, 1.0);
  EXPECT_EQ(trade.match_place, 1);
  EXPECT_EQ(trade.strategy_id, 0);
  EXPECT_EQ(trade.attachment, "");
  // The trade's cl_order_id is optional and starts absent, while the order's field of the same
  // name starts as an empty text.
  EXPECT_FALSE(trade.cl_order_id.has_value());
}

TEST(RecordsTest, OrderPositionAssetSequenceDefaults) {
  const IntraOrder order{
      "o1", DateTime::from_parts(2024, 1, 2, 9, 30), Date::from_ymd(2024, 1, 2), "acc", "strat",
      "inv"};
  // Wrapping the expected value in std::optional separates a held zero from an absent value. These
  // four optionals start at zero and print as 0 or 0.0, whereas counter_order_id starts absent and
  // prints as None.
  EXPECT_EQ(order.margin_rate, std::optional<double>(0.0));
  EXPECT_EQ(order.margin_calculate_method, std::optional<std::int64_t>(0));
  EXPECT_EQ(order.fee_rate, std::optional<double>(0.0));
  EXPECT_EQ(order.pre_status, std::optional<std::int64_t>(0));
  EXPECT_FALSE(order.counter_order_id.has_value());
  EXPECT_FALSE(order.attachment.has_value());
  EXPECT_EQ(order.cl_order_id, "");
  EXPECT_EQ(order.contract_unit, 1.0);

  // An asset has no required fields, so even its account_id may be left empty.
  const AccountAsset asset;
  EXPECT_EQ(asset.account_id, "");
  EXPECT_EQ(asset.currency_id, "CNY");
  EXPECT_EQ(asset.trade_date, Date::today());
  EXPECT_EQ(asset.balance, 0.0);
  EXPECT_EQ(asset.short_market_value, 0.0);

  const AccountPosition position{"acc", "600000.SH", "600000", "SH", Date::from_ymd(2024, 1, 2)};
  EXPECT_EQ(position.posi_side, 1);
  EXPECT_EQ(position.balance, 0);
  EXPECT_FALSE(position.symbol.has_value());

  const MsgSequence seq{"k", Date::from_ymd(2024, 1, 2)};
  EXPECT_EQ(seq.seq, 0);
}

TEST(RecordsTest, KeysAreFreshLists) {
  auto keys = IntraOrder::keys();
  EXPECT_EQ(keys, (std::vector<std::string>{"account_id", "order_id", "trade_date"}));
  // Changes the caller's list only; the next keys() call must still give three names.
  keys.push_back("x");
  EXPECT_EQ(IntraOrder::keys().size(), 3U);
  // Key lists have their own order: IntraOrder's starts with account_id although its row form
  // starts with order_id.
  EXPECT_EQ(IntraTradingRecord::keys(),
            (std::vector<std::string>{"account_id", "order_id", "trade_id", "trade_date"}));
  EXPECT_EQ(AccountPosition::keys(),
            (std::vector<std::string>{"account_id", "instrument_id", "posi_side"}));
  EXPECT_EQ(AccountAsset::keys(), (std::vector<std::string>{"account_id", "currency_id"}));
  EXPECT_EQ(MsgSequence::keys(), (std::vector<std::string>{"key", "trade_date"}));
}

TEST(RecordsTest, RowFormsHoldEveryFieldInOrder) {
  const Date day = Date::from_ymd(2024, 1, 2);
  const IntraOrder order{"o1", DateTime::from_parts(2024, 1, 2, 9, 30), day, "acc", "s", "i"};
  const Row order_row = order.to_row();
  // ASSERT stops the test on a wrong size, because the reads by position below would otherwise run
  // past the end of a shorter row.
  ASSERT_EQ(order_row.size(), 56U);
  EXPECT_EQ(order_row.front().first, "order_id");
  // Counting from zero, margin_rate is at 36, right after a run of six optionals at 30 to 35 that
  // start absent. Losing one of those would shift it to 35.
  EXPECT_EQ(order_row[36].first, "margin_rate");
  EXPECT_EQ(order_row[36].second, Value(0.0));
  // An absent optional still has its entry, with a null value, so the size of the row does not
  // depend on which fields are filled.
  EXPECT_TRUE(row_get(order_row, "counter_order_id").is_null());
  EXPECT_EQ(order_row.back().first, "symbol");

  const IntraTradingRecord trade{"acc", "node", 3};
  const Row trade_row = trade.to_row();
  ASSERT_EQ(trade_row.size(), 48U);
  const auto trade_names = names_of(trade_row);
  for (const char* name : {"node_name", "node_type", "basket_id"}) {
    EXPECT_NE(std::find(trade_names.begin(), trade_names.end(), name), trade_names.end());
  }
  // Position 2 is node_type, which took the third constructor argument, 3.
  EXPECT_EQ(trade_row[2].second, Value(std::int64_t{3}));

  const AccountPosition position{"acc", "600000.SH", "600000", "SH", day};
  const Row position_row = position.to_row();
  ASSERT_EQ(position_row.size(), 16U);
  EXPECT_EQ(position_row[4].first, "trade_date");
  EXPECT_EQ(position_row[14].first, "update_time");
  EXPECT_EQ(AccountAsset().to_row().size(), 14U);
  EXPECT_EQ(names_of(MsgSequence{"k", day}.to_row()),
            (std::vector<std::string>{"key", "trade_date", "seq"}));
}

// Every record's row form in field order (the stored layouts order the columns
// otherwise), as the INFO lines show rows.
TEST(RecordsTest, RowFormGoldens) {
  const Date day = Date::from_ymd(2024, 1, 2);
  // The quarter second makes the expected text show all six fraction digits, as in
  // 09:30:01.250000.
  const DateTime t = DateTime::from_parts(2024, 1, 2, 9, 30, 1, 250000);
  IntraOrder order{"o1", t, day, "acc", "s", "i"};
  order.create_time = t;
  // The expected text fixes the formatting rules too: texts are quoted, dates and times are bare,
  // absent values read None, and a floating zero prints as 0.0 while an integer zero prints as 0.
  EXPECT_EQ(detail::format_row(order.to_row()),
            "{'order_id': 'o1', 'order_time': 2024-01-02 09:30:01.250000, "
            "'trade_date': 2024-01-02, 'account_id': 'acc', 'strategy_name': 's', "
            "'investor_id': 'i', 'instrument_id': '', 'market': '', 'security_id': '', "
            "'side': 0, 'position_effect': 0, 'order_qty': 0, 'order_price': 0.0, "
            "'algo_params': '', 'user_id': '', 'strategy_id': 0, 'cl_order_id': '', "
            "'contract_unit': 1.0, 'time_in_force': 0, 'purpose': 0, 'owner_type': 0, "
            "'is_pass': 0, 'order_status': 0, 'trade_qty': 0, 'trade_amt': 0.0, 'reject_qty': 0, "
            "'cancel_qty': 0, 'order_amt': 0.0, 'order_type': 0, 'algo_type': 0, "
            "'counter_order_id': None, 'counter_cl_order_id': None, 'counter_id': None, "
            "'trigger_time': None, 'quote_currency_id': None, 'settl_currency_id': None, "
            "'margin_rate': 0.0, 'margin_calculate_method': 0, 'fee_rate': 0.0, 'pre_status': 0, "
            "'last_trade_price': None, 'last_trade_qty': None, 'cancel_time': None, "
            "'order_msg': None, 'cancel_msg': None, 'risk_info': '', 'comments': None, "
            "'version': None, 'create_time': 2024-01-02 09:30:01.250000, 'update_time': None, "
            "'order_source': '', 'attachment': None, 'parent_order_id': None, "
            "'security_type': None, 'basket_id': None, 'symbol': None}");

  IntraTradingRecord trade{"acc", "node", 3};
  // These four fields default to today or the current clock, so they must be overwritten or the
  // expected text would change with each run.
  trade.trade_date = day;
  trade.trade_time = t;
  trade.order_time = t;
  trade.create_time = t;
  trade.order_id = "o-1";
  // Setting the side or the price derives nothing else: the row still shows an empty business_type
  // and a trade_amt of 0.0.
  trade.side = -1;
  trade.price = 10.5;
  trade.symbol = "sym";
  trade.update_time = t;
  EXPECT_EQ(detail::format_row(trade.to_row()),
            "{'account_id': 'acc', 'node_name': 'node', 'node_type': 3, 'order_id': 'o-1', "
            "'trade_date': 2024-01-02, 'trade_id': '', 'instrument_id': '', 'market': '', "
            "'security_id': '', 'side': -1, 'position_effect': 0, "
            "'trade_time': 2024-01-02 09:30:01.250000, 'order_time': 2024-01-02 09:30:01.250000, "
            "'user_id': '', 'broker': '', 'strategy_name': '', 'business_type': '', "
            "'investor_id': '', 'trade_qty': 0, 'price': 10.5, 'trade_amt': 0.0, "
            "'commission': 0.0, 'fee': 0.0, 'order_source': '', 'expiration_date': 1970-01-01, "
            "'create_time': 2024-01-02 09:30:01.250000, 'strategy_id': 0, 'order_type': 0, "
            "'contract_unit': 1.0, 'owner_type': 0, 'match_place': 1, 'algo_type': 0, "
            "'attachment': '', 'symbol': 'sym', 'local_currency': None, 'settle_datetime': None, "
            "'ext_data': None, 'comments': None, 'create_by': None, 'update_by': None, "
            "'update_time': 2024-01-02 09:30:01.250000, 'isin': None, 'sedol': None, "
            "'parent_order_id': None, 'counter_order_id': None, 'counter_cl_order_id': None, "
            "'cl_order_id': None, 'basket_id': None}");

  AccountPosition position{"acc", "600000.SH", "600000", "SH", day};
  position.update_time = t;
  EXPECT_EQ(detail::format_row(position.to_row()),
            "{'account_id': 'acc', 'instrument_id': '600000.SH', 'security_id': '600000', "
            "'market': 'SH', 'trade_date': 2024-01-02, 'balance': 0, 'frozen': 0, 'sod': 0, "
            "'available': 0, 'trans_in': 0, 'trans_out': 0, 'buy_in': 0, 'sell_out': 0, "
            "'posi_side': 1, 'update_time': 2024-01-02 09:30:01.250000, 'symbol': None}");
  // Designated initializers must follow the order in which the members are declared. Those left
  // out keep their defaults, so currency_id still prints CNY.
  AccountAsset asset{.account_id = "acc", .trade_date = day, .balance = 1.5, .update_time = t};
  EXPECT_EQ(detail::format_row(asset.to_row()),
            "{'account_id': 'acc', 'currency_id': 'CNY', 'trade_date': 2024-01-02, "
            "'balance': 1.5, 'frozen': 0.0, 'available': 0.0, 'sod': 0.0, 'intraday': 0.0, "
            "'trans_in': 0.0, 'trans_out': 0.0, 'market_value': 0.0, 'long_market_value': 0.0, "
            "'short_market_value': 0.0, 'update_time': 2024-01-02 09:30:01.250000}");
  EXPECT_EQ(detail::format_row(MsgSequence{"k", day, 4}.to_row()),
            "{'key': 'k', 'trade_date': 2024-01-02, 'seq': 4}");
}

// The cycle's rows of counter orders and the message-sequence row take the
// record's fields under their names, in the order of their lists.
TEST(RecordsTest, RowsOfSomeFieldsFollowTheirLists) {
  const Date day = Date::from_ymd(2024, 1, 2);
  const DateTime t = DateTime::from_parts(2024, 1, 2, 9, 30, 1, 250000);
  // The quantities differ from each other so that two swapped columns would show. They also add
  // up: 200 traded, 40 rejected and 60 cancelled make the 300 ordered, and 200 at 10.5 gives the
  // amount of 2100.0. The last price of 10.25 differs from the order price for the same reason.
  const IntraOrder o{.order_id = "o1",
                     .order_time = t,
                     .trade_date = day,
                     .account_id = "acc",
                     .strategy_name = "s",
                     .investor_id = "i",
                     .instrument_id = "600000.SH",
                     .side = -1,
                     .position_effect = 2,
                     .order_qty = 300,
                     .order_price = 10.5,
                     .order_status = 3,
                     .trade_qty = 200,
                     .trade_amt = 2100.0,
                     .reject_qty = 40,
                     .cancel_qty = 60,
                     .counter_order_id = "co",
                     .counter_cl_order_id = "ccl",
                     .last_trade_price = 10.25,
                     .order_msg = "msg",
                     .update_time = DateTime::from_parts(2024, 1, 2, 9, 31),
                     .parent_order_id = "p1"};
  // The second template argument picks the fields and their order. Here account_id comes before
  // order_id, the reverse of the full row form, and fields outside the list, such as order_qty, do
  // not appear.
  EXPECT_EQ(detail::format_row(
                detail::fields_row<detail::kIntraOrderTable, detail::kParentOrderStatus>(o)),
            "{'account_id': 'acc', 'order_id': 'o1', 'parent_order_id': 'p1', "
            "'counter_order_id': 'co', 'counter_cl_order_id': 'ccl', 'trade_date': 2024-01-02, "
            "'last_trade_price': 10.25, 'trade_qty': 200, 'trade_amt': 2100.0, "
            "'cancel_qty': 60, 'reject_qty': 40, 'order_status': 3, 'order_msg': 'msg', "
            "'update_time': 2024-01-02 09:31:00}");
  // The same record through another list: account_id and counter_cl_order_id drop out, while
  // instrument_id, order_qty, side, position_effect and order_time come in.
  EXPECT_EQ(
      detail::format_row(detail::fields_row<detail::kIntraOrderTable, detail::kSubOrderState>(o)),
      "{'order_id': 'o1', 'parent_order_id': 'p1', 'instrument_id': '600000.SH', "
      "'counter_order_id': 'co', 'trade_date': 2024-01-02, 'last_trade_price': 10.25, "
      "'order_qty': 300, 'trade_qty': 200, 'side': -1, 'position_effect': 2, "
      "'trade_amt': 2100.0, 'cancel_qty': 60, 'reject_qty': 40, 'order_status': 3, "
      "'order_msg': 'msg', 'order_time': 2024-01-02 09:30:01.250000, "
      "'update_time': 2024-01-02 09:31:00}");
  // The stored layout, not the row form.
  EXPECT_EQ(
      detail::format_row(detail::stored_row<detail::kMsgSequenceTable>(MsgSequence{"k", day, 4})),
      "{'key': 'k', 'seq': 4, 'trade_date': 2024-01-02}");
}

TEST(TradeConfirmTest, Golden) {
  // The numbers given to the integer fields all differ, so a value copied into the wrong message
  // field is caught.
  IntraTradingRecord t{"acc", "node", 7};
  t.order_id = "o-1";
  t.trade_id = "t-1";
  t.instrument_id = "600000.SH";
  t.market = "SH";
  t.security_id = "600000";
  t.side = -1;
  t.position_effect = 2;
  t.trade_time = DateTime::from_parts(2024, 1, 2, 9, 30, 1, 250000);
  t.user_id = "u";
  t.strategy_name = "sn";
  t.business_type = "sell";
  t.investor_id = "inv";
  t.trade_qty = 300;
  t.price = 10.5;
  // The amount is 300 times 10.5. The contract unit of 100 set below takes no part in it, and the
  // message must carry both values unchanged.
  t.trade_amt = 3150.0;
  t.strategy_id = 42;
  t.order_type = 4;
  t.contract_unit = 100.0;
  t.owner_type = 5;
  t.algo_type = 6;
  t.attachment = "att";
  t.symbol = "sym";
  t.counter_order_id = "co";
  t.counter_cl_order_id = "ccl";
  t.cl_order_id = "cl";
  t.basket_id = "bk";
  const node_msg::TradeConfirm m = t.to_trade_confirm();
  // The message type comes from none of the fields set above.
  EXPECT_EQ(m.msg_type(), 2007);
  EXPECT_EQ(m.node_name(), "node");
  EXPECT_EQ(m.node_type(), 7);
  EXPECT_EQ(m.trade_id(), "t-1");
  // The time travels as a whole number of microseconds since the epoch.
  EXPECT_EQ(m.trade_time(), t.trade_time.epoch_micros());
  EXPECT_EQ(m.strategy_id(), 42);
  EXPECT_EQ(m.user_id(), "u");
  EXPECT_EQ(m.position_effect(), 2);
  EXPECT_EQ(m.side(), -1);
  EXPECT_EQ(m.market(), "SH");
  EXPECT_EQ(m.security_id(), "600000");
  EXPECT_EQ(m.instrument_id(), "600000.SH");
  EXPECT_EQ(m.account_id(), "acc");
  EXPECT_EQ(m.order_type(), 4);
  EXPECT_EQ(m.cl_order_id(), "cl");
  EXPECT_EQ(m.trade_amt(), 3150.0);
  EXPECT_EQ(m.order_id(), "o-1");
  EXPECT_EQ(m.business_type(), "sell");
  EXPECT_EQ(m.contract_unit(), 100.0);
  EXPECT_EQ(m.strategy_name(), "sn");
  EXPECT_EQ(m.counter_order_id(), "co");
  EXPECT_EQ(m.counter_cl_order_id(), "ccl");
  EXPECT_EQ(m.investor_id(), "inv");
  EXPECT_EQ(m.symbol(), "sym");
  EXPECT_EQ(m.owner_type(), 5);
  // The trade's price and trade_qty go out under other names, last_px and last_qty.
  EXPECT_EQ(m.last_px(), 10.5);
  EXPECT_EQ(m.last_qty(), 300);
  EXPECT_EQ(m.basket_id(), "bk");
  EXPECT_EQ(m.algo_type(), 6);
  EXPECT_EQ(m.attachment(), "att");
  // The conversion leaves these message fields at zero or empty. match_place shows it best: the
  // record defaults to 1, yet the message reads 0.
  EXPECT_EQ(m.msg_sequence(), 0);
  EXPECT_EQ(m.order_qty(), 0);
  EXPECT_EQ(m.match_place(), 0);
  EXPECT_EQ(m.appl_id(), "");
}

TEST(TradeConfirmTest, AbsentTextsAndExactMicroseconds) {
  IntraTradingRecord t{"acc", "node", 3};
  // A single microsecond after the full second is the smallest step the time can hold. Going
  // through floating-point seconds could lose it, as doubles near 1.7 billion are about 0.24
  // microseconds apart and a truncation could then drop the 1.
  t.trade_time = DateTime::from_parts(2024, 6, 3, 14, 59, 59, 1);
  const auto m = t.to_trade_confirm();
  // These five optionals were never set. The message has to show them as empty texts, not as the
  // None of the row form.
  EXPECT_EQ(m.cl_order_id(), "");
  EXPECT_EQ(m.counter_order_id(), "");
  EXPECT_EQ(m.counter_cl_order_id(), "");
  EXPECT_EQ(m.symbol(), "");
  EXPECT_EQ(m.basket_id(), "");
  const std::int64_t second =
      DateTime::from_parts(2024, 6, 3, 14, 59, 59).epoch_micros();  // naive: the process zone
  EXPECT_EQ(m.trade_time(), second + 1);
}

TEST(TradeConfirmTest, Int32FieldsAreRangeChecked) {
  IntraTradingRecord t{"acc", "node", 3};
  // 2 to the power 31 is 2147483648, one more than a signed 32-bit field can hold. Plain narrowing
  // would typically send -2147483648, so the conversion has to throw instead.
  t.strategy_id = std::int64_t{1} << 31;
  try {
    (void)t.to_trade_confirm();
    FAIL();
  } catch (const ValueError& e) {
    // The error names both the field and the rejected value, which lets a caller tell which of the
    // narrowed fields was too large.
    EXPECT_EQ(std::string(e.what()), "strategy_id 2147483648 does not fit in 32 bits");
  }
}

}  // namespace
}  // namespace velmora::qorin::node_sdk
