#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "velmora/qorin/node_sdk/node.hpp"
#include "velmora/qorin/node_sdk/row_fields.hpp"
#include "velmora/qorin/node_sdk/store_lookup.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::qorin::node_sdk {

namespace {

// A trade as it is written again by the counter: account, trade id, date and
// counter order id (null told apart from every text).
using TradeIdentity = std::tuple<std::string, std::string, std::int32_t, bool, std::string>;

TradeIdentity identity(const std::string& account, const std::string& trade_id, Date date,
                       const Value& counter_order_id) {
  const bool has = counter_order_id.is<std::string>();
  return {account, trade_id, date.days(), has, has ? counter_order_id.as<std::string>() : ""};
}

std::optional<std::string> optional_text(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.as<std::string>();
}

std::int64_t int_or_zero(const Value& v) {
  return v.is_null() ? 0 : v.to_int();
}

constexpr const char* kMatched[] = {"strategy_id",  "strategy_name", "order_id",      "user_id",
                                    "order_source", "order_type",    "contract_unit", "algo_type",
                                    "attachment",   "basket_id"};

}  // namespace

void Node::update_trade_record() {
  update_unmatched_trade();
  const auto trades = read_trade_record();
  if (trades.empty()) return;

  // A strategy-0 trade the counter returns again after it was matched would
  // be a second, unmatched copy under another key, which the next match would
  // move onto the matched row's key: a constraint error in every later cycle.
  std::set<TradeIdentity> matched;
  {
    ValueList trade_ids;
    for (const auto& t : trades) {
      if (t.strategy_id == 0) trade_ids.emplace_back(t.trade_id);
    }
    if (!trade_ids.empty()) {
      for (const Row& row :
           db.select("intra_tradingrecord", {},
                     {{"trade_id", std::move(trade_ids)}, {"strategy_id", Operators{{"!=", 0}}}})) {
        matched.insert(identity(row_get(row, "account_id").as<std::string>(),
                                row_get(row, "trade_id").as<std::string>(),
                                row_get(row, "trade_date").as<Date>(),
                                row_get(row, "counter_order_id")));
      }
    }
  }

  for (const auto& trade : trades) {
    if (trade.strategy_id == 0 && !matched.empty()) {
      const Value counter = trade.counter_order_id ? Value(*trade.counter_order_id) : Value();
      if (matched.count(
              identity(trade.account_id.get(), trade.trade_id, trade.trade_date, counter)) != 0) {
        logger.info("trade {} of account {} is matched already; the unmatched copy is not stored",
                    trade.trade_id, trade.account_id.get());
        continue;
      }
    }
    const Row row = trade.to_row();
    logger.info(detail::format_row(row));
    db.upsert("intra_tradingrecord", row, IntraTradingRecord::keys());
    if (trade.strategy_id != 0) send(trade.to_trade_confirm());
  }
}

void Node::update_unmatched_trade() {
  const auto unmatched = db.select("intra_tradingrecord", {}, {{"strategy_id", 0}});
  if (unmatched.empty()) return;
  std::vector<std::string> counter_ids;
  std::unordered_set<std::string> seen;
  for (const Row& row : unmatched) {
    const Value& id = row_get(row, "counter_order_id");
    if (id.is<std::string>() && seen.insert(id.as<std::string>()).second) {
      counter_ids.push_back(id.as<std::string>());
    }
  }
  if (counter_ids.empty()) return;

  std::multimap<std::string, Row> lookup;
  std::size_t looked_up = 0;
  detail::query_in_slices(
      db,
      "SELECT o.strategy_id AS strategy_id, o.strategy_name AS strategy_name, "
      "o.cl_order_id AS order_id, o.user_id AS user_id, o.order_source AS order_source, "
      "o.order_type AS order_type, o.contract_unit AS contract_unit, o.algo_type AS algo_type, "
      "o.attachment AS attachment, s.counter_order_id AS counter_order_id, "
      "o.basket_id AS basket_id "
      "FROM intra_sub_order s LEFT JOIN intra_order o ON o.order_id = s.parent_order_id "
      "WHERE s.counter_order_id IN ",
      "", {}, counter_ids, [&](const Row& row) {
        ++looked_up;
        lookup.emplace(row_get(row, "counter_order_id").as<std::string>(), row);
      });
  if (looked_up == 0) return;

  for (const Row& trade : unmatched) {
    const Value& counter = row_get(trade, "counter_order_id");
    if (!counter.is<std::string>()) continue;
    const auto [first, last] = lookup.equal_range(counter.as<std::string>());
    for (auto it = first; it != last; ++it) {
      const Row& parent = it->second;
      const Value& strategy_id = row_get(parent, "strategy_id");
      if (strategy_id.is_null() || strategy_id.to_int() == 0) continue;
      Value attachment = row_get(parent, "attachment");
      if (attachment.is_null()) attachment = Value("");

      IntraTradingRecord record{row_get(trade, "account_id").as<std::string>(), node_name,
                                std::int64_t{node_type}};
      record.order_id = detail::text_or_empty(row_get(parent, "order_id"));
      record.trade_id = row_get(trade, "trade_id").as<std::string>();
      record.investor_id = detail::text_or_empty(row_get(trade, "investor_id"));
      record.instrument_id = detail::text_or_empty(row_get(trade, "instrument_id"));
      record.symbol = optional_text(row_get(trade, "symbol"));
      record.security_id = detail::text_or_empty(row_get(trade, "security_id"));
      record.market = detail::text_or_empty(row_get(trade, "market"));
      record.side = int_or_zero(row_get(trade, "side"));
      record.position_effect = int_or_zero(row_get(trade, "position_effect"));
      record.trade_amt = row_get(trade, "trade_amt").to_double();
      record.price = row_get(trade, "price").to_double();
      record.trade_qty = row_get(trade, "trade_qty").to_int();
      record.trade_date = row_get(trade, "trade_date").as<Date>();
      record.trade_time = row_get(trade, "trade_time").as<DateTime>();
      record.strategy_name = detail::text_or_empty(row_get(parent, "strategy_name"));
      record.user_id = detail::text_or_empty(row_get(parent, "user_id"));
      record.business_type = detail::text_or_empty(row_get(trade, "business_type"));
      record.order_source = detail::text_or_empty(row_get(parent, "order_source"));
      record.contract_unit = row_get(parent, "contract_unit").to_double();
      record.attachment = attachment.as<std::string>();
      record.counter_order_id = counter.as<std::string>();
      record.cl_order_id = optional_text(row_get(trade, "cl_order_id"));
      record.basket_id = optional_text(row_get(parent, "basket_id"));
      record.strategy_id = strategy_id.to_int();
      record.order_type = int_or_zero(row_get(parent, "order_type"));
      record.algo_type = int_or_zero(row_get(parent, "algo_type"));
      record.broker = broker;

      Row mapping;
      mapping.reserve(11);
      for (const char* name : kMatched) {
        mapping.emplace_back(
            name, std::string_view(name) == "attachment" ? attachment : row_get(parent, name));
      }
      mapping.emplace_back("counter_order_id", counter);
      logger.info("update_unmatched_trade " + detail::format_row(mapping));
      db.update("intra_tradingrecord", mapping, {"counter_order_id"});
      send(record.to_trade_confirm());
    }
  }
}

}  // namespace velmora::qorin::node_sdk
