/*
 * Gives database tests their URLs, unique names and dialect-specific SQL, and cleans up after
 * them. DialectTest opens a database on a new URL for each test, records the tables it creates,
 * and on the way out drops them and deletes the SQLite files. The list of those files is shared by
 * the whole process and guarded by a mutex. StrategyTables serves tests that need fixed table
 * names: it takes a server-wide lock first and sends all its statements over the one session that
 * holds it.
 */
#include "tests/support/db_fixtures.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "tests/support/service_env.hpp"
#include "velmora/core/text.hpp"

namespace velmora::testing {

namespace {
std::mutex files_mutex;
// A function-local static is built on first use, so it is ready even if a URL is requested during
// static initialisation.
std::vector<std::string>& files() {
  static std::vector<std::string> paths;
  return paths;
}
std::atomic<int> counter{0};
}  // namespace

const std::vector<std::string>& database_dialects() {
  static const std::vector<std::string> all{"postgresql", "mysql", "starrocks", "sqlite"};
  return all;
}

std::string database_url(std::string_view dialect, std::string_view database) {
  if (dialect == "sqlite") {
    // The database argument plays no part for SQLite: each call names a new file, so two calls
    // never share data.
    const std::string path =
        (std::filesystem::temp_directory_path() / (unique_table("db") + ".sqlite3")).string();
    {
      std::lock_guard lock(files_mutex);
      files().push_back(path);
    }
    return "sqlite:///" + path;
  }
  const bool pg = dialect == "postgresql";
  // "mysql" and "starrocks" both read the MYSQL_ variables and differ only in the URL scheme.
  const std::string prefix = pg ? "PG_" : "MYSQL_";
  const std::string db = database.empty() ? service_env(prefix + "DB") : std::string(database);
  return std::string(dialect) + "://" + percent_encode(service_env(prefix + "USER")) + ":" +
         percent_encode(service_env(prefix + "PASSWORD")) + "@" + service_env(prefix + "HOST") +
         ":" + service_env(prefix + "PORT") + "/" + db;
}

void remove_test_files() {
  std::lock_guard lock(files_mutex);
  for (const auto& path : files()) {
    // The error_code overload keeps a file that was never created from throwing; a journal file is
    // often absent.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(path + "-journal", ignored);
  }
  files().clear();
}

std::string unique_table(std::string_view prefix) {
  std::string test = "x";
  // Null when no test is running, for instance during static initialisation; the name part then
  // stays "x".
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = info->name();
  }
  std::string name = std::string(prefix) + "_" + test;
  std::string clean;
  for (char c : name) {
    // Parameterised test names contain a slash, so "Reads/mysql" with prefix "t" becomes
    // "t_reads_mysql". The cast is needed because isalnum is undefined for negative char values.
    clean += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  }
  // The process id separates programs running in parallel, the counter separates calls within one
  // program.
  const std::string suffix = "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  // Shortens the readable part and never the suffix, which carries the uniqueness: "_12345_7" has
  // 8 characters, leaving 52 for the rest.
  if (clean.size() + suffix.size() > 60) clean.resize(60 - suffix.size());
  return clean + suffix;
}

std::string sql_type(std::string_view dialect, std::string_view kind) {
  const bool pg = dialect == "postgresql";
  const bool my = dialect == "mysql" || dialect == "starrocks";
  if (kind == "int") return pg ? "INTEGER" : my ? "INT" : "INTEGER";
  if (kind == "bigint") return pg ? "BIGINT" : my ? "BIGINT" : "INTEGER";
  if (kind == "double") return pg ? "DOUBLE PRECISION" : my ? "DOUBLE" : "REAL";
  if (kind == "text") return pg ? "TEXT" : my ? "VARCHAR(255)" : "TEXT";
  if (kind == "key") return pg ? "VARCHAR(64)" : my ? "VARCHAR(64)" : "VARCHAR(64)";
  if (kind == "date") return "DATE";
  // MySQL's plain DATETIME stores whole seconds; (6) keeps microseconds, as PostgreSQL's TIMESTAMP
  // does.
  if (kind == "datetime") return pg ? "TIMESTAMP" : my ? "DATETIME(6)" : "DATETIME";
  if (kind == "bool") return pg ? "BOOLEAN" : my ? "BOOLEAN" : "BOOLEAN";
  throw std::invalid_argument("unknown fixture column kind");
}

