#include "velmora/qorin/node_sdk/manager_sqllite.hpp"

#include <array>
#include <utility>

namespace velmora::qorin::node_sdk {

namespace {

// The store's file format: column order, declared types (DATE and DATETIME
// tell the readers how to type the values), NOT NULL, defaults and keys.
constexpr std::string_view k_intra_order =
    R"sql(CREATE TABLE IF NOT EXISTS "intra_order" (
        "order_id" TEXT NOT NULL,
        "order_time" DATETIME NOT NULL,
        "cl_order_id" TEXT NOT NULL DEFAULT '',
        "counter_order_id" TEXT,
        "trade_date" DATE NOT NULL,
        "account_id" TEXT NOT NULL DEFAULT '',
        "strategy_name" TEXT NOT NULL,
        "counter_id" TEXT,
        "investor_id" TEXT NOT NULL,
        "trigger_time" DATETIME,
        "instrument_id" TEXT NOT NULL DEFAULT '',
        "market" TEXT NOT NULL,
        "security_id" TEXT NOT NULL,
        "contract_unit" REAL NOT NULL DEFAULT 1,
        "quote_currency_id" TEXT,
        "settl_currency_id" TEXT,
        "side" INTEGER NOT NULL,
        "position_effect" INTEGER NOT NULL,
        "order_qty" INTEGER NOT NULL DEFAULT 0,
        "order_price" REAL NOT NULL DEFAULT 0,
        "time_in_force" INTEGER NOT NULL DEFAULT 0,
        "purpose" INTEGER NOT NULL DEFAULT 0,
        "algo_params" TEXT NOT NULL,
        "user_id" TEXT NOT NULL,
        "owner_type" INTEGER NOT NULL DEFAULT 0,
        "margin_rate" REAL DEFAULT 0,
        "margin_calculate_method" INTEGER DEFAULT 0,
        "fee_rate" REAL DEFAULT 0,
        "is_pass" INTEGER NOT NULL DEFAULT 0,
        "pre_status" INTEGER DEFAULT 0,
        "order_status" INTEGER NOT NULL DEFAULT 0,
        "trade_qty" INTEGER NOT NULL DEFAULT 0,
        "trade_amt" REAL NOT NULL DEFAULT 0,
        "last_trade_price" REAL DEFAULT 0,
        "last_trade_qty" INTEGER DEFAULT 0,
        "reject_qty" INTEGER NOT NULL DEFAULT 0,
        "cancel_qty" INTEGER NOT NULL DEFAULT 0,
        "cancel_time" DATETIME,
        "order_msg" TEXT,
        "cancel_msg" TEXT,
        "risk_info" TEXT DEFAULT '',
        "comments" TEXT,
        "version" INTEGER,
        "create_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
        "update_time" DATETIME,
        "strategy_id" INTEGER NOT NULL,
        "order_source" TEXT DEFAULT '',
        "attachment" TEXT,
        "order_amt" REAL NOT NULL DEFAULT 0,
        "order_type" INTEGER NOT NULL DEFAULT 0,
        "algo_type" INTEGER NOT NULL DEFAULT 0,
        "parent_order_id" TEXT,
        "security_type" TEXT,
        "basket_id" TEXT,
        "symbol" TEXT,
        "counter_cl_order_id" TEXT,
        "project_id" TEXT,
        "business_type" TEXT NOT NULL DEFAULT '',
        PRIMARY KEY ("account_id", "order_id", "trade_date")
    ))sql";

// The indexed column unquoted, so that an older `intra_order` without it fails
// here rather than getting an index on a constant.
constexpr std::string_view k_intra_order_index =
    R"sql(CREATE INDEX IF NOT EXISTS "idx_intra_order_counter_order_id" ON "intra_order" (counter_order_id))sql";

