/*
 * Loads instruments and strategies at start-up and keeps message sequence numbers in the store.
 * The request methods send the queries; the response handlers merge page after page into the
 * node's maps and raise a ready flag on the page marked last. Sequence numbers are read and
 * written per key and trade date, and a breakpoint message zeroes them.
 */
#include <string>

#include "velmora/core/text.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/qorin/node_sdk/node.hpp"
#include "velmora/qorin/node_sdk/record_tables.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::qorin::node_sdk {

namespace {

// A start-up query of the node under a fresh request id.
template <class Request>
Request start_up_query(std::int32_t msg_type, const std::string& node_name,
                       std::int32_t node_type) {
  Request req;
  req.set_msg_type(msg_type);
  req.set_node_name(node_name);
  req.set_node_type(node_type);
  req.set_request_id(uuid1());
  return req;
}

}  // namespace

void Node::qry_instrument_req() {
  send(start_up_query<node_msg::QryInstrumentReq>(node_msg::MsgType::qry_instrument_req, node_name,
                                                  node_type));
}

void Node::qry_strategy_info_req() {
  send(start_up_query<node_msg::QryStrategyInfoReq>(node_msg::MsgType::qry_strategy_info_req,
                                                    node_name, node_type));
}

void Node::on_qry_instrument_rsp(const node_msg::QryInstrumentRsp& rsp) {
  for (const auto& instrument : rsp.data()) {
    // A repeated id replaces the earlier entry. Nothing is removed, so instruments missing from a
    // later answer stay.
    instruments.insert_or_assign(instrument.instrument_id(), instrument);
  }
  if (rsp.is_last()) {
    logger.info("标的初始化已完成");
    // Raised after this page is merged, so an empty last page completes the load too.
    is_instrument_ready = true;
  }
}

void Node::on_qry_strategy_info_rsp(const node_msg::QryStrategyInfoRsp& rsp) {
  for (const auto& entry : rsp.data()) {
    for (const auto& strategy : entry.strategy_list()) {
      strategy_info.insert_or_assign(strategy.strategy_id(), strategy);
      // The two maps hold the same pairs in opposite directions. Strategies sharing an account
      // rewrite the same pair; on conflicting pairs the later one wins.
      broker_account.insert_or_assign(strategy.counter_account_id(), strategy.account_id());
      account_broker.insert_or_assign(strategy.account_id(), strategy.counter_account_id());
    }
  }
  if (rsp.is_last()) {
    std::string text = "{";
    bool first = true;
    // Lists the pairs gathered from all pages so far, not just from this one.
    for (const auto& [counter_account, account] : broker_account) {
      if (!first) text += ", ";
      first = false;
      text += quote_text(counter_account) + ": " + quote_text(account);
    }
    text += "}";
    logger.info(text);
    logger.info("策略初始化已完成");
    is_strategy_info_ready = true;
  }
}

std::int64_t Node::get_msg_sequence(std::string_view key) {
  const auto rows =
      db.select("msg_sequence", {}, {{"key", std::string(key)}, {"trade_date", trade_date}});
  // A key without a row for the current trade date starts at 0, so a new date needs no reset.
  if (rows.empty()) return 0;
  return row_get(rows.front(), "seq").to_int();
}

void Node::put_msg_sequence(std::string_view key, std::int64_t msg_sequence) {
  db.upsert("msg_sequence",
            detail::stored_row<detail::kMsgSequenceTable>(
                MsgSequence{std::string(key), trade_date, msg_sequence}),
            MsgSequence::keys());
}

void Node::reset_msg_sequence() {
  // Without a WHERE clause this covers all keys and all trade dates; the rows themselves remain.
  db.query("UPDATE msg_sequence SET seq=0");
}

void Node::on_breakpoint(const node_msg::Breakpoint& req) {
  logger.info(req.ShortDebugString());
  reset_msg_sequence();
}

}  // namespace velmora::qorin::node_sdk
