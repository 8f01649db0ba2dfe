#include "velmora/qorin/node_sdk/store_lookup.hpp"

#include <algorithm>

#include "velmora/dbo/database/engine.hpp"

namespace velmora::qorin::node_sdk::detail {

void query_in_slices(Database& db, std::string_view head, std::string_view tail,
                     const std::vector<Value>& fixed, const std::vector<std::string>& ids,
                     const std::function<void(const Row&)>& each) {
  const std::size_t limit = db.engine->dialect().max_parameters();
  const std::size_t per_slice =
      std::max<std::size_t>(1, std::min<std::size_t>(limit, 30000) - fixed.size());
  std::vector<Value> params;
  for (std::size_t start = 0; start < ids.size(); start += per_slice) {
    const std::size_t end = std::min(ids.size(), start + per_slice);
    std::string sql(head);
    sql += '(';
    params.assign(fixed.begin(), fixed.end());
    for (std::size_t i = start; i < end; ++i) {
      sql += i == start ? "?" : ", ?";
      params.emplace_back(ids[i]);
    }
    sql += ')';
    sql += tail;
    const QueryResult result = db.query(sql, params, ReturnFormat::records);
    if (!result.is_records()) continue;
    for (const Row& row : result.records()) each(row);
  }
}

Table account_position_table(const std::vector<Row>& rows) {
  static const std::pair<const char*, DataType> kColumns[] = {
      {"account_id", DataType::String},  {"instrument_id", DataType::String},
      {"security_id", DataType::String}, {"market", DataType::String},
      {"symbol", DataType::String},      {"balance", DataType::Int64},
      {"frozen", DataType::Int64},       {"sod", DataType::Int64},
      {"available", DataType::Int64},    {"update_time", DataType::DateTime},
      {"trade_date", DataType::Date},    {"trans_in", DataType::Int64},
      {"trans_out", DataType::Int64},    {"buy_in", DataType::Int64},
      {"sell_out", DataType::Int64},     {"posi_side", DataType::Int64}};
  Table table;
  for (const auto& [name, type] : kColumns) {
    Column column(name, type);
    column.reserve(rows.size());
    for (const Row& row : rows) column.append(row_get(row, name));
    table.add_column(std::move(column));
  }
  return table;
}

}  // namespace velmora::qorin::node_sdk::detail