constexpr std::string_view k_intra_sub_order =
    R"sql(CREATE TABLE IF NOT EXISTS "intra_sub_order" (
        "parent_order_id" TEXT,
        "order_id" TEXT NOT NULL,
        "order_time" DATETIME NOT NULL,
        "counter_order_id" TEXT,
        "trade_date" DATE NOT NULL,
        "instrument_id" TEXT NOT NULL DEFAULT '',
        "side" INTEGER NOT NULL,
        "position_effect" INTEGER NOT NULL,
        "order_qty" INTEGER NOT NULL DEFAULT 0,
        "order_price" REAL NOT NULL DEFAULT 0,
        "order_status" INTEGER NOT NULL DEFAULT 0,
        "trade_qty" INTEGER NOT NULL DEFAULT 0,
        "trade_amt" REAL NOT NULL DEFAULT 0,
        "last_trade_price" REAL DEFAULT 0,
        "reject_qty" INTEGER NOT NULL DEFAULT 0,
        "cancel_qty" INTEGER NOT NULL DEFAULT 0,
        "order_msg" TEXT,
        "create_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
        "update_time" DATETIME,
        PRIMARY KEY ("parent_order_id", "order_id")
    ))sql";

constexpr std::string_view k_intra_tradingrecord =
    R"sql(CREATE TABLE IF NOT EXISTS "intra_tradingrecord" (
        "account_id" TEXT NOT NULL,
        "order_id" TEXT NOT NULL DEFAULT '',
        "trade_date" DATE NOT NULL,
        "trade_id" TEXT NOT NULL,
        "instrument_id" TEXT NOT NULL,
        "market" TEXT NOT NULL,
        "security_id" TEXT NOT NULL,
        "symbol" TEXT,
        "side" INTEGER NOT NULL,
        "position_effect" INTEGER NOT NULL,
        "trade_qty" INTEGER NOT NULL DEFAULT 0,
        "price" REAL NOT NULL DEFAULT 0,
        "trade_amt" REAL NOT NULL DEFAULT 0,
        "commission" REAL NOT NULL DEFAULT 0,
        "fee" REAL NOT NULL DEFAULT 0,
        "order_source" TEXT NOT NULL DEFAULT '',
        "user_id" TEXT NOT NULL,
        "broker" TEXT NOT NULL,
        "strategy_name" TEXT NOT NULL,
        "expiration_date" DATE NOT NULL DEFAULT '1970-01-01',
        "local_currency" TEXT,
        "settle_datetime" DATETIME,
        "ext_data" TEXT,
        "comments" TEXT,
        "create_by" TEXT,
        "update_by" TEXT,
        "create_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
        "update_time" DATETIME,
        "isin" TEXT,
        "sedol" TEXT,
        "parent_order_id" TEXT,
        "strategy_id" INTEGER NOT NULL DEFAULT 0,
        "order_type" INTEGER NOT NULL DEFAULT 0,
        "business_type" TEXT NOT NULL,
        "contract_unit" REAL NOT NULL DEFAULT 1,
        "counter_order_id" TEXT,
        "counter_cl_order_id" TEXT,
        "cl_order_id" TEXT,
        "trade_time" DATETIME NOT NULL,
        "owner_type" INTEGER NOT NULL DEFAULT 0,
        "investor_id" TEXT NOT NULL DEFAULT '',
        "match_place" INTEGER NOT NULL DEFAULT 1,
        "algo_type" INTEGER NOT NULL DEFAULT 0,
        "attachment" TEXT NOT NULL DEFAULT '',
        "order_time" DATETIME NOT NULL,
        PRIMARY KEY ("account_id", "order_id", "trade_id", "trade_date")
    ))sql";

constexpr std::string_view k_account_position =
    R"sql(CREATE TABLE IF NOT EXISTS "account_position" (
        "account_id" TEXT NOT NULL,
        "instrument_id" TEXT NOT NULL,
        "security_id" TEXT NOT NULL,
        "market" TEXT NOT NULL,
        "symbol" TEXT,
        "balance" INTEGER DEFAULT 0,
        "frozen" INTEGER DEFAULT 0,
        "sod" INTEGER DEFAULT 0,
        "available" INTEGER DEFAULT 0,
        "update_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
        "trade_date" DATE NOT NULL,
        "trans_in" INTEGER DEFAULT 0,
        "trans_out" INTEGER DEFAULT 0,
        "buy_in" INTEGER DEFAULT 0,
        "sell_out" INTEGER DEFAULT 0,
        "posi_side" INTEGER NOT NULL DEFAULT 1,
        PRIMARY KEY ("account_id", "instrument_id", "posi_side")
    ))sql";

