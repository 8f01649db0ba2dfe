// Pieces the node benchmarks share: the orders they feed a node, and the raw
// side's column reads and sends.
#pragma once

#include <sqlite3.h>

#include <zmq.hpp>

#include <string>

#include "velmora/protos/node_msg.hpp"

namespace velmora::bench {

// A buy order of strategy 7 for 600000.SH.
inline node_msg::PlaceOrder bench_order(const std::string& cl_order_id, std::int64_t qty = 100) {
  node_msg::PlaceOrder o;
  o.set_msg_type(node_msg::MsgType::place_order);
  o.set_cl_order_id(cl_order_id);
  o.set_strategy_id(7);
  o.set_strategy_name("strategy");
  o.set_account_id("acc");
  o.set_investor_id("inv");
  o.set_instrument_id("600000.SH");
  o.set_market("SH");
  o.set_security_id("600000");
  o.set_user_id("u");
  o.set_side(1);
  o.set_order_price(10.5);
  o.set_order_qty(qty);
  return o;
}

// A text column of the current row ("" for NULL).
inline std::string column_text(sqlite3_stmt* s, int c) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
  return p == nullptr ? std::string() : std::string(p);
}

// Frames and sends a message without waiting.
inline void send_frame(zmq::socket_t& socket, const google::protobuf::Message& m) {
  const std::string frame = node_msg::serialize(m);
  (void)socket.send(zmq::buffer(frame), zmq::send_flags::dontwait);
}

}  // namespace velmora::bench
