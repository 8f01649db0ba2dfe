// The node's records and their store tables, each described once: the
// columns in the table's order with their declared types (DATE and DATETIME
// tell the readers how to type the values), NOT NULL and defaults, the record
// member behind each and its place in the row form, and the key. The store's
// file format is what these build.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "velmora/qorin/node_sdk/account_records.hpp"
#include "velmora/qorin/node_sdk/field_table.hpp"
#include "velmora/qorin/node_sdk/order_records.hpp"

namespace velmora::qorin::node_sdk::detail {

// `intra_order`: parent orders. `project_id` and `business_type` have no field.
inline constexpr std::array kIntraOrderTable{
    member<&IntraOrder::order_id>("order_id", "TEXT", "NOT NULL", 0),
    member<&IntraOrder::order_time>("order_time", "DATETIME", "NOT NULL", 1),
    member<&IntraOrder::cl_order_id>("cl_order_id", "TEXT", "NOT NULL DEFAULT ''", 16),
    member<&IntraOrder::counter_order_id>("counter_order_id", "TEXT", {}, 30),
    member<&IntraOrder::trade_date>("trade_date", "DATE", "NOT NULL", 2),
    member<&IntraOrder::account_id>("account_id", "TEXT", "NOT NULL DEFAULT ''", 3),
    member<&IntraOrder::strategy_name>("strategy_name", "TEXT", "NOT NULL", 4),
    member<&IntraOrder::counter_id>("counter_id", "TEXT", {}, 32),
    member<&IntraOrder::investor_id>("investor_id", "TEXT", "NOT NULL", 5),
    member<&IntraOrder::trigger_time>("trigger_time", "DATETIME", {}, 33),
    member<&IntraOrder::instrument_id>("instrument_id", "TEXT", "NOT NULL DEFAULT ''", 6),
    member<&IntraOrder::market>("market", "TEXT", "NOT NULL", 7),
    member<&IntraOrder::security_id>("security_id", "TEXT", "NOT NULL", 8),
    member<&IntraOrder::contract_unit>("contract_unit", "REAL", "NOT NULL DEFAULT 1", 17),
    member<&IntraOrder::quote_currency_id>("quote_currency_id", "TEXT", {}, 34),
    member<&IntraOrder::settl_currency_id>("settl_currency_id", "TEXT", {}, 35),
    member<&IntraOrder::side>("side", "INTEGER", "NOT NULL", 9),
    member<&IntraOrder::position_effect>("position_effect", "INTEGER", "NOT NULL", 10),
    member<&IntraOrder::order_qty>("order_qty", "INTEGER", "NOT NULL DEFAULT 0", 11),
    member<&IntraOrder::order_price>("order_price", "REAL", "NOT NULL DEFAULT 0", 12),
    member<&IntraOrder::time_in_force>("time_in_force", "INTEGER", "NOT NULL DEFAULT 0", 18),
    member<&IntraOrder::purpose>("purpose", "INTEGER", "NOT NULL DEFAULT 0", 19),
    member<&IntraOrder::algo_params>("algo_params", "TEXT", "NOT NULL", 13),
    member<&IntraOrder::user_id>("user_id", "TEXT", "NOT NULL", 14),
    member<&IntraOrder::owner_type>("owner_type", "INTEGER", "NOT NULL DEFAULT 0", 20),
    member<&IntraOrder::margin_rate>("margin_rate", "REAL", "DEFAULT 0", 36),
    member<&IntraOrder::margin_calculate_method>("margin_calculate_method", "INTEGER", "DEFAULT 0",
                                                 37),
    member<&IntraOrder::fee_rate>("fee_rate", "REAL", "DEFAULT 0", 38),
    member<&IntraOrder::is_pass>("is_pass", "INTEGER", "NOT NULL DEFAULT 0", 21),
    member<&IntraOrder::pre_status>("pre_status", "INTEGER", "DEFAULT 0", 39),
    member<&IntraOrder::order_status>("order_status", "INTEGER", "NOT NULL DEFAULT 0", 22),
    member<&IntraOrder::trade_qty>("trade_qty", "INTEGER", "NOT NULL DEFAULT 0", 23),
    member<&IntraOrder::trade_amt>("trade_amt", "REAL", "NOT NULL DEFAULT 0", 24),
    member<&IntraOrder::last_trade_price>("last_trade_price", "REAL", "DEFAULT 0", 40),
    member<&IntraOrder::last_trade_qty>("last_trade_qty", "INTEGER", "DEFAULT 0", 41),
    member<&IntraOrder::reject_qty>("reject_qty", "INTEGER", "NOT NULL DEFAULT 0", 25),
    member<&IntraOrder::cancel_qty>("cancel_qty", "INTEGER", "NOT NULL DEFAULT 0", 26),
    member<&IntraOrder::cancel_time>("cancel_time", "DATETIME", {}, 42),
    member<&IntraOrder::order_msg>("order_msg", "TEXT", {}, 43),
    member<&IntraOrder::cancel_msg>("cancel_msg", "TEXT", {}, 44),
    member<&IntraOrder::risk_info>("risk_info", "TEXT", "DEFAULT ''", 45),
    member<&IntraOrder::comments>("comments", "TEXT", {}, 46),
    member<&IntraOrder::version>("version", "INTEGER", {}, 47),
    member<&IntraOrder::create_time>("create_time", "DATETIME",
                                     "NOT NULL DEFAULT CURRENT_TIMESTAMP", 48),
    member<&IntraOrder::update_time>("update_time", "DATETIME", {}, 49),
    member<&IntraOrder::strategy_id>("strategy_id", "INTEGER", "NOT NULL", 15),
    member<&IntraOrder::order_source>("order_source", "TEXT", "DEFAULT ''", 50),
    member<&IntraOrder::attachment>("attachment", "TEXT", {}, 51),
    member<&IntraOrder::order_amt>("order_amt", "REAL", "NOT NULL DEFAULT 0", 27),
    member<&IntraOrder::order_type>("order_type", "INTEGER", "NOT NULL DEFAULT 0", 28),
    member<&IntraOrder::algo_type>("algo_type", "INTEGER", "NOT NULL DEFAULT 0", 29),
    member<&IntraOrder::parent_order_id>("parent_order_id", "TEXT", {}, 52),
    member<&IntraOrder::security_type>("security_type", "TEXT", {}, 53),
    member<&IntraOrder::basket_id>("basket_id", "TEXT", {}, 54),
    member<&IntraOrder::symbol>("symbol", "TEXT", {}, 55),
    member<&IntraOrder::counter_cl_order_id>("counter_cl_order_id", "TEXT", {}, 31),
    column<IntraOrder>("project_id", "TEXT"),
    column<IntraOrder>("business_type", "TEXT", "NOT NULL DEFAULT ''"),
};
// The key that IntraOrder::keys() hands out. trade_date is part of it, so the same account and
// order id on two days make two orders. The size is written out and has to change with the list:
// one name too many does not compile, and one too few leaves an empty string_view at the end.
inline constexpr std::array<std::string_view, 3> kIntraOrderKey{"account_id", "order_id",
                                                                "trade_date"};

// `intra_sub_order`: sub-orders, 19 of the order's columns as `intra_order`
// declares them.
inline constexpr std::array<std::string_view, 19> kSubOrderColumns{
    "parent_order_id", "order_id",  "order_time",      "counter_order_id", "trade_date",
    "instrument_id",   "side",      "position_effect", "order_qty",        "order_price",
    "order_status",    "trade_qty", "trade_amt",       "last_trade_price", "reject_qty",
    "cancel_qty",      "order_msg", "create_time",     "update_time"};
// A sub-order is known by its parent and its own id. With parents P1 and P2, (P1, S1), (P1, S2)
// and (P2, S1) are three keys. Neither account_id nor trade_date is in it, unlike the parent
// order's key; account_id is not among the 19 columns at all, so the account of a sub-order has to
// come from the order that parent_order_id names.
inline constexpr std::array<std::string_view, 2> kSubOrderKey{"parent_order_id", "order_id"};

// The counter's state of a parent order, the entries that the cycle writes over
// the stored order, in the order it writes them.
inline constexpr std::array<std::string_view, 14> kParentOrderStatus{
    "account_id", "order_id",         "parent_order_id", "counter_order_id", "counter_cl_order_id",
    "trade_date", "last_trade_price", "trade_qty",       "trade_amt",        "cancel_qty",
    "reject_qty", "order_status",     "order_msg",       "update_time"};

// A counter sub-order as the cycle writes it into `intra_sub_order`.
inline constexpr std::array<std::string_view, 17> kSubOrderState{
    "order_id",   "parent_order_id",  "instrument_id", "counter_order_id",
    "trade_date", "last_trade_price", "order_qty",     "trade_qty",
    "side",       "position_effect",  "trade_amt",     "cancel_qty",
    "reject_qty", "order_status",     "order_msg",     "order_time",
    "update_time"};

// `intra_tradingrecord`: trades.
inline constexpr std::array kTradingRecordTable{
    member<&IntraTradingRecord::account_id>("account_id", "TEXT", "NOT NULL", 0),
    member<&IntraTradingRecord::order_id>("order_id", "TEXT", "NOT NULL DEFAULT ''", 3),
    member<&IntraTradingRecord::trade_date>("trade_date", "DATE", "NOT NULL", 4),
    member<&IntraTradingRecord::trade_id>("trade_id", "TEXT", "NOT NULL", 5),
    member<&IntraTradingRecord::instrument_id>("instrument_id", "TEXT", "NOT NULL", 6),
    member<&IntraTradingRecord::market>("market", "TEXT", "NOT NULL", 7),
    member<&IntraTradingRecord::security_id>("security_id", "TEXT", "NOT NULL", 8),
    member<&IntraTradingRecord::symbol>("symbol", "TEXT", {}, 33),
    member<&IntraTradingRecord::side>("side", "INTEGER", "NOT NULL", 9),
    member<&IntraTradingRecord::position_effect>("position_effect", "INTEGER", "NOT NULL", 10),
    member<&IntraTradingRecord::trade_qty>("trade_qty", "INTEGER", "NOT NULL DEFAULT 0", 18),
    member<&IntraTradingRecord::price>("price", "REAL", "NOT NULL DEFAULT 0", 19),
    member<&IntraTradingRecord::trade_amt>("trade_amt", "REAL", "NOT NULL DEFAULT 0", 20),
    member<&IntraTradingRecord::commission>("commission", "REAL", "NOT NULL DEFAULT 0", 21),
    member<&IntraTradingRecord::fee>("fee", "REAL", "NOT NULL DEFAULT 0", 22),
    member<&IntraTradingRecord::order_source>("order_source", "TEXT", "NOT NULL DEFAULT ''", 23),
    member<&IntraTradingRecord::user_id>("user_id", "TEXT", "NOT NULL", 13),
    member<&IntraTradingRecord::broker>("broker", "TEXT", "NOT NULL", 14),
    member<&IntraTradingRecord::strategy_name>("strategy_name", "TEXT", "NOT NULL", 15),
    member<&IntraTradingRecord::expiration_date>("expiration_date", "DATE",
                                                 "NOT NULL DEFAULT '1970-01-01'", 24),
    member<&IntraTradingRecord::local_currency>("local_currency", "TEXT", {}, 34),
    member<&IntraTradingRecord::settle_datetime>("settle_datetime", "DATETIME", {}, 35),
    member<&IntraTradingRecord::ext_data>("ext_data", "TEXT", {}, 36),
    member<&IntraTradingRecord::comments>("comments", "TEXT", {}, 37),
    member<&IntraTradingRecord::create_by>("create_by", "TEXT", {}, 38),
    member<&IntraTradingRecord::update_by>("update_by", "TEXT", {}, 39),
    member<&IntraTradingRecord::create_time>("create_time", "DATETIME",
                                             "NOT NULL DEFAULT CURRENT_TIMESTAMP", 25),
    member<&IntraTradingRecord::update_time>("update_time", "DATETIME", {}, 40),
    member<&IntraTradingRecord::isin>("isin", "TEXT", {}, 41),
    member<&IntraTradingRecord::sedol>("sedol", "TEXT", {}, 42),
    member<&IntraTradingRecord::parent_order_id>("parent_order_id", "TEXT", {}, 43),
    member<&IntraTradingRecord::strategy_id>("strategy_id", "INTEGER", "NOT NULL DEFAULT 0", 26),
    member<&IntraTradingRecord::order_type>("order_type", "INTEGER", "NOT NULL DEFAULT 0", 27),
    member<&IntraTradingRecord::business_type>("business_type", "TEXT", "NOT NULL", 16),
    member<&IntraTradingRecord::contract_unit>("contract_unit", "REAL", "NOT NULL DEFAULT 1", 28),
    member<&IntraTradingRecord::counter_order_id>("counter_order_id", "TEXT", {}, 44),
    member<&IntraTradingRecord::counter_cl_order_id>("counter_cl_order_id", "TEXT", {}, 45),
    member<&IntraTradingRecord::cl_order_id>("cl_order_id", "TEXT", {}, 46),
    member<&IntraTradingRecord::trade_time>("trade_time", "DATETIME", "NOT NULL", 11),
    member<&IntraTradingRecord::owner_type>("owner_type", "INTEGER", "NOT NULL DEFAULT 0", 29),
    member<&IntraTradingRecord::investor_id>("investor_id", "TEXT", "NOT NULL DEFAULT ''", 17),
    member<&IntraTradingRecord::match_place>("match_place", "INTEGER", "NOT NULL DEFAULT 1", 30),
    member<&IntraTradingRecord::algo_type>("algo_type", "INTEGER", "NOT NULL DEFAULT 0", 31),
    member<&IntraTradingRecord::attachment>("attachment", "TEXT", "NOT NULL DEFAULT ''", 32),
    member<&IntraTradingRecord::order_time>("order_time", "DATETIME", "NOT NULL", 12),
    // Fields with no column.
    member<&IntraTradingRecord::node_name>("node_name", {}, {}, 1),
    member<&IntraTradingRecord::node_type>("node_type", {}, {}, 2),
    member<&IntraTradingRecord::basket_id>("basket_id", {}, {}, 47),
};
// order_id alone cannot tell trades apart: an order may fill in several trades, and the field is
// "" by default. Fills T1 and T2 of one order on one day differ in trade_id only. The four columns
// are NOT NULL, so no part of the key is null, but both ids default to empty text: two records
// built with neither id, for the same account and day, share one key.
inline constexpr std::array<std::string_view, 4> kTradingRecordKey{"account_id", "order_id",
                                                                   "trade_id", "trade_date"};

// `account_position`.
inline constexpr std::array kAccountPositionTable{
    member<&AccountPosition::account_id>("account_id", "TEXT", "NOT NULL", 0),
    member<&AccountPosition::instrument_id>("instrument_id", "TEXT", "NOT NULL", 1),
    member<&AccountPosition::security_id>("security_id", "TEXT", "NOT NULL", 2),
    member<&AccountPosition::market>("market", "TEXT", "NOT NULL", 3),
    member<&AccountPosition::symbol>("symbol", "TEXT", {}, 15),
    member<&AccountPosition::balance>("balance", "INTEGER", "DEFAULT 0", 5),
    member<&AccountPosition::frozen>("frozen", "INTEGER", "DEFAULT 0", 6),
    member<&AccountPosition::sod>("sod", "INTEGER", "DEFAULT 0", 7),
    member<&AccountPosition::available>("available", "INTEGER", "DEFAULT 0", 8),
    member<&AccountPosition::update_time>("update_time", "DATETIME",
                                          "NOT NULL DEFAULT CURRENT_TIMESTAMP", 14),
    member<&AccountPosition::trade_date>("trade_date", "DATE", "NOT NULL", 4),
    member<&AccountPosition::trans_in>("trans_in", "INTEGER", "DEFAULT 0", 9),
    member<&AccountPosition::trans_out>("trans_out", "INTEGER", "DEFAULT 0", 10),
    member<&AccountPosition::buy_in>("buy_in", "INTEGER", "DEFAULT 0", 11),
    member<&AccountPosition::sell_out>("sell_out", "INTEGER", "DEFAULT 0", 12),
    member<&AccountPosition::posi_side>("posi_side", "INTEGER", "NOT NULL DEFAULT 1", 13),
};
// trade_date is a NOT NULL column but no part of the key, so a position of the next day has the
// same key as that of the day before and does not count as a new one. posi_side is part of it: the
// same account and instrument with posi_side 1 and with 2 are two positions. The column defaults
// to 1, so a row written without a side falls under 1.
inline constexpr std::array<std::string_view, 3> kAccountPositionKey{"account_id", "instrument_id",
                                                                     "posi_side"};

// `account_asset`.
inline constexpr std::array kAccountAssetTable{
    member<&AccountAsset::account_id>("account_id", "TEXT", "NOT NULL DEFAULT ''", 0),
    member<&AccountAsset::currency_id>("currency_id", "TEXT", "NOT NULL DEFAULT 'CNY'", 1),
    member<&AccountAsset::trade_date>("trade_date", "DATE", "NOT NULL DEFAULT (date('now'))", 2),
    member<&AccountAsset::balance>("balance", "REAL", "DEFAULT 0", 3),
    member<&AccountAsset::frozen>("frozen", "REAL", "DEFAULT 0", 4),
    member<&AccountAsset::available>("available", "REAL", "DEFAULT 0", 5),
    member<&AccountAsset::update_time>("update_time", "DATETIME",
                                       "NOT NULL DEFAULT CURRENT_TIMESTAMP", 13),
    member<&AccountAsset::sod>("sod", "REAL", "DEFAULT 0", 6),
    member<&AccountAsset::intraday>("intraday", "REAL", "DEFAULT 0", 7),
    member<&AccountAsset::trans_in>("trans_in", "REAL", "DEFAULT 0", 8),
    member<&AccountAsset::trans_out>("trans_out", "REAL", "DEFAULT 0", 9),
    member<&AccountAsset::market_value>("market_value", "REAL", "DEFAULT 0", 10),
    member<&AccountAsset::long_market_value>("long_market_value", "REAL", "DEFAULT 0", 11),
    member<&AccountAsset::short_market_value>("short_market_value", "REAL", "DEFAULT 0", 12),
};
// One key for each account and currency, whatever the trade date. Both columns have defaults, ''
// and 'CNY', so a row written without a currency takes the CNY key of its account, the same as one
// that names CNY.
inline constexpr std::array<std::string_view, 2> kAccountAssetKey{"account_id", "currency_id"};

// `msg_sequence`.
inline constexpr std::array kMsgSequenceTable{
    member<&MsgSequence::key>("key", "TEXT", "NOT NULL", 0),
    member<&MsgSequence::seq>("seq", "INTEGER", "NOT NULL DEFAULT 0", 2),
    member<&MsgSequence::trade_date>("trade_date", "DATE", "NOT NULL", 1),
};
// Here the day is in the key, so a sequence is counted per trade date: if a key stands at 57 on
// one day, its row for the next day is another one, whose seq starts from the default 0 unless it
// is given. seq is the value that changes and so stays out of the key.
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
// A finished piece of SQL, not a list of names, so none of the assertions below looks at it: if
// either column is renamed, change it here as well. id is the primary key, and this is the rule
// that keeps one strategy from holding two rows with the same cl_order_id. trade_date is not in
// it, so a cl_order_id that a strategy uses again on a later day conflicts with the old row, while
// strategies 1 and 2 may both use C1.
inline constexpr std::string_view kLockSblUnique = "UNIQUE (\"strategy_id\", \"cl_order_id\")";

// The entries stand in column order and the last argument gives the field order, 0 to 55 for the
// 56 fields: cl_order_id is the third column but the seventeenth field, so its place is 16. A
// field put into the middle of the struct moves each later field by one, and their places have to
// move with it. project_id and business_type are given no place, as the record has no such fields.
static_assert(places_are_the_field_order(kIntraOrderTable));
// 48 fields, places 0 to 47. node_name, node_type and basket_id hold places 1, 2 and 47 with an
// empty SQL type, which marks an entry that is no column. They have to stay in the table all the
// same: without them the places would have gaps, and the row form is built from this table.
static_assert(places_are_the_field_order(kTradingRecordTable));
// 16 entries, each both a field and a column, in two different orders: symbol is the fifth column
// and the last field, place 15, and trade_date is the eleventh column with place 4. Code that
// reads stored rows goes by the position of the entry, not by its place.
static_assert(places_are_the_field_order(kAccountPositionTable));
// update_time alone is out of step here: it is the seventh column and the last field, place 13.
// The seven entries after it, sod to short_market_value, therefore have places one below their
// position, 6 to 12 for positions 7 to 13.
static_assert(places_are_the_field_order(kAccountAssetTable));
// In column order the places are 0, 2, 1, since the record has trade_date before seq.
// kLockSblTable has no line of this kind because no record, and so no field order, stands behind
// it.
static_assert(places_are_the_field_order(kMsgSequenceTable));
// Columns are found by name, so a misspelt or renamed one would otherwise come to light only when
// the code runs. With these checks it stops the build.
static_assert(are_columns(kIntraOrderTable, kIntraOrderKey));
// Sub-orders have no column table of their own; type, NOT NULL and default come from the entry of
// the same name in kIntraOrderTable. order_price, for example, is REAL NOT NULL DEFAULT 0 in both.
// A column wanted for sub-orders therefore needs an entry there first, which also makes it a
// column of the parent orders.
static_assert(are_columns(kIntraOrderTable, kSubOrderColumns));
// This looks in the full order table. That both names are also among kSubOrderColumns has to be
// kept in mind when either list changes.
static_assert(are_columns(kIntraOrderTable, kSubOrderKey));
// These entries go over a row of `intra_order`, so each must be a column there. The list holds the
// whole key of that table, account_id, order_id and trade_date, so a set of them is enough to find
// its order; keep those three when changing it.
static_assert(are_columns(kIntraOrderTable, kParentOrderStatus));
// Checked against the 19 sub-order columns and not the order table, where account_id would pass
// although `intra_sub_order` has no such column. The 17 names leave out order_price and
// create_time; these are NOT NULL but have the defaults 0 and CURRENT_TIMESTAMP, so a new row
// written from this state alone can still be stored. An empty name, left by a size larger than the
// list, fails here too.
static_assert(std::ranges::all_of(kSubOrderState, [](std::string_view name) {
  return std::ranges::find(kSubOrderColumns, name) != kSubOrderColumns.end();
}));
// A key name has to be a stored column and not just an entry of the table, so node_name, node_type
// and basket_id could not serve.
static_assert(are_columns(kTradingRecordTable, kTradingRecordKey));
// AccountPosition::keys() returns the same list, so a change to it reaches the callers of that
// method as well as the store.
static_assert(are_columns(kAccountPositionTable, kAccountPositionKey));
static_assert(are_columns(kAccountAssetTable, kAccountAssetKey));
// `lock_sbl` needs no such line: its primary key is declared on the id column itself.
static_assert(are_columns(kMsgSequenceTable, kMsgSequenceKey));

// A column of `intra_order` with its position there, checked when built.
consteval ColumnAt order_column(const char* name) {
  // The hint is the position among the entries, not the place in the row form: for "cl_order_id"
  // it is 2, not 16. In a stored row laid out as the table, field() finds the column at index 2 at
  // once. In a row from IntraOrder::to_row(), index 2 holds trade_date, the names differ, and
  // field() goes on to search by name, so the value is still right and just slower to reach. Being
  // consteval, it takes only names known at build time.
  return column_at(kIntraOrderTable, name);
}

}  // namespace velmora::qorin::node_sdk::detail