constexpr std::string_view k_account_asset =
    R"sql(CREATE TABLE IF NOT EXISTS "account_asset" (
        "account_id" TEXT NOT NULL DEFAULT '',
        "currency_id" TEXT NOT NULL DEFAULT 'CNY',
        "trade_date" DATE NOT NULL DEFAULT (date('now')),
        "balance" REAL DEFAULT 0,
        "frozen" REAL DEFAULT 0,
        "available" REAL DEFAULT 0,
        "update_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
        "sod" REAL DEFAULT 0,
        "intraday" REAL DEFAULT 0,
        "trans_in" REAL DEFAULT 0,
        "trans_out" REAL DEFAULT 0,
        "market_value" REAL DEFAULT 0,
        "long_market_value" REAL DEFAULT 0,
        "short_market_value" REAL DEFAULT 0,
        PRIMARY KEY ("account_id", "currency_id")
    ))sql";

constexpr std::string_view k_lock_sbl =
    R"sql(CREATE TABLE IF NOT EXISTS "lock_sbl" (
        "id" INTEGER PRIMARY KEY AUTOINCREMENT,
        "counter_account_id" TEXT NOT NULL,
        "sbl_id" TEXT NOT NULL,
        "strategy_id" INTEGER NOT NULL,
        "instrument_id" TEXT NOT NULL,
        "req_lock_qty" INTEGER NOT NULL,
        "status" INTEGER NOT NULL,
        "cl_order_id" TEXT NOT NULL,
        "trade_date" DATE NOT NULL,
        "intrate" REAL NOT NULL DEFAULT 0,
        "duration" INTEGER NOT NULL DEFAULT 0,
        "min_duration" INTEGER NOT NULL DEFAULT 0,
        "order_msg" TEXT,
        "create_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
        "update_time" DATETIME,
        UNIQUE ("strategy_id", "cl_order_id")
    ))sql";

constexpr std::string_view k_msg_sequence =
    R"sql(CREATE TABLE IF NOT EXISTS "msg_sequence" (
        "key" TEXT NOT NULL,
        "seq" INTEGER NOT NULL DEFAULT 0,
        "trade_date" DATE NOT NULL,
        PRIMARY KEY ("key", "trade_date")
    ))sql";

}  // namespace

ManagerSqlLite::ManagerSqlLite(Date trade_date_, std::string db_url)
    : Database(std::move(db_url)), trade_date(trade_date_) {
  init_intra_order();
  init_intra_sub_order();
  init_intra_tradingrecord();
  init_account_position();
  init_account_asset();
  init_lock_sbl();
  init_msg_sequence();
}

void ManagerSqlLite::clean(std::string_view table) {
  const std::array<Value, 1> params{Value(trade_date.iso())};
  // The column stays unquoted: SQLite reads a double-quoted name that is not a
  // column as a text literal, which would make an older layout without
  // `trade_date` lose every row here instead of failing.
  query("DELETE FROM \"" + std::string(table) + "\" WHERE trade_date != ?", params,
        ReturnFormat::records);
}

void ManagerSqlLite::init_intra_order() {
  query(k_intra_order);
  query(k_intra_order_index);
  clean("intra_order");
}

void ManagerSqlLite::init_intra_sub_order() {
  query(k_intra_sub_order);
  clean("intra_sub_order");
}

void ManagerSqlLite::init_lock_sbl() {
  query(k_lock_sbl);
  clean("lock_sbl");
}

void ManagerSqlLite::init_intra_tradingrecord() {
  query(k_intra_tradingrecord);
  clean("intra_tradingrecord");
}

void ManagerSqlLite::init_account_position() {
  query(k_account_position);
  clean("account_position");
}

void ManagerSqlLite::init_account_asset() {
  query(k_account_asset);
}

void ManagerSqlLite::init_msg_sequence() {
  query(k_msg_sequence);
  clean("msg_sequence");
}

}  // namespace velmora::qorin::node_sdk
