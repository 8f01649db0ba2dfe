/*
 * Reads stored rows back: one function looks up many ids in several statements, the other turns
 * position rows into a typed column table.
 */
#include "velmora/qorin/node_sdk/store_lookup.hpp"

#include <algorithm>

#include "velmora/dbo/database/engine.hpp"
#include "velmora/qorin/node_sdk/declared_type.hpp"
#include "velmora/qorin/node_sdk/record_tables.hpp"
#include "velmora/qorin/node_sdk/row_fields.hpp"

namespace velmora::qorin::node_sdk::detail {

void query_in_slices(Database& db, std::string_view head, std::string_view tail,
                     const std::vector<Value>& fixed, const std::vector<std::string>& ids,
                     const std::function<void(const Row&)>& each) {
  const std::size_t limit = db.engine->dialect().max_parameters();
  // The fixed values go out with each slice and use up its parameters: with a limit of 999 and 2
  // fixed, 2000 ids go as 997, 997 and 6. At least 1, or the loop would not advance.
  const std::size_t per_slice =
      std::max<std::size_t>(1, std::min<std::size_t>(limit, 30000) - fixed.size());
  std::vector<Value> params;
  for (std::size_t start = 0; start < ids.size(); start += per_slice) {
    const std::size_t end = std::min(ids.size(), start + per_slice);
    std::string sql(head);
    sql += '(';
    // Fixed values come before the ids, so their placeholders belong in head, none in tail.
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
  Table table;
  std::size_t index = 0;
  for (const auto& f : kAccountPositionTable) {
    // index counts stored columns only, to match the row's layout.
    if (f.sql_type.empty()) continue;
    Column column(std::string(f.name), declared_type(f.sql_type));
    column.reserve(rows.size());
    for (const Row& row : rows) column.append(field(row, f.name, index));
    table.add_column(std::move(column));
    ++index;
  }
  return table;
}

}  // namespace velmora::qorin::node_sdk::detail
