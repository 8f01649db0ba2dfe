// Database URLs and per-test names for the tests of velmora/dbo.
//
// The servers come from the env file of scripts/services (service_env.hpp).
// Every table a test creates gets a name of its own (`unique_table`), since
// test cases run in parallel against the same servers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/dbo/database.hpp"

namespace velmora::testing {

// The dialects a database test runs on: "postgresql", "mysql", "starrocks"
// (MariaDB through the starrocks:// scheme) and "sqlite".
[[nodiscard]] const std::vector<std::string>& database_dialects();

// A URL of the local test server of `dialect`, with the credentials
// percent-encoded; for "sqlite" a fresh file under the system temp folder
// (removed by `remove_test_files`). `database` overrides the default database.
[[nodiscard]] std::string database_url(std::string_view dialect, std::string_view database = {});

// Deletes the SQLite files handed out so far by this process.
void remove_test_files();

// "prefix_<test name>_<pid>_<n>", lower case, letters, digits and '_' only,
// at most 60 characters.
[[nodiscard]] std::string unique_table(std::string_view prefix = "t");

// A column type of a dialect for the fixture tables: "int", "bigint",
// "double", "text", "date", "datetime", "bool", "key" (a short text usable in
// a primary key).
[[nodiscard]] std::string sql_type(std::string_view dialect, std::string_view kind);

// `name` in the identifier quotes of the dialect, a quote in it doubled.
[[nodiscard]] std::string quoted(std::string_view dialect, std::string_view name);

// ---- fixtures ----

// A Database whose protected operations the tests may call.
class OpenDatabase : public Database {
 public:
  using Database::_build_conditions;
  using Database::_chunked;
  using Database::_conn;
  using Database::_filter_valid_columns;
  using Database::_generic_upsert;
  using Database::_get_connection;
  using Database::_get_table;
  using Database::_query;
  using Database::_transaction;
  using Database::Database;
};

// A test run once per dialect (the test parameter). `db` is a fresh object on
// the dialect's server; tables made with `create_table` are dropped afterwards.
class DialectTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  void TearDown() override;

  [[nodiscard]] const std::string& dialect() const { return GetParam(); }
  [[nodiscard]] bool is_pg() const { return dialect() == "postgresql"; }
  [[nodiscard]] bool is_mysql_family() const {
    return dialect() == "mysql" || dialect() == "starrocks";
  }
  [[nodiscard]] bool is_sqlite() const { return dialect() == "sqlite"; }
  [[nodiscard]] std::string q(std::string_view name) const { return quoted(dialect(), name); }
  [[nodiscard]] std::string type(std::string_view kind) const { return sql_type(dialect(), kind); }

  // CREATE TABLE <unique name> (<columns>) on `db`; returns the name.
  std::string create_table(std::string_view columns, std::string_view prefix = "t");
  // A second object on the same database (another pool).
  [[nodiscard]] std::unique_ptr<OpenDatabase> another(DatabaseOptions options = {}) const;
  // A statement that names the connection it runs on.
  [[nodiscard]] std::string connection_id_sql() const;

  std::string url;
  std::unique_ptr<OpenDatabase> db;
  std::vector<std::string> tables;
};

// Every dialect, named for the test output.
#define VELMORA_ALL_DIALECTS(Suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(                                                          \
      Dialects, Suite, ::testing::ValuesIn(::velmora::testing::database_dialects()), \
      [](const ::testing::TestParamInfo<std::string>& info) { return info.param; })

// Holds the strategy tables of the PostgreSQL database "quant"
// (strategy.trade_calendar, strategy_his.long_short_blacklist_his,
// strategy_his.sbl_list_his) for one test: their names are fixed, so tests
// that fill them take turns, waiting on a PostgreSQL advisory lock for as long
// as another process holds them. On entry the tables exist and are empty.
class StrategyTables {
 public:
  StrategyTables();
  ~StrategyTables();
  StrategyTables(const StrategyTables&) = delete;
  StrategyTables& operator=(const StrategyTables&) = delete;

  // Runs a statement on the holding connection.
  void execute(const std::string& sql);

 private:
  std::unique_ptr<Database> db_;
  std::unique_ptr<Session> session_;
};

}  // namespace velmora::testing
