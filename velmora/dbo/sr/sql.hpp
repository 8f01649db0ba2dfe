// The statements the warehouse client writes itself.
//
// Caller values reach them only quoted: identifiers in backticks (inner
// backticks doubled), texts as single-quoted literals with quotes doubled and
// backslashes escaped, which reads back unchanged where backslashes are
// escapes (as in the warehouse) and cannot end the literal in any mode.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::sr {

[[nodiscard]] std::string quote_identifier(std::string_view name);
[[nodiscard]] std::string quote_string(std::string_view text);

// INSERT INTO FILES('path' = 'file://DIR','format' = 'parquet') followed
// directly by the caller's query.
[[nodiscard]] std::string export_statement(std::string_view directory, std::string_view sql);

enum class LoadFormat { parquet, csv };

struct BrokerLoad {
  std::string_view database;
  std::string_view table;
  std::span<const std::string> fields;
  std::string_view file_path;  // as the warehouse sees it; read as file:// + path
  long long timeout = 3600;
  std::string_view label;
};

// LOAD LABEL db.label (DATA INFILE ... ) WITH BROKER PROPERTIES ("timeout" = "N").
[[nodiscard]] std::string broker_load_statement(LoadFormat format, const BrokerLoad& load);

// The status rows of the jobs with that label.
[[nodiscard]] std::string loads_statement(std::string_view label);

inline constexpr std::string_view kLastQueryIdStatement = "SELECT last_query_id() last_query_id";

// The profile of a query, under the column name `profile`; NULL for no id.
[[nodiscard]] std::string profile_statement(std::optional<std::string_view> query_id);

}  // namespace velmora::sr
