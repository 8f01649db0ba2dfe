#include <utility>

#include "velmora/qorin/node_sdk/account_records.hpp"
#include "velmora/qorin/node_sdk/order_records.hpp"

namespace velmora::qorin::node_sdk {

namespace {

template <class T>
void put(Row& row, const char* name, const T& value) {
  row.emplace_back(name, Value(value));
}

template <class T>
void put(Row& row, const char* name, const std::optional<T>& value) {
  if (value) {
    row.emplace_back(name, Value(*value));
  } else {
    row.emplace_back(name, Value());
  }
}

}  // namespace

std::vector<std::string> IntraOrder::keys() {
  return {"account_id", "order_id", "trade_date"};
}
std::vector<std::string> IntraTradingRecord::keys() {
  return {"account_id", "order_id", "trade_id", "trade_date"};
}
std::vector<std::string> AccountPosition::keys() {
  return {"account_id", "instrument_id", "posi_side"};
}
std::vector<std::string> AccountAsset::keys() {
  return {"account_id", "currency_id"};
}
std::vector<std::string> MsgSequence::keys() {
  return {"key", "trade_date"};
}

Row IntraOrder::to_row() const {
  Row row;
  row.reserve(56);
  row.emplace_back("order_id", Value(order_id.get()));
  row.emplace_back("order_time", Value(order_time.get()));
  row.emplace_back("trade_date", Value(trade_date.get()));
  row.emplace_back("account_id", Value(account_id.get()));
  row.emplace_back("strategy_name", Value(strategy_name.get()));
  row.emplace_back("investor_id", Value(investor_id.get()));
  put(row, "instrument_id", instrument_id);
  put(row, "market", market);
  put(row, "security_id", security_id);
  put(row, "side", side);
  put(row, "position_effect", position_effect);
  put(row, "order_qty", order_qty);
  put(row, "order_price", order_price);
  put(row, "algo_params", algo_params);
  put(row, "user_id", user_id);
  put(row, "strategy_id", strategy_id);
  put(row, "cl_order_id", cl_order_id);
  put(row, "contract_unit", contract_unit);
  put(row, "time_in_force", time_in_force);
  put(row, "purpose", purpose);
  put(row, "owner_type", owner_type);
  put(row, "is_pass", is_pass);
  put(row, "order_status", order_status);
  put(row, "trade_qty", trade_qty);
  put(row, "trade_amt", trade_amt);
  put(row, "reject_qty", reject_qty);
  put(row, "cancel_qty", cancel_qty);
  put(row, "order_amt", order_amt);
  put(row, "order_type", order_type);
  put(row, "algo_type", algo_type);
  put(row, "counter_order_id", counter_order_id);
  put(row, "counter_cl_order_id", counter_cl_order_id);
  put(row, "counter_id", counter_id);
  put(row, "trigger_time", trigger_time);
  put(row, "quote_currency_id", quote_currency_id);
  put(row, "settl_currency_id", settl_currency_id);
  put(row, "margin_rate", margin_rate);
  put(row, "margin_calculate_method", margin_calculate_method);
  put(row, "fee_rate", fee_rate);
  put(row, "pre_status", pre_status);
  put(row, "last_trade_price", last_trade_price);
  put(row, "last_trade_qty", last_trade_qty);
  put(row, "cancel_time", cancel_time);
  put(row, "order_msg", order_msg);
  put(row, "cancel_msg", cancel_msg);
  put(row, "risk_info", risk_info);
  put(row, "comments", comments);
  put(row, "version", version);
  put(row, "create_time", create_time);
  put(row, "update_time", update_time);
  put(row, "order_source", order_source);
  put(row, "attachment", attachment);
  put(row, "parent_order_id", parent_order_id);
  put(row, "security_type", security_type);
  put(row, "basket_id", basket_id);
  put(row, "symbol", symbol);
  return row;
}

Row IntraTradingRecord::to_row() const {
  Row row;
  row.reserve(48);
  row.emplace_back("account_id", Value(account_id.get()));
  row.emplace_back("node_name", Value(node_name.get()));
  row.emplace_back("node_type", Value(node_type.get()));
  put(row, "order_id", order_id);
  put(row, "trade_date", trade_date);
  put(row, "trade_id", trade_id);
  put(row, "instrument_id", instrument_id);
  put(row, "market", market);
  put(row, "security_id", security_id);
  put(row, "side", side);
  put(row, "position_effect", position_effect);
  put(row, "trade_time", trade_time);
  put(row, "order_time", order_time);
  put(row, "user_id", user_id);
  put(row, "broker", broker);
  put(row, "strategy_name", strategy_name);
  put(row, "business_type", business_type);
  put(row, "investor_id", investor_id);
  put(row, "trade_qty", trade_qty);
  put(row, "price", price);
  put(row, "trade_amt", trade_amt);
  put(row, "commission", commission);
  put(row, "fee", fee);
  put(row, "order_source", order_source);
  put(row, "expiration_date", expiration_date);
  put(row, "create_time", create_time);
  put(row, "strategy_id", strategy_id);
  put(row, "order_type", order_type);
  put(row, "contract_unit", contract_unit);
  put(row, "owner_type", owner_type);
  put(row, "match_place", match_place);
  put(row, "algo_type", algo_type);
  put(row, "attachment", attachment);
  put(row, "symbol", symbol);
  put(row, "local_currency", local_currency);
  put(row, "settle_datetime", settle_datetime);
  put(row, "ext_data", ext_data);
  put(row, "comments", comments);
  put(row, "create_by", create_by);
  put(row, "update_by", update_by);
  put(row, "update_time", update_time);
  put(row, "isin", isin);
  put(row, "sedol", sedol);
  put(row, "parent_order_id", parent_order_id);
  put(row, "counter_order_id", counter_order_id);
  put(row, "counter_cl_order_id", counter_cl_order_id);
  put(row, "cl_order_id", cl_order_id);
  put(row, "basket_id", basket_id);
  return row;
}

Row AccountPosition::to_row() const {
  Row row;
  row.reserve(16);
  row.emplace_back("account_id", Value(account_id.get()));
  row.emplace_back("instrument_id", Value(instrument_id.get()));
  row.emplace_back("security_id", Value(security_id.get()));
  row.emplace_back("market", Value(market.get()));
  row.emplace_back("trade_date", Value(trade_date.get()));
  put(row, "balance", balance);
  put(row, "frozen", frozen);
  put(row, "sod", sod);
  put(row, "available", available);
  put(row, "trans_in", trans_in);
  put(row, "trans_out", trans_out);
  put(row, "buy_in", buy_in);
  put(row, "sell_out", sell_out);
  put(row, "posi_side", posi_side);
  put(row, "update_time", update_time);
  put(row, "symbol", symbol);
  return row;
}

Row AccountAsset::to_row() const {
  Row row;
  row.reserve(14);
  put(row, "account_id", account_id);
  put(row, "currency_id", currency_id);
  put(row, "trade_date", trade_date);
  put(row, "balance", balance);
  put(row, "frozen", frozen);
  put(row, "available", available);
  put(row, "sod", sod);
  put(row, "intraday", intraday);
  put(row, "trans_in", trans_in);
  put(row, "trans_out", trans_out);
  put(row, "market_value", market_value);
  put(row, "long_market_value", long_market_value);
  put(row, "short_market_value", short_market_value);
  put(row, "update_time", update_time);
  return row;
}

Row MsgSequence::to_row() const {
  Row row;
  row.reserve(3);
  row.emplace_back("key", Value(key.get()));
  row.emplace_back("trade_date", Value(trade_date.get()));
  put(row, "seq", seq);
  return row;
}

}  // namespace velmora::qorin::node_sdk
