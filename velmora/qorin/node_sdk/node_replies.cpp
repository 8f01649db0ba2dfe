/*
 * Builds the node's order reject, cancel confirm and cancel reject messages. An order reject is
 * first written to the store and then built from the stored row, so the message repeats what was
 * stored. A cancel confirm is built from an order row that the caller supplies and that is
 * type-checked here, while a cancel reject needs nothing but its arguments.
 */
#include <string>

#include "velmora/core/errors.hpp"
#include "velmora/qorin/node_sdk/int32_field.hpp"
#include "velmora/qorin/node_sdk/node.hpp"
#include "velmora/qorin/node_sdk/row_fields.hpp"

namespace velmora::qorin::node_sdk {

namespace {

// Returns a reference rather than a copy, so the row must outlive the use of the result. NULL is
// not a text and throws.
const std::string& checked_text(const Row& order, const char* key) {
  const Value& v = row_get(order, key);
  if (!v.is<std::string>()) {
    throw TypeError(std::string(key) + " must be a text, got " + v.kind_name());
  }
  return v.as<std::string>();
}

// Takes a stored integer as it is and converts nothing: a NULL, a real or a numeric text throws.
std::int64_t checked_int(const Row& order, const char* key) {
  const Value& v = row_get(order, key);
  if (!v.is<std::int64_t>()) {
    throw TypeError(std::string(key) + " must be an integer, got " + v.kind_name());
  }
  return v.as<std::int64_t>();
}

// Returns by value, because NULL becomes a new empty text. The caller can no longer tell NULL from
// a stored empty text.
std::string optional_text(const Row& order, const char* key) {
  const Value& v = row_get(order, key);
  if (v.is_null()) return {};
  if (!v.is<std::string>()) {
    throw TypeError(std::string(key) + " must be a text or null, got " + v.kind_name());
  }
  return v.as<std::string>();
}

}  // namespace

void Node::reject_order(const std::string& order_id, const std::string& msg) {
  // The row is found by order_id and given the new order_msg. The count of changed rows shows
  // whether the order is stored; for an unknown id nothing is sent.
  const std::int64_t changed =
      db.update("intra_order", {{"order_id", order_id}, {"order_msg", msg}}, {"order_id"});
  if (changed >= 1) {
    // Must follow the update, since send_order_reject reads order_msg back from the store.
    send_order_reject(order_id);
    send_order_event(order_id);
  }
}

void Node::send_order_reject(const std::string& order_id) {
  const Table orders = get_orders({{"order_id", order_id}});
  if (orders.empty()) return;
  // Just the first matching row is converted and used.
  const auto rows = orders.slice(0, 1).to_records();
  const Row& row = rows.front();
  node_msg::OrderReject msg;
  msg.set_msg_type(node_msg::MsgType::place_order_reject);
  msg.set_node_name(node_name);
  msg.set_node_type(node_type);
  detail::set_order_identity(msg, row);
  msg.set_text(detail::text_or_empty(row_get(row, "order_msg")));
  msg.set_reject_qty(row_get(row, "reject_qty").to_int());
  msg.set_is_pass(detail::to_int32("is_pass", row_get(row, "is_pass").to_int()));
  msg.set_order_price(row_get(row, "order_price").to_double());
  msg.set_contract_unit(row_get(row, "contract_unit").to_double());
  send(msg);
}

// The cl_order_id argument becomes the message's own id, while the one in the row goes out as
// original_cl_order_id. Swapping them would make the confirm refer to the wrong request.
void Node::send_cancel_order_confirm(const std::string& cl_order_id, const Row& order) {
  // Every key is read and checked before anything is built or sent.
  const std::string& order_id = checked_text(order, "order_id");
  const std::string& original_cl = checked_text(order, "cl_order_id");
  // This and cancel_msg are the two fields that may be NULL; they then go out as empty text.
  const std::string counter_order_id = optional_text(order, "counter_order_id");
  const std::string& security_id = checked_text(order, "security_id");
  const std::string& market = checked_text(order, "market");
  const std::string& instrument_id = checked_text(order, "instrument_id");
  // Two checks in turn: the value must be an integer, then it must fit 32 bits. 3000000000 meets
  // the first and not the second.
  const std::int32_t strategy_id =
      detail::to_int32("strategy_id", checked_int(order, "strategy_id"));
  const std::string& strategy_name = checked_text(order, "strategy_name");
  const std::string& account_id = checked_text(order, "account_id");
  const std::string& investor_id = checked_text(order, "investor_id");
  const std::int64_t cancel_qty = checked_int(order, "cancel_qty");
  const std::string cancel_msg = optional_text(order, "cancel_msg");

  node_msg::CancelConfirm msg;
  msg.set_msg_type(node_msg::MsgType::cancel_order_confirm);
  msg.set_node_name(node_name);
  msg.set_node_type(node_type);
  msg.set_cl_order_id(cl_order_id);
  msg.set_original_order_id(order_id);
  msg.set_original_cl_order_id(original_cl);
  msg.set_original_counter_order_id(counter_order_id);
  msg.set_security_id(security_id);
  msg.set_market(market);
  msg.set_instrument_id(instrument_id);
  msg.set_appl_id("010");
  msg.set_strategy_id(strategy_id);
  msg.set_strategy_name(strategy_name);
  msg.set_account_id(account_id);
  msg.set_investor_id(investor_id);
  msg.set_cancel_qty(cancel_qty);
  msg.set_text(cancel_msg);
  send(msg);
}

// Reads no order row, so it can also answer a cancel for an order that the store does not hold.
void Node::send_cancel_order_reject(const std::string& cl_order_id, const std::string& text) {
  node_msg::CancelReject msg;
  msg.set_msg_type(node_msg::MsgType::cancel_order_reject);
  msg.set_node_name(node_name);
  msg.set_node_type(node_type);
  msg.set_cl_order_id(cl_order_id);
  msg.set_appl_id("010");
  msg.set_text(text);
  send(msg);
}

}  // namespace velmora::qorin::node_sdk
