// Parquet files written the way the warehouse's file writer writes them.
//
// The rows come as a Table (as the SQL road delivers them); a column that the
// warehouse holds as DECIMAL is written as a Parquet decimal of its precision
// and scale (a 128-bit LARGEINT as DECIMAL(38,0)) rather than as the double the
// Table carries. DATETIME is written as microsecond timestamps, DATE as dates,
// nulls as nulls.
#pragma once

#include <string>
#include <vector>

#include "tests/support/warehouse_mariadb.hpp"
#include "velmora/core/table.hpp"

namespace velmora::testing {

struct ParquetCast {
  std::string column;
  std::string type;  // a DuckDB type, e.g. "DECIMAL(20,4)"
};

// The casts a result with these MariaDB columns needs.
[[nodiscard]] std::vector<ParquetCast> warehouse_casts(const std::vector<FieldInfo>& fields);

// Writes `rows` to `path` with the casts applied.
void write_warehouse_parquet(const Table& rows, const std::string& path,
                             const std::vector<ParquetCast>& casts);

}  // namespace velmora::testing
