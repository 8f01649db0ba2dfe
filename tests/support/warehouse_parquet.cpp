/*
 * Writes a Table straight to Parquet when no column needs a cast. Otherwise it writes a plain file
 * beside the target, has DuckDB read it back with the casts applied and copy the outcome to the
 * target, then removes the plain file. Casts are matched to columns by exact name, and one that
 * matches no column has no effect.
 */
#include "tests/support/warehouse_parquet.hpp"

#include <duckdb.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "velmora/core/frame.hpp"

namespace velmora::testing {
namespace {

// Inner quotes are doubled, so a"b becomes "a""b" and stays one identifier.
std::string quote_name(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string quote_path(const std::string& path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A database of the stand-in's own, apart from the library's.
class Duck {
 public:
  // A null path opens an in-memory database.
  Duck() {
    if (duckdb_open(nullptr, &db_) != DuckDBSuccess) throw std::runtime_error("duckdb_open failed");
  }
  void run(const std::string& sql) {
    duckdb_connection connection = nullptr;
    if (duckdb_connect(db_, &connection) != DuckDBSuccess) {
      throw std::runtime_error("duckdb_connect failed");
    }
    duckdb_result result;
    const bool ok = duckdb_query(connection, sql.c_str(), &result) == DuckDBSuccess;
    // The error text belongs to the result, so it is copied before the result is destroyed, which
    // is needed after a failed query too.
    const std::string error = ok ? "" : duckdb_result_error(&result);
    duckdb_destroy_result(&result);
    duckdb_disconnect(&connection);
    if (!ok) throw std::runtime_error("DuckDB: " + error + " in: " + sql);
  }

 private:
  duckdb_database db_ = nullptr;
};

// Opened on first use and shared by all threads; if opening throws, the next call tries again.
Duck& duck() {
  static Duck instance;
  return instance;
}

}  // namespace

std::vector<ParquetCast> warehouse_casts(const std::vector<FieldInfo>& fields) {
  std::vector<ParquetCast> casts;
  for (const FieldInfo& field : fields) {
    if (field.type != MYSQL_TYPE_NEWDECIMAL && field.type != MYSQL_TYPE_DECIMAL) continue;
    // The display length counts the sign and the decimal point.
    int precision =
        static_cast<int>(field.length) - (field.decimals > 0 ? 1 : 0) - (field.is_unsigned ? 0 : 1);
    // A signed DECIMAL(20,4) reports length 22, and 22 - 1 - 1 gives 20. MariaDB allows up to 65
    // digits but DuckDB stops at 38, so wider columns are capped, and the scale is kept within the
    // precision.
    precision = std::clamp(precision, 1, 38);
    const int scale = std::min(static_cast<int>(field.decimals), precision);
    casts.push_back(
        {field.name, "DECIMAL(" + std::to_string(precision) + "," + std::to_string(scale) + ")"});
  }
  return casts;
}

void write_warehouse_parquet(const Table& rows, const std::string& path,
                             const std::vector<ParquetCast>& casts) {
  if (casts.empty()) {
    frame::write_parquet(rows, path);
    return;
  }
  // The process id keeps processes that write the same target from sharing the intermediate file.
  const std::string plain = path + ".plain-" + std::to_string(::getpid());
  frame::write_parquet(rows, plain);
  std::string select;
  for (const std::string& name : rows.column_names()) {
    if (!select.empty()) select += ", ";
    const auto cast = std::find_if(casts.begin(), casts.end(),
                                   [&](const ParquetCast& c) { return c.column == name; });
    if (cast == casts.end()) {
      select += quote_name(name);
    } else {
      // Without the alias the output column would be named after the cast expression.
      select += "CAST(" + quote_name(name) + " AS " + cast->type + ") AS " + quote_name(name);
    }
  }
  // Each run has a connection of its own, so threads need no lock here.
  duck().run("COPY (SELECT " + select + " FROM read_parquet(" + quote_path(plain) + ")) TO " +
             quote_path(path) + " (FORMAT parquet)");
  std::filesystem::remove(plain);
}

}  // namespace velmora::testing
