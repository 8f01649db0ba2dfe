/*
 * Answers stored-state queries for orders, funds and positions. Each handler copies the request id
 * into one response message, fills it from table rows and hands it to send. Orders go out in pages
 * followed by a closing message, while funds and positions travel whole in one message that is
 * already marked last. The fund and position answers turn NULL numbers into 0 through the two
 * helpers.
 */
#include <algorithm>
#include <string>

#include "velmora/qorin/node_sdk/int32_field.hpp"
#include "velmora/qorin/node_sdk/node.hpp"
#include "velmora/qorin/node_sdk/row_fields.hpp"

namespace velmora::qorin::node_sdk {

namespace {

// A stored number, 0 for NULL (the node's writers never store one).
double real_or_zero(const Row& row, const char* name) {
  const Value& v = row_get(row, name);
  return v.is_null() ? 0.0 : v.to_double();
}

// Stays 64 bits wide, so a 32-bit message field such as posi_side still needs to_int32 on the
// result.
std::int64_t int_or_zero(const Row& row, const char* name) {
  const Value& v = row_get(row, name);
  return v.is_null() ? 0 : v.to_int();
}

}  // namespace

void Node::on_qry_orders_req(const node_msg::QryOrdersReq& req) {
  node_msg::QryOrdersRsp rsp;
  rsp.set_msg_type(node_msg::MsgType::qry_order_rsp);
  rsp.set_node_name(node_name);
  rsp.set_node_type(node_type);
  rsp.set_request_id(req.request_id());
  // One table serves both the count and the pages, so total_row agrees with the number of orders
  // sent.
  const Table orders = get_orders();
  const std::size_t total = orders.num_rows();
  rsp.set_total_row(detail::to_int32("total_row", static_cast<std::int64_t>(total)));
  rsp.set_page_size(static_cast<std::int32_t>(PAGE_SIZE));
  const auto page = static_cast<std::size_t>(PAGE_SIZE);
  // With 2500 orders and a page of 1000, start runs 0, 1000, 2000 and the lengths are 1000, 1000,
  // 500.
  for (std::size_t start = 0; start < total; start += page) {
    const std::size_t length = std::min(page, total - start);
    for (const Row& row : orders.slice(start, length).to_records()) {
      _to_order(row, *rsp.add_order());
    }
    // Even the final page of orders says false; the end is announced after the loop.
    rsp.set_is_last(false);
    send(rsp);
    // The message is reused for the next page. Clearing just the orders keeps the header fields
    // and stops a page from repeating the one before it.
    rsp.clear_order();
  }
  // The closing message carries no orders, so 2500 orders make four messages. An empty table makes
  // exactly this one, with total_row 0, so the requester still gets an end mark.
  rsp.set_is_last(true);
  send(rsp);
}

void Node::on_qry_fund_req(const node_msg::QryBrokerFundReq& req) {
  node_msg::QryBrokerFundRsp rsp;
  rsp.set_msg_type(node_msg::MsgType::qry_broker_fund_rsp);
  rsp.set_node_name(node_name);
  rsp.set_node_type(node_type);
  rsp.set_request_id(req.request_id());
  const auto rows = db.select("account_asset");
  // The whole answer is one page, so the row count is also the page size; both are 0 for an empty
  // table.
  const auto n = detail::to_int32("total_row", static_cast<std::int64_t>(rows.size()));
  rsp.set_total_row(n);
  rsp.set_page_size(n);
  rsp.set_is_last(true);
  for (const Row& row : rows) {
    node_msg::Fund* fund = rsp.add_fund();
    fund->set_account_id(detail::text_or_empty(row_get(row, "account_id")));
    fund->set_currency_id(detail::text_or_empty(row_get(row, "currency_id")));
    fund->set_sod(real_or_zero(row, "sod"));
    fund->set_balance(real_or_zero(row, "balance"));
    fund->set_frozen(real_or_zero(row, "frozen"));
    fund->set_available(real_or_zero(row, "available"));
    fund->set_intraday(real_or_zero(row, "intraday"));
    fund->set_trans_in(real_or_zero(row, "trans_in"));
    fund->set_trans_out(real_or_zero(row, "trans_out"));
    fund->set_long_market_value(real_or_zero(row, "long_market_value"));
    fund->set_short_market_value(real_or_zero(row, "short_market_value"));
    fund->set_market_value(real_or_zero(row, "market_value"));
  }
  send(rsp);
}

void Node::on_qry_account_position_req(const node_msg::QryBrokerPosiReq& req) {
  node_msg::QryBrokerPosiRsp rsp;
  rsp.set_msg_type(node_msg::MsgType::qry_broker_position_rsp);
  rsp.set_node_name(node_name);
  rsp.set_node_type(node_type);
  rsp.set_request_id(req.request_id());
  const auto rows = db.select("account_position");
  const auto n = detail::to_int32("total_row", static_cast<std::int64_t>(rows.size()));
  rsp.set_total_row(n);
  rsp.set_page_size(n);
  rsp.set_is_last(true);
  for (const Row& row : rows) {
    node_msg::Position* p = rsp.add_position();
    p->set_account_id(detail::text_or_empty(row_get(row, "account_id")));
    p->set_market(detail::text_or_empty(row_get(row, "market")));
    p->set_security_id(detail::text_or_empty(row_get(row, "security_id")));
    p->set_symbol(detail::text_or_empty(row_get(row, "symbol")));
    // One side outside int32 would fail the whole answer, which is why update_account_position
    // leaves such positions out of the table.
    p->set_posi_side(detail::to_int32("posi_side", int_or_zero(row, "posi_side")));
    p->set_instrument_id(detail::text_or_empty(row_get(row, "instrument_id")));
    p->set_sod(int_or_zero(row, "sod"));
    p->set_balance(int_or_zero(row, "balance"));
    p->set_available(int_or_zero(row, "available"));
    p->set_frozen(int_or_zero(row, "frozen"));
    p->set_buy_in(int_or_zero(row, "buy_in"));
    p->set_sell_out(int_or_zero(row, "sell_out"));
    p->set_trans_in(int_or_zero(row, "trans_in"));
    p->set_trans_out(int_or_zero(row, "trans_out"));
  }
  send(rsp);
}

}  // namespace velmora::qorin::node_sdk