std::string quoted(std::string_view dialect, std::string_view name) {
  const char q = (dialect == "mysql" || dialect == "starrocks") ? '`' : '"';
  std::string out(1, q);
  // Appends a character twice if it is the quote itself: a"b becomes "a""b" for PostgreSQL and
  // SQLite.
  for (char c : name) out.append(c == q ? 2 : 1, c);
  return out + q;
}

}  // namespace velmora::testing

namespace velmora::testing {

void DialectTest::SetUp() {
  url = database_url(dialect());
  db = std::make_unique<OpenDatabase>(url);
}

void DialectTest::TearDown() {
  // db is null if SetUp threw before creating it; the files are removed even then.
  if (db) {
    try {
      db->close();
      for (const auto& t : tables) db->execute("DROP TABLE IF EXISTS " + q(t));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "clean-up failed: " << e.what();
    }
    // The object is destroyed before its SQLite file is deleted.
    db.reset();
  }
  remove_test_files();
}

std::string DialectTest::create_table(std::string_view columns, std::string_view prefix) {
  std::string name = unique_table(prefix);
  db->execute("CREATE TABLE " + q(name) + " (" + std::string(columns) + ")");
  // Recorded only once the CREATE has returned, so TearDown drops just the tables that were made.
  tables.push_back(name);
  return name;
}

std::unique_ptr<OpenDatabase> DialectTest::another(DatabaseOptions options) const {
  // Reuses url because database_url would hand out a different, empty file for SQLite.
  return std::make_unique<OpenDatabase>(url, options);
}

std::string DialectTest::connection_id_sql() const {
  if (is_pg()) return "SELECT pg_backend_pid() AS id";
  if (is_mysql_family()) return "SELECT CONNECTION_ID() AS id";
  // SQLite has no connection id; a temporary table is private to its connection.
  return "SELECT count(*) AS id FROM sqlite_temp_master";
}

}  // namespace velmora::testing

namespace velmora::testing {

// The session is taken from db_, so db_ must stay declared before session_: members are
// initialised in declaration order.
StrategyTables::StrategyTables()
    : db_(std::make_unique<Database>(database_url("postgresql"))),
      session_(std::make_unique<Session>(db_->get_session())) {
  // Session-level: held until this connection closes, also if the test dies.
  (void)db_->query_with_session("SELECT pg_advisory_lock(770142001)", *session_);
  // Runs after the lock is held. Emptying the tables on entry, not on exit, also clears rows left
  // by a test that died.
  for (const char* sql : {
           "CREATE SCHEMA IF NOT EXISTS strategy",
           "CREATE SCHEMA IF NOT EXISTS strategy_his",
           "CREATE TABLE IF NOT EXISTS strategy.trade_calendar (trade_date DATE NOT NULL, "
           "market VARCHAR(16) NOT NULL, is_trade INTEGER NOT NULL)",
           "CREATE TABLE IF NOT EXISTS strategy_his.long_short_blacklist_his (blacklist_id TEXT, "
           "trade_date DATE, instrument_id TEXT)",
           "CREATE TABLE IF NOT EXISTS strategy_his.sbl_list_his (trade_date DATE, broker TEXT, "
           "sbl_id TEXT, version INTEGER, instrument_id TEXT)",
           "DELETE FROM strategy.trade_calendar",
           "DELETE FROM strategy_his.long_short_blacklist_his",
           "DELETE FROM strategy_his.sbl_list_his",
       }) {
    execute(sql);
  }
}

StrategyTables::~StrategyTables() {
  // Released first, since it came from db_.
  session_.reset();
  // Closing the pool closes the connection, which ends the advisory lock.
  db_->close();
}

void StrategyTables::execute(const std::string& sql) {
  (void)db_->query_with_session(sql, *session_);
}

}  // namespace velmora::testing
