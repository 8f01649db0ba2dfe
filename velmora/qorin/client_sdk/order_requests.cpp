// Subscriptions (quote socket) and order instructions (client socket).
#include <string>

#include "velmora/core/text.hpp"
#include "velmora/qorin/client_sdk/base_strategy.hpp"
#include "velmora/qorin/client_sdk/int32_field.hpp"
#include "velmora/qorin/client_sdk/queue_request.hpp"
#include "velmora/qorin/client_sdk/strategy_state.hpp"

namespace velmora::qorin::client_sdk {
namespace {

// Leaves the request id unset; `queue_request` fills it in, which is why callers hold the result
// in a non-const variable.
client_msg::SubscribeReq subscribe_request(SubscribeType sub_type, const std::string& instrument_id,
                                           QuoteType quote_type) {
  client_msg::SubscribeReq req;
  req.set_msg_type(client_msg::MsgType::subscribe_req);
  req.set_sub_type(sub_type);
  req.set_quote_type(quote_type);
  req.set_instrument_id(instrument_id);
  return req;
}

}  // namespace

void BaseStrategy::subscribe(const std::string& instrument_id, QuoteType quote_type) {
  auto req = subscribe_request(client_msg::SubscribeReq::SUBSCRIBE, instrument_id, quote_type);
  // Queued before the pair is recorded: if the text check or a full queue throws, `topics` stays
  // as it was.
  queue_request(ChannelType::Subscribe, req);
  std::lock_guard lock(state_->topic_mutex);
  // A set, so subscribing to the same pair twice queues two requests but keeps one entry.
  state_->topics.emplace(static_cast<int>(req.quote_type()), instrument_id);
}

void BaseStrategy::unsubscribe(const std::string& instrument_id, QuoteType quote_type) {
  auto req = subscribe_request(client_msg::SubscribeReq::UNSUBSCRIBE, instrument_id, quote_type);
  queue_request(ChannelType::Subscribe, req);
  const int type = static_cast<int>(req.quote_type());
  std::lock_guard lock(state_->topic_mutex);
  // Subscriptions are not counted. After two `subscribe` calls for one pair, the first
  // `unsubscribe` removes it and the second throws, with its request already queued.
  if (state_->topics.erase({type, instrument_id}) == 0) {
    throw KeyError("(" + std::to_string(type) + ", " + quote_text(instrument_id) + ")");
  }
}

std::string BaseStrategy::qry_quote_req(const std::string& instrument_id) {
  client_msg::QryQuoteReq req;
  req.set_msg_type(client_msg::MsgType::qry_quote_req);
  // An empty id leaves the field unset.
  if (!instrument_id.empty()) req.set_instrument_id(instrument_id);
  // Uses the Subscribe channel, so it leaves on the quote socket, whose table also handles the
  // reply.
  return queue_request(ChannelType::Subscribe, req);
}

// Encoded before the call returns, so the caller may then change or destroy `order`. No field is
// filled in: message type, strategy id and order id must be set beforehand. The same holds for the
// four methods that follow.
void BaseStrategy::place_order(const client_msg::PlaceOrder& order) {
  hand_over(ChannelType::Query, encode(order));
}

void BaseStrategy::place_batch_order(const client_msg::PlaceBatchOrder& order) {
  hand_over(ChannelType::Query, encode(order));
}

void BaseStrategy::book_trade_req(const client_msg::BookTradeReq& trade) {
  hand_over(ChannelType::Query, encode(trade));
}

void BaseStrategy::cancel_order(const client_msg::CancelOrder& order) {
  hand_over(ChannelType::Query, encode(order));
}

void BaseStrategy::update_strategy_param_req(const client_msg::UpdateStrategyParamsReq& req) {
  hand_over(ChannelType::Query, encode(req));
}

// Unlike the methods above, it builds its own message. The fresh client order id is not returned,
// and a strategy id outside 32 bits throws before anything is queued.
void BaseStrategy::cancel_all_order() {
  client_msg::CancelAllOrder req;
  req.set_msg_type(client_msg::MsgType::cancel_all_order);
  req.set_strategy_id(own_strategy_id());
  req.set_cl_order_id(uuid1());
  hand_over(ChannelType::Query, encode(req));
}

}  // namespace velmora::qorin::client_sdk
