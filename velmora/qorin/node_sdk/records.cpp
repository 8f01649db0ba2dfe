/*
 * Answers for the five record types from their table descriptions: keys() from the key array,
 * to_row() from the column table. A changed key or column is therefore edited in
 * record_tables.hpp, not here. The bodies are kept out of order_records.hpp because
 * record_tables.hpp itself includes that header.
 */
#include "velmora/qorin/node_sdk/account_records.hpp"
#include "velmora/qorin/node_sdk/order_records.hpp"
#include "velmora/qorin/node_sdk/record_tables.hpp"

namespace velmora::qorin::node_sdk {

std::vector<std::string> IntraOrder::keys() {
  return detail::key_list(detail::kIntraOrderKey);
}
std::vector<std::string> IntraTradingRecord::keys() {
  return detail::key_list(detail::kTradingRecordKey);
}
std::vector<std::string> AccountPosition::keys() {
  return detail::key_list(detail::kAccountPositionKey);
}
std::vector<std::string> AccountAsset::keys() {
  return detail::key_list(detail::kAccountAssetKey);
}
std::vector<std::string> MsgSequence::keys() {
  return detail::key_list(detail::kMsgSequenceKey);
}

// Entries follow the places, not the columns: cl_order_id comes at index 16.
Row IntraOrder::to_row() const {
  return detail::row_form<detail::kIntraOrderTable>(*this);
}
Row IntraTradingRecord::to_row() const {
  return detail::row_form<detail::kTradingRecordTable>(*this);
}
Row AccountPosition::to_row() const {
  return detail::row_form<detail::kAccountPositionTable>(*this);
}
Row AccountAsset::to_row() const {
  return detail::row_form<detail::kAccountAssetTable>(*this);
}
Row MsgSequence::to_row() const {
  return detail::row_form<detail::kMsgSequenceTable>(*this);
}

}  // namespace velmora::qorin::node_sdk
