/*
 * Builds CREATE TABLE text in pieces that must be called in order: head, columns, end.
 * `append_column` finishes each column with a comma, so `end_create_table` needs a non-empty table
 * constraint, such as the text from `primary_key`, to follow the last one.
 */
#include "velmora/qorin/node_sdk/field_table.hpp"

namespace velmora::qorin::node_sdk::detail {

std::string primary_key(std::span<const std::string_view> key) {
  std::string sql = "PRIMARY KEY (";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += '"';
    sql += key[i];
    sql += '"';
  }
  sql += ')';
  return sql;
}

std::string create_table_head(std::string_view name) {
  return "CREATE TABLE IF NOT EXISTS \"" + std::string(name) + "\" (\n";
}

void append_column(std::string& sql, std::string_view name, std::string_view sql_type,
                   std::string_view constraints) {
  sql += "        \"";
  sql += name;
  sql += "\" ";
  sql += sql_type;
  if (!constraints.empty()) {
    sql += ' ';
    sql += constraints;
  }
  sql += ",\n";
}

void end_create_table(std::string& sql, std::string_view constraint) {
  sql += "        ";
  sql += constraint;
  sql += "\n    )";
}

}  // namespace velmora::qorin::node_sdk::detail
