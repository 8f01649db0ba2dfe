// Queries and control requests: built and encoded on the calling thread, sent
// on the client socket by the worker.
#include <string>

#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/client_sdk/int32_field.hpp"
#include "velmora/qorin/client_sdk/queue_request.hpp"

namespace velmora::qorin::client_sdk {

// The setting holds 64 bits and the message fields take 32, so the configured id goes through
// int32_field on each call. The trade and order queries use this one; requests that name a
// strategy convert the caller's id instead.
std::int32_t BaseStrategy::own_strategy_id() const {
  return int32_field("strategy_id", setting.strategy_id);
}

// The returned string is the request id that queue_request sets just before encoding, so it equals
// the id inside the queued bytes. Returning means the request was handed over, not that the worker
// has sent it.
std::string BaseStrategy::qry_strategy_stat_req() {
  client_msg::QryStrategyStatReq req;
  req.set_msg_type(client_msg::MsgType::qry_strategy_stat_req);
  // Taken while building, so time the entry spends waiting in the queue is not reflected in it.
  req.set_last_timestamp(wall_micros());
  return queue_request(ChannelType::Query, req);
}

std::string BaseStrategy::qry_instrument_req(const InstrumentQuery& query) {
  client_msg::QryInstrumentReq req;
  req.set_msg_type(client_msg::MsgType::qry_instrument_req);
  // An empty filter leaves its field unset instead of sending an empty string, and an empty
  // market_list adds no elements.
  if (!query.instrument_id.empty()) req.set_instrument_id(query.instrument_id);
  if (!query.basket_instrument_id.empty()) req.set_basket_instrument_id(query.basket_instrument_id);
  for (const std::string& market : query.market_list) req.add_market_list(market);
  return queue_request(ChannelType::Query, req);
}

std::string BaseStrategy::qry_strategy_info_req(std::int64_t strategy_id) {
  client_msg::QryStrategyInfoReq req;
  req.set_msg_type(client_msg::MsgType::qry_strategy_info_req);
  req.set_strategy_id(int32_field("strategy_id", strategy_id));
  return queue_request(ChannelType::Query, req);
}

std::string BaseStrategy::qry_trade_req() {
  client_msg::QryTradesReq req;
  req.set_msg_type(client_msg::MsgType::qry_trade_req);
  req.set_strategy_id(own_strategy_id());
  return queue_request(ChannelType::Query, req);
}

std::string BaseStrategy::qry_order_req(const OrderQuery& query) {
  client_msg::QryOrdersReq req;
  req.set_msg_type(client_msg::MsgType::qry_order_req);
  req.set_strategy_id(own_strategy_id());
  // Set on every order query, whatever its value, whereas the two order ids below are left out
  // when empty.
  req.set_is_active(int32_field("is_active", query.is_active));
  if (!query.cl_order_id.empty()) req.set_cl_order_id(query.cl_order_id);
  if (!query.order_id.empty()) req.set_order_id(query.order_id);
  return queue_request(ChannelType::Query, req);
}

// Carries no strategy id, unlike the trade and order queries.
std::string BaseStrategy::qry_strategy_posi_req() {
  client_msg::QryStrategyPositionReq req;
  req.set_msg_type(client_msg::MsgType::qry_strategy_position_req);
  return queue_request(ChannelType::Query, req);
}

std::string BaseStrategy::qry_book_stat_req(const std::string& book_id) {
  client_msg::QryBookStatReq req;
  // The enumerator is qry_book_req although the message is QryBookStatReq, so the type cannot be
  // derived from the message name.
  req.set_msg_type(client_msg::MsgType::qry_book_req);
  if (!book_id.empty()) req.set_book_id(book_id);
  return queue_request(ChannelType::Query, req);
}

std::string BaseStrategy::qry_broker_posi_req() {
  client_msg::QryBrokerPosiReq req;
  req.set_msg_type(client_msg::MsgType::qry_broker_position_req);
  return queue_request(ChannelType::Query, req);
}

std::string BaseStrategy::qry_broker_fund_req() {
  client_msg::QryBrokerFundReq req;
  req.set_msg_type(client_msg::MsgType::qry_broker_fund_req);
  return queue_request(ChannelType::Query, req);
}

std::string BaseStrategy::qry_basket_order_req() {
  client_msg::QryBasketOrderReq req;
  req.set_msg_type(client_msg::MsgType::qry_basket_order_req);
  return queue_request(ChannelType::Query, req);
}

std::string BaseStrategy::qry_basket_order_stat_req(const std::string& basket_cl_order_id) {
  client_msg::QryBasketOrderStatReq req;
  req.set_msg_type(client_msg::MsgType::qry_basket_order_stat_req);
  // Set unconditionally: an empty id is passed on as given, where qry_book_stat_req would skip the
  // field.
  req.set_basket_cl_order_id(basket_cl_order_id);
  return queue_request(ChannelType::Query, req);
}

// Control requests share the Query channel with the queries, so they leave on the same client
// socket and get no priority over entries queued earlier.
std::string BaseStrategy::strategy_control_req(
    std::int64_t strategy_id, client_msg::StrategyControlReq::ControlType control_type) {
  client_msg::StrategyControlReq req;
  req.set_msg_type(client_msg::MsgType::strategy_crtl_req);
  req.set_strategy_id(int32_field("strategy_id", strategy_id));
  req.set_control_type(control_type);
  req.set_last_timestamp(wall_micros());
  return queue_request(ChannelType::Query, req);
}

}  // namespace velmora::qorin::client_sdk
