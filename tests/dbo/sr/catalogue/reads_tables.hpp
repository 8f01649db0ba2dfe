// The warehouse tables the catalogue reads, as the stand-in holds them: the
// columns each read names, texts compared exactly, microsecond times.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/warehouse_tables.hpp"

namespace velmora::testing::tables {

// A table whose column list writes exact-text columns as "{T}".
inline WarehouseTableDef table_def(std::string name, std::string_view columns) {
  std::string out;
  // Copies the list character by character and swaps each marker for kExactText; everything else
  // passes through unchanged.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Near the end substr returns fewer than three characters, which simply do not match, so no
    // length check is needed.
    if (columns.substr(i, 3) == "{T}") {
      out += kExactText;
      // Skips two characters and the loop's own step the third, so "a {T}, b" goes on at the
      // comma.
      i += 2;
    } else {
      out += columns[i];
    }
  }
  return {std::move(name), std::move(out)};
}

// The table name doubles as the name of its key column: "factor_type" gives factor_type,
// factor_type_desc and update_time.
inline WarehouseTableDef type_list(const std::string& name) {
  return table_def(name, name + " {T}, " + name + "_desc {T}, update_time DATETIME(6)");
}

// Tests insert rows without naming columns, so adding or moving a column here means changing those
// value lists as well.
inline WarehouseTableDef factor_info() {
  return table_def("factor_info",
                   "factor_id {T}, factor_no BIGINT, factor_type {T}, process_function {T}, "
                   "create_by {T}, maintain_by {T}, data_source {T}, create_time DATETIME(6), "
                   "update_time DATETIME(6), factor_description {T}, interval_minutes BIGINT");
}

// Filled by position like factor_info, but without a number column, and its last column counts
// milliseconds instead of minutes.
inline WarehouseTableDef indicator_info() {
  return table_def("indicator_info",
                   "indicator_id {T}, indicator_type {T}, process_function {T}, create_by {T}, "
                   "maintain_by {T}, data_source {T}, create_time DATETIME(6), "
                   "update_time DATETIME(6), indicator_desc {T}, interval_ms BIGINT");
}

// One layout for the three sequence registries, so the same rows and checks can run on each of
// them.
inline WarehouseTableDef sequence_registry(const std::string& name) {
  return table_def(name, "factor_id {T}, resample_type {T}, factor_desc {T}");
}

// Columns accept nulls here, so an insert that names just the first four may leave update_time
// out.
inline WarehouseTableDef indicator_values(const std::string& name) {
  return table_def(name,
                   "instrument_id {T}, trade_time DATETIME(6), indicator_id {T}, value DOUBLE, "
                   "update_time DATETIME(6)");
}

// Differs from indicator_values in the id column alone, which is factor_id here.
inline WarehouseTableDef sequence_values(const std::string& name) {
  return table_def(name,
                   "instrument_id {T}, trade_time DATETIME(6), factor_id {T}, value DOUBLE, "
                   "update_time DATETIME(6)");
}

// Carries stat_type where sequence_values has update_time, so one factor can have several values
// at the same time, one for each statistic.
inline WarehouseTableDef sequence_stats(const std::string& name) {
  return table_def(name,
                   "instrument_id {T}, trade_time DATETIME(6), factor_id {T}, stat_type {T}, "
                   "value DOUBLE");
}

inline WarehouseTableDef trade_calendar() {
  return table_def("trade_calendar", "trade_date DATE, market {T}, is_trade INT");
}

// An insert must supply the seven NOT NULL columns, while last_timestamp, the order ids, price,
// quantity and bs_flag may be null.
inline WarehouseTableDef md_transaction() {
  return table_def(
      "md_transaction",
      "md_date DATE NOT NULL, market {T} NOT NULL, channel_id {T} NOT NULL, "
      "instrument_id {T} NOT NULL, biz_index BIGINT NOT NULL, "
      "trade_time DATETIME(6) NOT NULL, last_timestamp DATETIME(6), trade_type {T} NOT "
      "NULL, bid_order_id {T}, ask_order_id {T}, trade_price DOUBLE, trade_qty DOUBLE, "
      "bs_flag {T}");
}

