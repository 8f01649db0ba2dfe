/*
 * Builds the outgoing trade message from one record in a single straight pass. Plain values are
 * copied, wrapped ones unwrapped and missing optional ones replaced by empty text, while seven
 * numeric fields go through to_int32 together with their own field name. The record is left
 * unchanged and the message is returned by value.
 */
#include "velmora/protos/node_msg.hpp"
#include "velmora/qorin/node_sdk/int32_field.hpp"
#include "velmora/qorin/node_sdk/order_records.hpp"

namespace velmora::qorin::node_sdk {

biz::msg::TradeConfirm IntraTradingRecord::to_trade_confirm() const {
  using detail::to_int32;
  biz::msg::TradeConfirm msg;
  msg.set_msg_type(node_msg::MsgType::trade_confirm);
  msg.set_node_name(node_name.get());
  msg.set_node_type(to_int32("node_type", node_type));
  msg.set_trade_id(trade_id);
  // Whole microseconds of the naive time read in the process zone; exact,
  // where a float product of seconds could lose the last microsecond.
  msg.set_trade_time(trade_time.epoch_micros());
  msg.set_strategy_id(to_int32("strategy_id", strategy_id));
  msg.set_user_id(user_id);
  msg.set_position_effect(to_int32("position_effect", position_effect));
  msg.set_side(to_int32("side", side));
  msg.set_market(market);
  msg.set_security_id(security_id);
  msg.set_instrument_id(instrument_id);
  msg.set_account_id(account_id.get());
  msg.set_order_type(to_int32("order_type", order_type));
  // A missing id goes out as empty text, so a receiver cannot tell "no id" from an empty one; the
  // same holds for the other optional fields below.
  msg.set_cl_order_id(cl_order_id.value_or(""));
  msg.set_trade_amt(trade_amt);
  msg.set_order_id(order_id);
  msg.set_business_type(business_type);
  msg.set_contract_unit(contract_unit);
  msg.set_strategy_name(strategy_name);
  msg.set_counter_order_id(counter_order_id.value_or(""));
  msg.set_counter_cl_order_id(counter_cl_order_id.value_or(""));
  msg.set_investor_id(investor_id);
  msg.set_symbol(symbol.value_or(""));
  msg.set_owner_type(to_int32("owner_type", owner_type));
  // price and trade_qty travel as last_px and last_qty; trade_amt is copied from the record, not
  // computed from them.
  msg.set_last_px(price);
  msg.set_last_qty(trade_qty);
  msg.set_basket_id(basket_id.value_or(""));
  msg.set_algo_type(to_int32("algo_type", algo_type));
  msg.set_attachment(attachment);
  return msg;
}

}  // namespace velmora::qorin::node_sdk
