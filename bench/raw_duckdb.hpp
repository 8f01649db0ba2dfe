// DuckDB by itself, as the limit a benchmark compares with: a database of its
// own, through the C API, with DuckDB's own settings.
#pragma once

#include <duckdb.h>

#include <cstdlib>
#include <string>

namespace velmora::bench {

struct RawDuckDb {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  RawDuckDb() {
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &con);
  }
  ~RawDuckDb() {
    duckdb_disconnect(&con);
    duckdb_close(&db);
  }
  RawDuckDb(const RawDuckDb&) = delete;
  RawDuckDb& operator=(const RawDuckDb&) = delete;
  // `select` of the file, materialised; the result stays DuckDB's until
  // duckdb_destroy_result.
  duckdb_result read(const std::string& select, const std::string& path) {
    duckdb_result result;
    const std::string q = "SELECT " + select + " FROM read_parquet('" + path + "')";
    if (duckdb_query(con, q.c_str(), &result) != DuckDBSuccess) std::abort();
    return result;
  }
};

}  // namespace velmora::bench