// Source and level are columns of their own, so one instrument can have several rows on the same
// date.
inline WarehouseTableDef instrument_industry() {
  return table_def("instrument_industry",
                   "trade_date DATE, instrument_id {T}, industry_source {T}, industry_level INT, "
                   "industry_code {T}");
}

inline WarehouseTableDef md_snapshot() {
  return table_def("md_snapshot",
                   "md_date DATE, instrument_id {T}, trade_time DATETIME(6), market {T}, "
                   "last_price DOUBLE, volume BIGINT");
}

// `volume_type` lets a test give the shared column another type.
inline WarehouseTableDef md_snapshot_fut(std::string_view volume_type = "BIGINT") {
  // The type is pasted into the column list before the markers are replaced, so "DOUBLE" gives
  // "volume DOUBLE" while md_snapshot keeps BIGINT. The columns shared with md_snapshot stand in
  // another order, so rows written by position do not fit both tables.
  return table_def("md_snapshot_fut",
                   "md_date DATE, instrument_id {T}, md_type {T}, trade_time DATETIME(6), "
                   "open_interest BIGINT, volume " +
                       std::string(volume_type) + ", last_price DOUBLE");
}

// Both prices must stay nullable, because the latest-row tests store rows with one side missing.
inline WarehouseTableDef seq_snapshot() {
  return table_def("seq_snapshot",
                   "md_date DATE, instrument_id {T}, trade_time DATETIME(6), biz_index BIGINT, "
                   "ask_price1 DOUBLE, bid_price1 DOUBLE");
}

inline WarehouseTableDef resample_lob() {
  return table_def("resample_lob",
                   "resample_type {T}, md_date DATE, instrument_id {T}, trade_time DATETIME(6), "
                   "bid_price1 DOUBLE");
}

inline WarehouseTableDef universe() {
  return table_def("universe", "trade_date DATE, instrument_id {T}, universe {T}");
}

// Only the date and the instrument are required, so a test can name the few columns it needs. The
// DECIMAL columns hold four decimal places, enough for a price tick of 0.001. Here update_time has
// no fraction, unlike the DATETIME(6) columns of the other tables.
inline WarehouseTableDef instrument_info() {
  return table_def("instrument_info",
                   "trade_date DATE NOT NULL, instrument_id {T} NOT NULL, security_id {T}, "
                   "market {T}, quote_currency_id {T}, settle_currency_id {T}, "
                   "lot_size DECIMAL(20,4), price_tick DECIMAL(20,4), contract_unit DECIMAL(20,4), "
                   "intraday_trading TINYINT(4), delist_date DATE, list_date DATE, "
                   "instrument_type {T}, instrument_sub_type {T}, symbol {T}, "
                   "min_size DECIMAL(20,4), max_size DECIMAL(20,4), price_cage DECIMAL(20,4), "
                   "posi_qty_ratio_limit DECIMAL(20,4), external_info TEXT, update_time DATETIME, "
                   "enable TINYINT(4), underlying_instrument_id {T}");
}

// The predictor is identified by a number, where the indicator and factor value tables use a text
// id.
inline WarehouseTableDef predictor_table_backtest() {
  return table_def("predictor_table_backtest",
                   "trade_time DATETIME(6), instrument_id {T}, predictor_no BIGINT, value DOUBLE");
}

inline WarehouseTableDef index_weight() {
  return table_def("index_weight",
                   "trade_time DATETIME(6), index_id {T}, instrument_id {T}, weight DOUBLE");
}

inline WarehouseTableDef etf_info() {
  return table_def("etf_info", "instrument_id {T}, symbol {T}");
}

// Both ids are texts: instrument_id is the fund and com_instrument_id one of its components, so a
// fund takes a row for each component.
inline WarehouseTableDef etf_components() {
  return table_def("etf_components",
                   "trade_date DATE, instrument_id {T}, com_instrument_id {T}, amount DOUBLE");
}

// Cash is kept apart from the components and shares the date and instrument_id columns with them.
inline WarehouseTableDef etf_cash_components() {
  return table_def("etf_cash_components", "trade_date DATE, instrument_id {T}, cash DOUBLE");
}

}  // namespace velmora::testing::tables
