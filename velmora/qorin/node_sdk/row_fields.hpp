// Reading the columns of a stored row by name, fast when the row is laid out
// as its table is (the hint is the column's position there).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "velmora/core/errors.hpp"
#include "velmora/core/value.hpp"
#include "velmora/qorin/node_sdk/int32_field.hpp"

namespace velmora::qorin::node_sdk::detail {

// KeyError naming the column when the row lacks it.
inline const Value& field(const Row& row, std::string_view name, std::size_t hint) {
  if (hint < row.size() && row[hint].first == name) return row[hint].second;
  return row_get(row, name);
}

// Text, or "" for null; TypeError for another kind.
inline std::string text_or_empty(const Value& v) {
  if (v.is_null()) return {};
  return v.as<std::string>();
}

// The identity of a stored order that the confirmation and rejection share:
// ids, instrument, strategy, account and investor, `appl_id` "010".
template <class Message>
void set_order_identity(Message& msg, const Row& row) {
  msg.set_order_id(row_get(row, "order_id").as<std::string>());
  msg.set_cl_order_id(row_get(row, "cl_order_id").as<std::string>());
  msg.set_security_id(row_get(row, "security_id").as<std::string>());
  msg.set_market(row_get(row, "market").as<std::string>());
  msg.set_instrument_id(row_get(row, "instrument_id").as<std::string>());
  msg.set_appl_id("010");
  msg.set_strategy_id(to_int32("strategy_id", row_get(row, "strategy_id").to_int()));
  msg.set_strategy_name(row_get(row, "strategy_name").as<std::string>());
  msg.set_account_id(row_get(row, "account_id").as<std::string>());
  msg.set_investor_id(row_get(row, "investor_id").as<std::string>());
}

// `{'name': value, …}` with each value's developer form.
std::string format_row(const Row& row);

}  // namespace velmora::qorin::node_sdk::detail
