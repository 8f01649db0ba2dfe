// Reading the columns of a stored row by name, fast when the row is laid out
// as its table is (the hint is the column's position there).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "velmora/core/errors.hpp"
#include "velmora/core/value.hpp"
#include "velmora/qorin/node_sdk/int32_field.hpp"
#include "velmora/qorin/node_sdk/record_tables.hpp"

namespace velmora::qorin::node_sdk::detail {

// KeyError naming the column when the row lacks it.
inline const Value& field(const Row& row, std::string_view name, std::size_t hint) {
  if (hint < row.size() && row[hint].first == name) return row[hint].second;
  return row_get(row, name);
}

inline const Value& field(const Row& row, ColumnAt column) {
  return field(row, column.name, column.hint);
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
  msg.set_order_id(field(row, order_column("order_id")).as<std::string>());
  msg.set_cl_order_id(field(row, order_column("cl_order_id")).as<std::string>());
  msg.set_security_id(field(row, order_column("security_id")).as<std::string>());
  msg.set_market(field(row, order_column("market")).as<std::string>());
  msg.set_instrument_id(field(row, order_column("instrument_id")).as<std::string>());
  msg.set_appl_id("010");
  msg.set_strategy_id(to_int32("strategy_id", field(row, order_column("strategy_id")).to_int()));
  msg.set_strategy_name(field(row, order_column("strategy_name")).as<std::string>());
  msg.set_account_id(field(row, order_column("account_id")).as<std::string>());
  msg.set_investor_id(field(row, order_column("investor_id")).as<std::string>());
}

// `{'name': value, …}` with each value's developer form.
std::string format_row(const Row& row);

}  // namespace velmora::qorin::node_sdk::detail
