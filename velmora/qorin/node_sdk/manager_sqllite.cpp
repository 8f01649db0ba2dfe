#include "velmora/qorin/node_sdk/manager_sqllite.hpp"

#include <array>
#include <utility>

#include "velmora/qorin/node_sdk/record_tables.hpp"

namespace velmora::qorin::node_sdk {

namespace {

using detail::create_table;
using detail::primary_key;

// The indexed column unquoted, so that an older `intra_order` without it fails
// here rather than getting an index on a constant.
constexpr std::string_view k_intra_order_index =
    R"sql(CREATE INDEX IF NOT EXISTS "idx_intra_order_counter_order_id" ON "intra_order" (counter_order_id))sql";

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
  query(create_table("intra_order", detail::kIntraOrderTable, primary_key(detail::kIntraOrderKey)));
  query(k_intra_order_index);
  clean("intra_order");
}

void ManagerSqlLite::init_intra_sub_order() {
  query(create_table("intra_sub_order", detail::kIntraOrderTable, detail::kSubOrderColumns,
                     primary_key(detail::kSubOrderKey)));
  clean("intra_sub_order");
}

void ManagerSqlLite::init_lock_sbl() {
  query(create_table("lock_sbl", detail::kLockSblTable, detail::kLockSblUnique));
  clean("lock_sbl");
}

void ManagerSqlLite::init_intra_tradingrecord() {
  query(create_table("intra_tradingrecord", detail::kTradingRecordTable,
                     primary_key(detail::kTradingRecordKey)));
  clean("intra_tradingrecord");
}

void ManagerSqlLite::init_account_position() {
  query(create_table("account_position", detail::kAccountPositionTable,
                     primary_key(detail::kAccountPositionKey)));
  clean("account_position");
}

void ManagerSqlLite::init_account_asset() {
  query(create_table("account_asset", detail::kAccountAssetTable,
                     primary_key(detail::kAccountAssetKey)));
}

void ManagerSqlLite::init_msg_sequence() {
  query(create_table("msg_sequence", detail::kMsgSequenceTable,
                     primary_key(detail::kMsgSequenceKey)));
  clean("msg_sequence");
}

}  // namespace velmora::qorin::node_sdk
