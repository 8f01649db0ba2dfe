// Records as a broker counter reports them, for the node's tests and
// benchmarks: sub-orders of account "acc" and buy fills of 600000.SH through
// broker "b".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "velmora/core/date_time.hpp"
#include "velmora/qorin/node_sdk/order_records.hpp"

namespace velmora::testing {

// A buy sub-order of `parent_order_id`, filled `qty` for `amt`.
inline qorin::node_sdk::IntraOrder counter_sub_order(std::string order_id,
                                                     std::optional<std::string> parent_order_id,
                                                     std::string counter_order_id, DateTime time,
                                                     Date trade_date, std::int64_t qty,
                                                     double amt) {
  qorin::node_sdk::IntraOrder s{std::move(order_id), time, trade_date, "acc", "strategy", "inv"};
  s.parent_order_id = std::move(parent_order_id);
  s.counter_order_id = std::move(counter_order_id);
  s.trade_qty = qty;
  s.trade_amt = amt;
  s.side = 1;
  return s;
}

// A buy fill of `qty` at `price`, traded and ordered at `time`.
inline qorin::node_sdk::IntraTradingRecord counter_fill(
    std::string node_name, std::int64_t node_type, std::string trade_id,
    std::optional<std::string> counter_order_id, std::int64_t qty, double price, DateTime time) {
  qorin::node_sdk::IntraTradingRecord t{"acc", std::move(node_name), node_type};
  t.trade_id = std::move(trade_id);
  t.counter_order_id = std::move(counter_order_id);
  t.instrument_id = "600000.SH";
  t.market = "SH";
  t.security_id = "600000";
  t.broker = "b";
  t.business_type = "buy";
  t.trade_qty = qty;
  t.price = price;
  t.trade_time = time;
  t.order_time = time;
  return t;
}

}  // namespace velmora::testing
