// Each family's whole type-code table, row by row: the code, the `MsgType`
// name it is listed under and the class its bodies decode into ("" where the
// family leaves the code unregistered). The wire tables fix these rows; a
// change to any of them is a change of the protocol.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/protos/client_msg.hpp"
#include "velmora/protos/node_msg.hpp"

namespace {

namespace client_msg = velmora::client_msg;
namespace node_msg = velmora::node_msg;
namespace protos = velmora::protos;

// One line of a type-code table, used both for the expected rows written out by hand and for the
// rows read back from a family. It owns its strings, so a row stays valid independently of the
// name list and registry it was built from, and two tables can be compared by value.
struct Row {
  // Wide enough for the codes in both tables, which run from 2 to 9999. The code is the key that
  // joins a name in the family's list to a class in its registry.
  std::int32_t code;
  // Compared letter for letter, so a row has to carry the spelling the family uses, as in
  // strategy_crtl_req. The name belongs to one family: code 6002 is update_strategy_param_req for
  // the client and strategy_param_req for the node.
  std::string name;
  // The full protobuf name with its package, which is what tells the families apart: code 2 gives
  // pb_client.Ping in one and biz.msg.Ping in the other. Empty means that the code has a name but
  // no class, so a body with that code cannot be decoded.
  std::string cls;
  // The vector comparison in the tests relies on this operator. Being defaulted, it compares the
  // members in declaration order and takes in any member added later, so a new field would have to
  // be filled in both the expected rows and family_rows.
  bool operator==(const Row&) const = default;
};

// Used by the test framework to print rows when a comparison fails. It is found through the
// namespace of Row, so it has to stay in the same namespace as the type; elsewhere the framework
// would fall back to dumping raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  // An empty class is shown as a dash, so that a missing class is visible in the output: the node
  // row for 2101 prints as {2101, book_trade_req, -}. The dash exists in the printed form only and
  // must not be written into an expected row, where the empty string is what matches.
  return out << '{' << row.code << ", " << row.name << ", " << (row.cls.empty() ? "-" : row.cls)
             << '}';
}

// The table as the family builds it: its names in their order, each with the
// class its registry holds for the code.
std::vector<Row> family_rows(std::span<const protos::MsgTypeName> names,
                             const protos::TypeRegistry& registry) {
  // Built from the names and not from the registry, so the result has one row per listed name in
  // list order. A class registered under a code that has no name leaves no trace here, which is
  // why both tests also compare the size of the registry.
  std::vector<Row> rows;
  for (const auto& n : names) {
    // A null result means the registry holds no class for this code. That is a normal outcome for
    // the node family, so it is turned into a row and not treated as a failure. The pointer is
    // borrowed from the registry and is neither kept nor freed here.
    const google::protobuf::Message* prototype = registry.find(n.code);
    // The null test has to come before the descriptor is asked for. For code 5009 the client
    // registry yields pb_client.SignalSnapshot, while the node registry yields null and the row
    // gets an empty class. The name is turned into a string of its own for the row.
    rows.push_back({n.code, std::string(n.name),
                    prototype == nullptr ? "" : prototype->GetDescriptor()->full_name()});
  }
  // An empty name list gives an empty table, which then fails against the expected rows instead of
  // passing unnoticed.
  return rows;
}

// How many of the rows name a class.
std::size_t registered_rows(const std::vector<Row>& rows) {
  // Counts within the rows it is given and does not look at a registry, so its result can be held
  // against the registry's own size as a separate check.
  std::size_t n = 0;
  // Adds 1 for a row with a class and 0 for one without. The three node rows for 2026, 2101 and
  // 2102 would add up to 1, since just the first of them names a class.
  for (const auto& row : rows) n += row.cls.empty() ? 0 : 1;
  return n;
}

