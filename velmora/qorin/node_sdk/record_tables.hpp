// The node's records and their store tables, each described once: the
// columns in the table's order with their declared types (DATE and DATETIME
// tell the readers how to type the values), NOT NULL and defaults, the record
// member behind each and its place in the row form, and the key. The store's
// file format is what these build.
#pragma once

#include <array>
#include <string_view>

#include "velmora/qorin/node_sdk/account_records.hpp"
#include "velmora/qorin/node_sdk/field_table.hpp"
#include "velmora/qorin/node_sdk/order_records.hpp"

namespace velmora::qorin::node_sdk::detail {

// `intra_order`: parent orders. `project_id` and `business_type` have no field.
inline constexpr std::array kIntraOrderTable{
    field<&IntraOrder::order_id>("order_id", "TEXT", "NOT NULL", 0),
    field<&IntraOrder::order_time>("order_time", "DATETIME", "NOT NULL", 1),
    field<&IntraOrder::cl_order_id>("cl_order_id", "TEXT", "NOT NULL DEFAULT ''", 16),
    field<&IntraOrder::counter_order_id>("counter_order_id", "TEXT", {}, 30),
    field<&IntraOrder::trade_date>("trade_date", "DATE", "NOT NULL", 2),
    field<&IntraOrder::account_id>("account_id", "TEXT", "NOT NULL DEFAULT ''", 3),
    field<&IntraOrder::strategy_name>("strategy_name", "TEXT", "NOT NULL", 4),
    field<&IntraOrder::counter_id>("counter_id", "TEXT", {}, 32),
    field<&IntraOrder::investor_id>("investor_id", "TEXT", "NOT NULL", 5),
    field<&IntraOrder::trigger_time>("trigger_time", "DATETIME", {}, 33),
    field<&IntraOrder::instrument_id>("instrument_id", "TEXT", "NOT NULL DEFAULT ''", 6),
    field<&IntraOrder::market>("market", "TEXT", "NOT NULL", 7),
    field<&IntraOrder::security_id>("security_id", "TEXT", "NOT NULL", 8),
    field<&IntraOrder::contract_unit>("contract_unit", "REAL", "NOT NULL DEFAULT 1", 17),
    field<&IntraOrder::quote_currency_id>("quote_currency_id", "TEXT", {}, 34),
    field<&IntraOrder::settl_currency_id>("settl_currency_id", "TEXT", {}, 35),
    field<&IntraOrder::side>("side", "INTEGER", "NOT NULL", 9),
    field<&IntraOrder::position_effect>("position_effect", "INTEGER", "NOT NULL", 10),
    field<&IntraOrder::order_qty>("order_qty", "INTEGER", "NOT NULL DEFAULT 0", 11),
    field<&IntraOrder::order_price>("order_price", "REAL", "NOT NULL DEFAULT 0", 12),
    field<&IntraOrder::time_in_force>("time_in_force", "INTEGER", "NOT NULL DEFAULT 0", 18),
    field<&IntraOrder::purpose>("purpose", "INTEGER", "NOT NULL DEFAULT 0", 19),
    field<&IntraOrder::algo_params>("algo_params", "TEXT", "NOT NULL", 13),
    field<&IntraOrder::user_id>("user_id", "TEXT", "NOT NULL", 14),
    field<&IntraOrder::owner_type>("owner_type", "INTEGER", "NOT NULL DEFAULT 0", 20),
    field<&IntraOrder::margin_rate>("margin_rate", "REAL", "DEFAULT 0", 36),
    field<&IntraOrder::margin_calculate_method>("margin_calculate_method", "INTEGER", "DEFAULT 0",
                                                37),
    field<&IntraOrder::fee_rate>("fee_rate", "REAL", "DEFAULT 0", 38),
    field<&IntraOrder::is_pass>("is_pass", "INTEGER", "NOT NULL DEFAULT 0", 21),
    field<&IntraOrder::pre_status>("pre_status", "INTEGER", "DEFAULT 0", 39),
    field<&IntraOrder::order_status>("order_status", "INTEGER", "NOT NULL DEFAULT 0", 22),
    field<&IntraOrder::trade_qty>("trade_qty", "INTEGER", "NOT NULL DEFAULT 0", 23),
    field<&IntraOrder::trade_amt>("trade_amt", "REAL", "NOT NULL DEFAULT 0", 24),
    field<&IntraOrder::last_trade_price>("last_trade_price", "REAL", "DEFAULT 0", 40),
    field<&IntraOrder::last_trade_qty>("last_trade_qty", "INTEGER", "DEFAULT 0", 41),
    field<&IntraOrder::reject_qty>("reject_qty", "INTEGER", "NOT NULL DEFAULT 0", 25),
    field<&IntraOrder::cancel_qty>("cancel_qty", "INTEGER", "NOT NULL DEFAULT 0", 26),
    field<&IntraOrder::cancel_time>("cancel_time", "DATETIME", {}, 42),
    field<&IntraOrder::order_msg>("order_msg", "TEXT", {}, 43),
    field<&IntraOrder::cancel_msg>("cancel_msg", "TEXT", {}, 44),
    field<&IntraOrder::risk_info>("risk_info", "TEXT", "DEFAULT ''", 45),
    field<&IntraOrder::comments>("comments", "TEXT", {}, 46),
    field<&IntraOrder::version>("version", "INTEGER", {}, 47),
    field<&IntraOrder::create_time>("create_time", "DATETIME", "NOT NULL DEFAULT CURRENT_TIMESTAMP",
                                    48),
    field<&IntraOrder::update_time>("update_time", "DATETIME", {}, 49),
    field<&IntraOrder::strategy_id>("strategy_id", "INTEGER", "NOT NULL", 15),
    field<&IntraOrder::order_source>("order_source", "TEXT", "DEFAULT ''", 50),
    field<&IntraOrder::attachment>("attachment", "TEXT", {}, 51),
    field<&IntraOrder::order_amt>("order_amt", "REAL", "NOT NULL DEFAULT 0", 27),
    field<&IntraOrder::order_type>("order_type", "INTEGER", "NOT NULL DEFAULT 0", 28),
    field<&IntraOrder::algo_type>("algo_type", "INTEGER", "NOT NULL DEFAULT 0", 29),
    field<&IntraOrder::parent_order_id>("parent_order_id", "TEXT", {}, 52),
    field<&IntraOrder::security_type>("security_type", "TEXT", {}, 53),
    field<&IntraOrder::basket_id>("basket_id", "TEXT", {}, 54),
    field<&IntraOrder::symbol>("symbol", "TEXT", {}, 55),
    field<&IntraOrder::counter_cl_order_id>("counter_cl_order_id", "TEXT", {}, 31),
    column<IntraOrder>("project_id", "TEXT"),
    column<IntraOrder>("business_type", "TEXT", "NOT NULL DEFAULT ''"),
};
inline constexpr std::array<std::string_view, 3> kIntraOrderKey{"account_id", "order_id",
                                                                "trade_date"};

// `intra_sub_order`: sub-orders, 19 of the order's columns as `intra_order`
// declares them.
inline constexpr std::array<std::string_view, 19> kSubOrderColumns{
    "parent_order_id", "order_id",  "order_time",      "counter_order_id", "trade_date",
    "instrument_id",   "side",      "position_effect", "order_qty",        "order_price",
    "order_status",    "trade_qty", "trade_amt",       "last_trade_price", "reject_qty",
    "cancel_qty",      "order_msg", "create_time",     "update_time"};
inline constexpr std::array<std::string_view, 2> kSubOrderKey{"parent_order_id", "order_id"};

// `intra_tradingrecord`: trades.
inline constexpr std::array kTradingRecordTable{
    field<&IntraTradingRecord::account_id>("account_id", "TEXT", "NOT NULL", 0),
    field<&IntraTradingRecord::order_id>("order_id", "TEXT", "NOT NULL DEFAULT ''", 3),
    field<&IntraTradingRecord::trade_date>("trade_date", "DATE", "NOT NULL", 4),
    field<&IntraTradingRecord::trade_id>("trade_id", "TEXT", "NOT NULL", 5),
    field<&IntraTradingRecord::instrument_id>("instrument_id", "TEXT", "NOT NULL", 6),
    field<&IntraTradingRecord::market>("market", "TEXT", "NOT NULL", 7),
    field<&IntraTradingRecord::security_id>("security_id", "TEXT", "NOT NULL", 8),
    field<&IntraTradingRecord::symbol>("symbol", "TEXT", {}, 33),
    field<&IntraTradingRecord::side>("side", "INTEGER", "NOT NULL", 9),
    field<&IntraTradingRecord::position_effect>("position_effect", "INTEGER", "NOT NULL", 10),
    field<&IntraTradingRecord::trade_qty>("trade_qty", "INTEGER", "NOT NULL DEFAULT 0", 18),
    field<&IntraTradingRecord::price>("price", "REAL", "NOT NULL DEFAULT 0", 19),
    field<&IntraTradingRecord::trade_amt>("trade_amt", "REAL", "NOT NULL DEFAULT 0", 20),
    field<&IntraTradingRecord::commission>("commission", "REAL", "NOT NULL DEFAULT 0", 21),
    field<&IntraTradingRecord::fee>("fee", "REAL", "NOT NULL DEFAULT 0", 22),
    field<&IntraTradingRecord::order_source>("order_source", "TEXT", "NOT NULL DEFAULT ''", 23),
    field<&IntraTradingRecord::user_id>("user_id", "TEXT", "NOT NULL", 13),
    field<&IntraTradingRecord::broker>("broker", "TEXT", "NOT NULL", 14),
    field<&IntraTradingRecord::strategy_name>("strategy_name", "TEXT", "NOT NULL", 15),
    field<&IntraTradingRecord::expiration_date>("expiration_date", "DATE",
                                                "NOT NULL DEFAULT '1970-01-01'", 24),
    field<&IntraTradingRecord::local_currency>("local_currency", "TEXT", {}, 34),
    field<&IntraTradingRecord::settle_datetime>("settle_datetime", "DATETIME", {}, 35),
    field<&IntraTradingRecord::ext_data>("ext_data", "TEXT", {}, 36),
    field<&IntraTradingRecord::comments>("comments", "TEXT", {}, 37),
    field<&IntraTradingRecord::create_by>("create_by", "TEXT", {}, 38),
    field<&IntraTradingRecord::update_by>("update_by", "TEXT", {}, 39),
    field<&IntraTradingRecord::create_time>("create_time", "DATETIME",
                                            "NOT NULL DEFAULT CURRENT_TIMESTAMP", 25),
    field<&IntraTradingRecord::update_time>("update_time", "DATETIME", {}, 40),
    field<&IntraTradingRecord::isin>("isin", "TEXT", {}, 41),
    field<&IntraTradingRecord::sedol>("sedol", "TEXT", {}, 42),
    field<&IntraTradingRecord::parent_order_id>("parent_order_id", "TEXT", {}, 43),
    field<&IntraTradingRecord::strategy_id>("strategy_id", "INTEGER", "NOT NULL DEFAULT 0", 26),
    field<&IntraTradingRecord::order_type>("order_type", "INTEGER", "NOT NULL DEFAULT 0", 27),
    field<&IntraTradingRecord::business_type>("business_type", "TEXT", "NOT NULL", 16),
    field<&IntraTradingRecord::contract_unit>("contract_unit", "REAL", "NOT NULL DEFAULT 1", 28),
    field<&IntraTradingRecord::counter_order_id>("counter_order_id", "TEXT", {}, 44),
    field<&IntraTradingRecord::counter_cl_order_id>("counter_cl_order_id", "TEXT", {}, 45),
    field<&IntraTradingRecord::cl_order_id>("cl_order_id", "TEXT", {}, 46),
    field<&IntraTradingRecord::trade_time>("trade_time", "DATETIME", "NOT NULL", 11),
    field<&IntraTradingRecord::owner_type>("owner_type", "INTEGER", "NOT NULL DEFAULT 0", 29),
    field<&IntraTradingRecord::investor_id>("investor_id", "TEXT", "NOT NULL DEFAULT ''", 17),
    field<&IntraTradingRecord::match_place>("match_place", "INTEGER", "NOT NULL DEFAULT 1", 30),
    field<&IntraTradingRecord::algo_type>("algo_type", "INTEGER", "NOT NULL DEFAULT 0", 31),
    field<&IntraTradingRecord::attachment>("attachment", "TEXT", "NOT NULL DEFAULT ''", 32),
    field<&IntraTradingRecord::order_time>("order_time", "DATETIME", "NOT NULL", 12),
    // Fields with no column.
    field<&IntraTradingRecord::node_name>("node_name", {}, {}, 1),
    field<&IntraTradingRecord::node_type>("node_type", {}, {}, 2),
    field<&IntraTradingRecord::basket_id>("basket_id", {}, {}, 47),
};
inline constexpr std::array<std::string_view, 4> kTradingRecordKey{"account_id", "order_id",
                                                                   "trade_id", "trade_date"};

// `account_position`.
inline constexpr std::array kAccountPositionTable{
    field<&AccountPosition::account_id>("account_id", "TEXT", "NOT NULL", 0),
    field<&AccountPosition::instrument_id>("instrument_id", "TEXT", "NOT NULL", 1),
    field<&AccountPosition::security_id>("security_id", "TEXT", "NOT NULL", 2),
    field<&AccountPosition::market>("market", "TEXT", "NOT NULL", 3),
    field<&AccountPosition::symbol>("symbol", "TEXT", {}, 15),
    field<&AccountPosition::balance>("balance", "INTEGER", "DEFAULT 0", 5),
    field<&AccountPosition::frozen>("frozen", "INTEGER", "DEFAULT 0", 6),
    field<&AccountPosition::sod>("sod", "INTEGER", "DEFAULT 0", 7),
    field<&AccountPosition::available>("available", "INTEGER", "DEFAULT 0", 8),
    field<&AccountPosition::update_time>("update_time", "DATETIME",
                                         "NOT NULL DEFAULT CURRENT_TIMESTAMP", 14),
    field<&AccountPosition::trade_date>("trade_date", "DATE", "NOT NULL", 4),
    field<&AccountPosition::trans_in>("trans_in", "INTEGER", "DEFAULT 0", 9),
    field<&AccountPosition::trans_out>("trans_out", "INTEGER", "DEFAULT 0", 10),
    field<&AccountPosition::buy_in>("buy_in", "INTEGER", "DEFAULT 0", 11),
    field<&AccountPosition::sell_out>("sell_out", "INTEGER", "DEFAULT 0", 12),
    field<&AccountPosition::posi_side>("posi_side", "INTEGER", "NOT NULL DEFAULT 1", 13),
};
inline constexpr std::array<std::string_view, 3> kAccountPositionKey{"account_id", "instrument_id",
                                                                     "posi_side"};

// `account_asset`.
inline constexpr std::array kAccountAssetTable{
    field<&AccountAsset::account_id>("account_id", "TEXT", "NOT NULL DEFAULT ''", 0),
    field<&AccountAsset::currency_id>("currency_id", "TEXT", "NOT NULL DEFAULT 'CNY'", 1),
    field<&AccountAsset::trade_date>("trade_date", "DATE", "NOT NULL DEFAULT (date('now'))", 2),
    field<&AccountAsset::balance>("balance", "REAL", "DEFAULT 0", 3),
    field<&AccountAsset::frozen>("frozen", "REAL", "DEFAULT 0", 4),
    field<&AccountAsset::available>("available", "REAL", "DEFAULT 0", 5),
    field<&AccountAsset::update_time>("update_time", "DATETIME",
                                      "NOT NULL DEFAULT CURRENT_TIMESTAMP", 13),
    field<&AccountAsset::sod>("sod", "REAL", "DEFAULT 0", 6),
    field<&AccountAsset::intraday>("intraday", "REAL", "DEFAULT 0", 7),
    field<&AccountAsset::trans_in>("trans_in", "REAL", "DEFAULT 0", 8),
    field<&AccountAsset::trans_out>("trans_out", "REAL", "DEFAULT 0", 9),
    field<&AccountAsset::market_value>("market_value", "REAL", "DEFAULT 0", 10),
    field<&AccountAsset::long_market_value>("long_market_value", "REAL", "DEFAULT 0", 11),
    field<&AccountAsset::short_market_value>("short_market_value", "REAL", "DEFAULT 0", 12),
};
inline constexpr std::array<std::string_view, 2> kAccountAssetKey{"account_id", "currency_id"};

// `msg_sequence`.
inline constexpr std::array kMsgSequenceTable{
    field<&MsgSequence::key>("key", "TEXT", "NOT NULL", 0),
    field<&MsgSequence::seq>("seq", "INTEGER", "NOT NULL DEFAULT 0", 2),
    field<&MsgSequence::trade_date>("trade_date", "DATE", "NOT NULL", 1),
};
inline constexpr std::array<std::string_view, 2> kMsgSequenceKey{"key", "trade_date"};

// `lock_sbl`: no record type describes it.
inline constexpr std::array kLockSblTable{
    column<NoRecord>("id", "INTEGER", "PRIMARY KEY AUTOINCREMENT"),
    column<NoRecord>("counter_account_id", "TEXT", "NOT NULL"),
    column<NoRecord>("sbl_id", "TEXT", "NOT NULL"),
    column<NoRecord>("strategy_id", "INTEGER", "NOT NULL"),
    column<NoRecord>("instrument_id", "TEXT", "NOT NULL"),
    column<NoRecord>("req_lock_qty", "INTEGER", "NOT NULL"),
    column<NoRecord>("status", "INTEGER", "NOT NULL"),
    column<NoRecord>("cl_order_id", "TEXT", "NOT NULL"),
    column<NoRecord>("trade_date", "DATE", "NOT NULL"),
    column<NoRecord>("intrate", "REAL", "NOT NULL DEFAULT 0"),
    column<NoRecord>("duration", "INTEGER", "NOT NULL DEFAULT 0"),
    column<NoRecord>("min_duration", "INTEGER", "NOT NULL DEFAULT 0"),
    column<NoRecord>("order_msg", "TEXT"),
    column<NoRecord>("create_time", "DATETIME", "NOT NULL DEFAULT CURRENT_TIMESTAMP"),
    column<NoRecord>("update_time", "DATETIME"),
};
inline constexpr std::string_view kLockSblUnique = "UNIQUE (\"strategy_id\", \"cl_order_id\")";

static_assert(places_are_the_field_order(kIntraOrderTable));
static_assert(places_are_the_field_order(kTradingRecordTable));
static_assert(places_are_the_field_order(kAccountPositionTable));
static_assert(places_are_the_field_order(kAccountAssetTable));
static_assert(places_are_the_field_order(kMsgSequenceTable));
static_assert(are_columns(kIntraOrderTable, kIntraOrderKey));
static_assert(are_columns(kIntraOrderTable, kSubOrderColumns));
static_assert(are_columns(kIntraOrderTable, kSubOrderKey));
static_assert(are_columns(kTradingRecordTable, kTradingRecordKey));
static_assert(are_columns(kAccountPositionTable, kAccountPositionKey));
static_assert(are_columns(kAccountAssetTable, kAccountAssetKey));
static_assert(are_columns(kMsgSequenceTable, kMsgSequenceKey));

// A column of `intra_order` with its position there, checked when built.
consteval ColumnAt order_column(const char* name) {
  return column_at(kIntraOrderTable, name);
}

}  // namespace velmora::qorin::node_sdk::detail
