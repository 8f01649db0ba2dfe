// The node's order and trade records.
//
// Plain aggregates, built by position or with designated initialisers; the
// required fields come first and must be given. "now" and "today" defaults are
// read from the local clock per field when a record is built. The row form
// holds every field in field order, absent ones as null; field names are the
// store's column names, and the store's writers drop names that are not
// columns of the target table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/core/date_time.hpp"
#include "velmora/core/required.hpp"
#include "velmora/core/value.hpp"

namespace biz::msg {
class TradeConfirm;
}

namespace velmora::qorin::node_sdk {

// One intraday order: a parent order, or a sub-order when `parent_order_id` is set.
struct IntraOrder {
  Required<std::string> order_id;
  Required<DateTime> order_time;
  Required<Date> trade_date;
  Required<std::string> account_id;
  Required<std::string> strategy_name;
  Required<std::string> investor_id;
  std::string instrument_id{};
  std::string market{};
  std::string security_id{};
  std::int64_t side = 0;
  std::int64_t position_effect = 0;
  std::int64_t order_qty = 0;
  double order_price = 0.0;
  std::string algo_params{};
  std::string user_id{};
  std::int64_t strategy_id = 0;
  std::string cl_order_id{};
  double contract_unit = 1.0;
  std::int64_t time_in_force = 0;
  std::int64_t purpose = 0;
  std::int64_t owner_type = 0;
  std::int64_t is_pass = 0;
  std::int64_t order_status = 0;
  std::int64_t trade_qty = 0;
  double trade_amt = 0.0;
  std::int64_t reject_qty = 0;
  std::int64_t cancel_qty = 0;
  double order_amt = 0.0;
  std::int64_t order_type = 0;
  std::int64_t algo_type = 0;
  std::optional<std::string> counter_order_id = std::nullopt;
  std::optional<std::string> counter_cl_order_id = std::nullopt;
  std::optional<std::string> counter_id = std::nullopt;
  std::optional<DateTime> trigger_time = std::nullopt;
  std::optional<std::string> quote_currency_id = std::nullopt;
  std::optional<std::string> settl_currency_id = std::nullopt;
  std::optional<double> margin_rate = 0.0;
  std::optional<std::int64_t> margin_calculate_method = 0;
  std::optional<double> fee_rate = 0.0;
  std::optional<std::int64_t> pre_status = 0;
  std::optional<double> last_trade_price = std::nullopt;
  std::optional<std::int64_t> last_trade_qty = std::nullopt;
  std::optional<DateTime> cancel_time = std::nullopt;
  std::optional<std::string> order_msg = std::nullopt;
  std::optional<std::string> cancel_msg = std::nullopt;
  std::string risk_info{};
  std::optional<std::string> comments = std::nullopt;
  std::optional<std::int64_t> version = std::nullopt;
  DateTime create_time = DateTime::now();
  std::optional<DateTime> update_time = std::nullopt;
  std::string order_source{};
  std::optional<std::string> attachment = std::nullopt;
  std::optional<std::string> parent_order_id = std::nullopt;
  std::optional<std::string> security_type = std::nullopt;
  std::optional<std::string> basket_id = std::nullopt;
  std::optional<std::string> symbol = std::nullopt;

  // "account_id", "order_id", "trade_date" (a new list each call).
  [[nodiscard]] static std::vector<std::string> keys();
  [[nodiscard]] Row to_row() const;
};

// One trade (fill) reported by the counter; strategy 0 while it is not linked.
struct IntraTradingRecord {
  Required<std::string> account_id;
  Required<std::string> node_name;
  Required<std::int64_t> node_type;
  std::string order_id{};
  Date trade_date = Date::today();
  std::string trade_id{};
  std::string instrument_id{};
  std::string market{};
  std::string security_id{};
  std::int64_t side = 0;
  std::int64_t position_effect = 0;
  DateTime trade_time = DateTime::now();
  DateTime order_time = DateTime::now();
  std::string user_id{};
  std::string broker{};
  std::string strategy_name{};
  std::string business_type{};
  std::string investor_id{};
  std::int64_t trade_qty = 0;
  double price = 0.0;
  double trade_amt = 0.0;
  double commission = 0.0;
  double fee = 0.0;
  std::string order_source{};
  Date expiration_date = Date::from_days(0);  // 1970-01-01
  DateTime create_time = DateTime::now();
  std::int64_t strategy_id = 0;
  std::int64_t order_type = 0;
  double contract_unit = 1.0;
  std::int64_t owner_type = 0;
  std::int64_t match_place = 1;
  std::int64_t algo_type = 0;
  std::string attachment{};
  std::optional<std::string> symbol = std::nullopt;
  std::optional<std::string> local_currency = std::nullopt;
  std::optional<DateTime> settle_datetime = std::nullopt;
  std::optional<std::string> ext_data = std::nullopt;
  std::optional<std::string> comments = std::nullopt;
  std::optional<std::string> create_by = std::nullopt;
  std::optional<std::string> update_by = std::nullopt;
  std::optional<DateTime> update_time = std::nullopt;
  std::optional<std::string> isin = std::nullopt;
  std::optional<std::string> sedol = std::nullopt;
  std::optional<std::string> parent_order_id = std::nullopt;
  std::optional<std::string> counter_order_id = std::nullopt;
  std::optional<std::string> counter_cl_order_id = std::nullopt;
  std::optional<std::string> cl_order_id = std::nullopt;
  std::optional<std::string> basket_id = std::nullopt;

  // "account_id", "order_id", "trade_id", "trade_date" (a new list each call).
  [[nodiscard]] static std::vector<std::string> keys();
  [[nodiscard]] Row to_row() const;
  // The trade confirmation for the manager. ValueError "{field} {v} does not
  // fit in 32 bits" for a value that the message's int32 field cannot hold.
  [[nodiscard]] biz::msg::TradeConfirm to_trade_confirm() const;
};

}  // namespace velmora::qorin::node_sdk