// Checks the client family in two steps: names, order and classes through the rows, then the
// registry's size. In this table each listed name has a class, so the number of registered rows
// equals the number of rows.
TEST(FamilyTable, ClientTableRowByRow) {
  // Written out by hand on purpose of comparison: deriving it from the family's own data would
  // make the test agree with any change. The rows stand in ascending order of code and have to
  // match the order of the name list. A class name cannot be worked out from the message name, as
  // 3005 shows with qry_order_req and QryOrdersReq, or 9998 with not_login and ManagerNotLogin.
  const std::vector<Row> expected = {
      {2, "ping", "pb_client.Ping"},
      {3, "pong", "pb_client.Pong"},
      {2001, "place_order", "pb_client.PlaceOrder"},
      {2002, "cancel_order", "pb_client.CancelOrder"},
      {2003, "cancel_all_order", "pb_client.CancelAllOrder"},
      {2004, "place_order_confirm", "pb_client.OrderConfirm"},
      {2005, "place_order_reject", "pb_client.OrderReject"},
      {2006, "place_order_pending_confirm", "pb_client.OrderPendingConfirm"},
      {2007, "trade_confirm", "pb_client.TradeConfirm"},
      {2008, "cancel_order_confirm", "pb_client.CancelConfirm"},
      {2009, "cancel_order_reject", "pb_client.CancelReject"},
      {2010, "cancel_order_pending_confirm", "pb_client.CancelPendingConfirm"},
      {2012, "order_event", "pb_client.OrderEvent"},
      {2021, "update_risk_param_req", "pb_client.UpdateRiskParamsReq"},
      {2022, "update_risk_param_rsp", "pb_client.UpdateRiskParamsRsp"},
      {2025, "update_risk_market_params_req", "pb_client.UpdateRiskMarketParamsReq"},
      {2026, "update_risk_market_params_rsp", "pb_client.UpdateRiskMarketParamsRsp"},
      {2101, "book_trade_req", "pb_client.BookTradeReq"},
      {2102, "book_trade_rsp", "pb_client.BookTradeRsp"},
      {2901, "place_basket_order", "pb_client.PlaceBasketOrder"},
      {2902, "place_basket_order_rsp", "pb_client.PlaceBasketOrderRsp"},
      {2903, "basket_order_event", "pb_client.BasketOrderEvent"},
      {2904, "qry_basket_order_req", "pb_client.QryBasketOrderReq"},
      {2905, "qry_basket_order_rsp", "pb_client.QryBasketOrderRsp"},
      {2906, "qry_basket_order_stat_req", "pb_client.QryBasketOrderStatReq"},
      {2907, "qry_basket_order_stat_rsp", "pb_client.QryBasketOrderStatRsp"},
      {2908, "qry_basket_info_req", "pb_client.QryBasketInfoReq"},
      {2909, "qry_basket_info_rsp", "pb_client.QryBasketInfoRsp"},
      {2910, "cancel_basket_order", "pb_client.CancelBasketOrder"},
      {2911, "cancel_basket_order_rsp", "pb_client.CancelBasketOrderRsp"},
      {2912, "append_basket_order", "pb_client.AppendBasketOrder"},
      {2913, "append_basket_order_rsp", "pb_client.AppendBasketOrderRsp"},
      {2914, "new_basket_template", "pb_client.NewBasketTemplateReq"},
      {2915, "new_basket_template_rsp", "pb_client.NewBasketTemplateRsp"},
      {2916, "update_basket_template", "pb_client.UpdateBasketTemplateReq"},
      {2917, "update_basket_template_rsp", "pb_client.UpdateBasketTemplateRsp"},
      {2920, "place_arbitrage_order", "pb_client.PlaceArbitrageOrder"},
      {2921, "place_arbitrage_order_rsp", "pb_client.PlaceArbitrageOrderRsp"},
      {2922, "qry_arbitrage_order_req", "pb_client.QryArbitrageOrderReq"},
      {2923, "qry_arbitrage_order_rsp", "pb_client.QryArbitrageOrderRsp"},
      {2924, "arbitrage_order_event", "pb_client.ArbitrageOrderEvent"},
      {2925, "cancel_arbitrage_order", "pb_client.CancelArbitrageOrder"},
      {2926, "cancel_arbitrage_order_rsp", "pb_client.CancelArbitrageOrderRsp"},
      {2927, "place_batch_order", "pb_client.PlaceBatchOrder"},
      {2928, "place_batch_order_rsp", "pb_client.PlaceBatchOrderRsp"},
      {3001, "qry_fund_req", "pb_client.QryFundReq"},
      {3002, "qry_fund_rsp", "pb_client.QryFundRsp"},
      {3003, "qry_posi_req", "pb_client.QryPosiReq"},
      {3004, "qry_posi_rsp", "pb_client.QryPosiRsp"},
      {3005, "qry_order_req", "pb_client.QryOrdersReq"},
      {3006, "qry_order_rsp", "pb_client.QryOrdersRsp"},
      {3007, "qry_trade_req", "pb_client.QryTradesReq"},
      {3008, "qry_trade_rsp", "pb_client.QryTradesRsp"},
      {3019, "qry_broker_position_req", "pb_client.QryBrokerPosiReq"},
      {3020, "qry_broker_position_rsp", "pb_client.QryBrokerPosiRsp"},
      {3021, "qry_broker_fund_req", "pb_client.QryBrokerFundReq"},
      {3022, "qry_broker_fund_rsp", "pb_client.QryBrokerFundRsp"},
      {3100, "qry_strategy_position_req", "pb_client.QryStrategyPositionReq"},
      {3101, "qry_strategy_position_rsp", "pb_client.QryStrategyPositionRsp"},
      {3300, "qry_sbl_list_req", "pb_client.QrySblListReq"},
      {3301, "qry_sbl_list_rsp", "pb_client.QrySblListRsp"},
      {3302, "lock_sbl_req", "pb_client.LockSblReq"},
      {3303, "lock_sbl_rsp", "pb_client.LockSblRsp"},
      {3304, "qry_lock_record_req", "pb_client.QryLockRecordReq"},
      {3305, "qry_lock_record_rsp", "pb_client.QryLockRecordRsp"},
      {3306, "qry_lock_position_req", "pb_client.QryLockPositionReq"},
      {3307, "qry_lock_position_rsp", "pb_client.QryLockPositionRsp"},
      {4006, "posi_event", "pb_client.PosiEvent"},
      {5001, "md_snapshot", "pb_client.MDSnapshot"},
      {5004, "ticker", "pb_client.Ticker"},
      {5006, "etf_quote_snapshot", "pb_client.ETFQuoteSnapshot"},
      {5009, "signal_snapshot", "pb_client.SignalSnapshot"},
      {5099, "bar_matrix", "pb_client.BarMatrix"},
      {6000, "strategy_crtl_req", "pb_client.StrategyControlReq"},
      {6001, "strategy_crtl_rsp", "pb_client.StrategyControlRsp"},
      {6002, "update_strategy_param_req", "pb_client.UpdateStrategyParamsReq"},
      {6003, "update_strategy_param_rsp", "pb_client.UpdateStrategyParamsRsp"},
      {6004, "qry_strategy_stat_req", "pb_client.QryStrategyStatReq"},
      {6005, "qry_strategy_stat_rsp", "pb_client.QryStrategyStatRsp"},
      {6006, "strategy_stat_event", "pb_client.StrategyStatEvent"},
      {6007, "strategy_log_event", "pb_client.StrategyLogEvent"},
      {6008, "strategy_posi_event", "pb_client.StrategyPosiEvent"},
      {6009, "book_event", "pb_client.BookStatEvent"},
      {6010, "qry_book_req", "pb_client.QryBookStatReq"},
      {6011, "qry_book_rsp", "pb_client.QryBookStatRsp"},
      {6012, "update_strategy_global_param_req", "pb_client.UpdateStrategyGlobalParamsReq"},
      {6013, "update_strategy_global_param_rsp", "pb_client.UpdateStrategyGlobalParamsRsp"},
      {6014, "update_strategy_global_param_event", "pb_client.UpdateStrategyGlobalParamsEvent"},
      {6021, "signal_control_req", "pb_client.SignalControlReq"},
      {6022, "signal_control_rsp", "pb_client.SignalControlRsp"},
      {6025, "update_signal_params_req", "pb_client.UpdateSignalParamsReq"},
      {6026, "update_signal_params_rsp", "pb_client.UpdateSignalParamsRsp"},
      {6040, "save_strategy_params_to_default_req", "pb_client.SaveStrategyParamsToDefaultReq"},
      {6041, "save_strategy_params_to_default_rsp", "pb_client.SaveStrategyParamsToDefaultRsp"},
      {6042, "apply_default_strategy_params_req", "pb_client.ApplyDefaultStrategyParamsReq"},
      {6043, "apply_default_strategy_params_rsp", "pb_client.ApplyDefaultStrategyParamsRsp"},
      {6101, "login_req", "pb_client.LoginReq"},
      {6102, "login_rsp", "pb_client.LoginRsp"},
      {6103, "subscribe_req", "pb_client.SubscribeReq"},
      {6104, "subscribe_rsp", "pb_client.SubscribeRsp"},
      {6105, "qry_quote_req", "pb_client.QryQuoteReq"},
      {6106, "qry_quote_rsp", "pb_client.QryQuoteRsp"},
      {6107, "qry_strategy_log_req", "pb_client.QryStrategyLogReq"},
      {6108, "qry_strategy_log_rsp", "pb_client.QryStrategyLogRsp"},
      {6850, "option_strategy_stat_event", "pb_client.OptionStrategyStatEvent"},
      {6863, "option_product_trading_status_event", "pb_client.OptionProductTradingStatusEvent"},
      {6903, "update_strategy_param_event", "pb_client.UpdateStrategyParamsEvent"},
      {6926, "signal_params_event", "pb_client.UpdateSignalParamsEvent"},
      {6927, "new_signal_params_req", "pb_client.NewSignalParamsReq"},
      {6928, "new_signal_params_rsp", "pb_client.NewSignalParamsRsp"},
      {6943, "update_default_strategy_params_event", "pb_client.UpdateDefaultStrategyParamsEvent"},
      {7001, "qry_instrument_req", "pb_client.QryInstrumentReq"},
      {7002, "qry_instrument_rsp", "pb_client.QryInstrumentRsp"},
      {7003, "qry_strategy_info_req", "pb_client.QryStrategyInfoReq"},
      {7004, "qry_strategy_info_rsp", "pb_client.QryStrategyInfoRsp"},
      {7005, "qry_signal_info_req", "pb_client.QrySignalInfoReq"},
      {7006, "qry_signal_info_rsp", "pb_client.QrySignalInfoRsp"},
      {7009, "qry_node_req", "pb_client.QryNodeReq"},
      {7010, "qry_node_rsp", "pb_client.QryNodeRsp"},
      {7011, "qry_risk_item_req", "pb_client.QryRiskItemReq"},
      {7012, "qry_risk_itme_rsp", "pb_client.QryRiskItemRsp"},
      {7013, "qry_risk_market_params_req", "pb_client.QryRiskMarketParamsReq"},
      {7014, "qry_risk_market_params_rsp", "pb_client.QryRiskMarketParamsRsp"},
      {7015, "qry_signal_kline_req", "pb_client.QrySignalKlineReq"},
      {7016, "qry_signal_kline_rsp", "pb_client.QrySignalKlineRsp"},
      {7100, "qry_quote_instance_req", "pb_client.QryQuoteInstanceReq"},
      {7101, "qry_quote_instance_rsp", "pb_client.QryQuoteInstanceRsp"},
      {9996, "manager_sync_req", "pb_client.ManagerSyncReq"},
      {9997, "manager_sync_rsp", "pb_client.ManagerSyncRsp"},
      {9998, "not_login", "pb_client.ManagerNotLogin"},
      {9999, "error_msg", "pb_client.ManagerErrorMsg"},
  };
  // Both arguments must come from the same family. Names of one with the registry of the other
  // would still produce a table, but with the wrong classes beside the names.
  const auto rows = family_rows(client_msg::msg_type_names(), client_msg::MSG_TYPE_MAP);
  // The comparison depends on order and length. Swapping two neighbouring names fails it although
  // the set of codes is unchanged, and so does listing a code twice, which makes the actual table
  // one row longer.
  EXPECT_EQ(rows, expected);
  // Catches what the rows cannot show. If a class were registered under a code without a name, the
  // comparison above would still hold, but the size would be one more than the count. The count is
  // taken from the expected rows, so it does not depend on what the family returned.
  EXPECT_EQ(client_msg::MSG_TYPE_MAP.size(), registered_rows(expected));
}

// The same two checks for the node family, where listed names and registered classes differ in
// number. Many codes have a name and no class, among them the basket and arbitrage orders from
// 2901 to 2928, so the count of registered rows is smaller than the count of rows.
TEST(FamilyTable, NodeTableRowByRow) {
  // This is not the client table with another package name. Code 4008 is listed here and not
  // there, while 4006, 5004 and 6008 are listed there and not here. Some names differ for one
  // code, as with 6012 to 6014 and 6903. The registered classes from 7001 to 7014 come from
  // biz.msg.management, and 9998 and 9999 return to biz.msg. A change to one table therefore
  // cannot simply be copied to the other.
  const std::vector<Row> expected = {
      {2, "ping", "biz.msg.Ping"},
      {3, "pong", "biz.msg.Pong"},
      {2001, "place_order", "biz.msg.PlaceOrder"},
      {2002, "cancel_order", "biz.msg.CancelOrder"},
      {2003, "cancel_all_order", "biz.msg.CancelAllOrder"},
      {2004, "place_order_confirm", "biz.msg.OrderConfirm"},
      {2005, "place_order_reject", "biz.msg.OrderReject"},
      {2006, "place_order_pending_confirm", "biz.msg.OrderPendingConfirm"},
      {2007, "trade_confirm", "biz.msg.TradeConfirm"},
      {2008, "cancel_order_confirm", "biz.msg.CancelConfirm"},
      {2009, "cancel_order_reject", "biz.msg.CancelReject"},
      {2010, "cancel_order_pending_confirm", "biz.msg.CancelPendingConfirm"},
      {2012, "order_event", "biz.msg.OrderEvent"},
      {2021, "update_risk_param_req", "biz.msg.UpdateRiskParamsReq"},
      {2022, "update_risk_param_rsp", "biz.msg.UpdateRiskParamsRsp"},
      {2025, "update_risk_market_params_req", "biz.msg.UpdateRiskMarketParamsReq"},
      {2026, "update_risk_market_params_rsp", "biz.msg.UpdateRiskMarketParamsRsp"},
      {2101, "book_trade_req", ""},
      {2102, "book_trade_rsp", ""},
      {2901, "place_basket_order", ""},
      {2902, "place_basket_order_rsp", ""},
      {2903, "basket_order_event", ""},
      {2904, "qry_basket_order_req", ""},
      {2905, "qry_basket_order_rsp", ""},
      {2906, "qry_basket_order_stat_req", ""},
      {2907, "qry_basket_order_stat_rsp", ""},
      {2908, "qry_basket_info_req", ""},
      {2909, "qry_basket_info_rsp", ""},
      {2910, "cancel_basket_order", ""},
      {2911, "cancel_basket_order_rsp", ""},
      {2912, "append_basket_order", ""},
      {2913, "append_basket_order_rsp", ""},
      {2914, "new_basket_template", ""},
      {2915, "new_basket_template_rsp", ""},
      {2916, "update_basket_template", ""},
      {2917, "update_basket_template_rsp", ""},
      {2920, "place_arbitrage_order", ""},
      {2921, "place_arbitrage_order_rsp", ""},
      {2922, "qry_arbitrage_order_req", ""},
      {2923, "qry_arbitrage_order_rsp", ""},
      {2924, "arbitrage_order_event", ""},
      {2925, "cancel_arbitrage_order", ""},
      {2926, "cancel_arbitrage_order_rsp", ""},
      {2927, "place_batch_order", ""},
      {2928, "place_batch_order_rsp", ""},
      {3001, "qry_fund_req", "biz.msg.QryFundReq"},
      {3002, "qry_fund_rsp", "biz.msg.QryFundRsp"},
      {3003, "qry_posi_req", "biz.msg.QryPosiReq"},
      {3004, "qry_posi_rsp", "biz.msg.QryPosiRsp"},
      {3005, "qry_order_req", "biz.msg.QryOrdersReq"},
      {3006, "qry_order_rsp", "biz.msg.QryOrdersRsp"},
      {3007, "qry_trade_req", "biz.msg.QryTradesReq"},
      {3008, "qry_trade_rsp", "biz.msg.QryTradesRsp"},
      {3019, "qry_broker_position_req", "biz.msg.QryBrokerPosiReq"},
      {3020, "qry_broker_position_rsp", "biz.msg.QryBrokerPosiRsp"},
      {3021, "qry_broker_fund_req", "biz.msg.QryBrokerFundReq"},
      {3022, "qry_broker_fund_rsp", "biz.msg.QryBrokerFundRsp"},
      {3100, "qry_strategy_position_req", ""},
      {3101, "qry_strategy_position_rsp", ""},
      {3300, "qry_sbl_list_req", "biz.msg.QrySblListReq"},
      {3301, "qry_sbl_list_rsp", "biz.msg.QrySblListRsp"},
      {3302, "lock_sbl_req", "biz.msg.LockSblReq"},
      {3303, "lock_sbl_rsp", "biz.msg.LockSblRsp"},
      {3304, "qry_lock_record_req", "biz.msg.QryLockRecordReq"},
      {3305, "qry_lock_record_rsp", "biz.msg.QryLockRecordRsp"},
      {3306, "qry_lock_position_req", "biz.msg.QryLockPositionReq"},
      {3307, "qry_lock_position_rsp", "biz.msg.QryLockPositionRsp"},
      {4008, "breakpoint", "biz.msg.Breakpoint"},
      {5001, "md_snapshot", "biz.msg.MDSnapshot"},
      {5006, "etf_quote_snapshot", "biz.msg.ETFQuoteSnapshot"},
      {5009, "signal_snapshot", ""},
      {5099, "bar_matrix", "biz.msg.BarMatrix"},
      {6000, "strategy_crtl_req", "biz.msg.StrategyControlReq"},
      {6001, "strategy_crtl_rsp", "biz.msg.StrategyControlRsp"},
      {6002, "strategy_param_req", "biz.msg.UpdateStrategyParamsReq"},
      {6003, "strategy_param_rsp", "biz.msg.UpdateStrategyParamsRsp"},
      {6004, "qry_strategy_stat_req", "biz.msg.QryStrategyStatReq"},
      {6005, "qry_strategy_stat_rsp", "biz.msg.QryStrategyStatRsp"},
      {6006, "strategy_stat_event", "biz.msg.StrategyStatEvent"},
      {6007, "strategy_log_event", "biz.msg.StrategyLogEvent"},
      {6009, "book_event", "biz.msg.BookStatEvent"},
      {6010, "qry_book_req", "biz.msg.QryBookStatReq"},
      {6011, "qry_book_rsp", "biz.msg.QryBookStatRsp"},
      {6012, "strategy_global_param_req", "biz.msg.UpdateStrategyGlobalParamsReq"},
      {6013, "strategy_global_param_rsp", "biz.msg.UpdateStrategyGlobalParamsRsp"},
      {6014, "strategy_global_param_event", ""},
      {6021, "signal_control_req", "biz.msg.SignalControlReq"},
      {6022, "signal_control_rsp", "biz.msg.SignalControlRsp"},
      {6025, "update_signal_params_req", "biz.msg.UpdateSignalParamsReq"},
      {6026, "update_signal_params_rsp", "biz.msg.UpdateSignalParamsRsp"},
      {6040, "save_strategy_params_to_default_req", ""},
      {6041, "save_strategy_params_to_default_rsp", ""},
      {6042, "apply_default_strategy_params_req", ""},
      {6043, "apply_default_strategy_params_rsp", ""},
      {6101, "login_req", "biz.msg.LoginReq"},
      {6102, "login_rsp", "biz.msg.LoginRsp"},
      {6103, "subscribe_req", ""},
      {6104, "subscribe_rsp", ""},
      {6107, "qry_strategy_log_req", ""},
      {6108, "qry_strategy_log_rsp", ""},
      {6903, "strategy_param_event", ""},
      {6926, "signal_params_event", ""},
      {6927, "new_signal_params_req", ""},
      {6928, "new_signal_params_rsp", ""},
      {6943, "update_default_strategy_params_event", ""},
      {7001, "qry_instrument_req", "biz.msg.management.QryInstrumentReq"},
      {7002, "qry_instrument_rsp", "biz.msg.management.QryInstrumentRsp"},
      {7003, "qry_strategy_info_req", "biz.msg.management.QryStrategyInfoReq"},
      {7004, "qry_strategy_info_rsp", "biz.msg.management.QryStrategyInfoRsp"},
      {7005, "qry_signal_info_req", "biz.msg.management.QrySignalInfoReq"},
      {7006, "qry_signal_info_rsp", "biz.msg.management.QrySignalInfoRsp"},
      {7009, "qry_node_req", ""},
      {7010, "qry_node_rsp", ""},
      {7011, "qry_risk_item_req", "biz.msg.management.QryRiskItemReq"},
      {7012, "qry_risk_itme_rsp", "biz.msg.management.QryRiskItemRsp"},
      {7013, "qry_risk_market_params_req", "biz.msg.management.QryRiskMarketParamsReq"},
      {7014, "qry_risk_market_params_rsp", "biz.msg.management.QryRiskMarketParamsRsp"},
      {7100, "qry_quote_instance_req", ""},
      {7101, "qry_quote_instance_rsp", ""},
      {9996, "manager_sync_req", ""},
      {9997, "manager_sync_rsp", ""},
      {9998, "not_login", "biz.msg.ManagerNotLogin"},
      {9999, "error_msg", "biz.msg.ManagerErrorMsg"},
  };
  // The node registry is asked for each node name, including those without a class. A code that is
  // absent from the name list, such as 6105, is never looked up here.
  const auto rows = family_rows(node_msg::msg_type_names(), node_msg::MSG_TYPE_MAP);
  // Giving a class to a code that so far has just a name, say 2101, changes the empty class in
  // that row and fails here. The expected row then has to be filled in, which also raises the
  // count used in the next check.
  EXPECT_EQ(rows, expected);
  // Rows with an empty class must not be counted, because the registry has no entry for them;
  // comparing with the plain number of rows would fail for this family. A class registered under
  // 4006, which has no node name, would pass the row comparison and be noticed here as a
  // difference of one.
  EXPECT_EQ(node_msg::MSG_TYPE_MAP.size(), registered_rows(expected));
}

}  // namespace
