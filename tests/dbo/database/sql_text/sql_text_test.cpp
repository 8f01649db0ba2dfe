// The SQL text each writer, filter and look-up sends, on every dialect,
// compared byte for byte with the texts in this folder (<dialect>.sql).
//
// The texts are caught where the driver hands them to the client library:
// this program defines the client functions the drivers call to send a
// statement, records the text and passes the call on. Each statement is one
// line, the test's table named T; a line "-- step" starts each step.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/db_fixtures.hpp"
#include "tests/support/service_env.hpp"
#include "velmora/dbo/pg.hpp"

namespace {

// One recorder for the whole process joins the two halves of the test. The `extern "C"` wrappers
// append each statement to it and then call the real client function; the tests switch it on once
// their table exists, put step markers into the same list and read the list back as one text.
// `mutex` guards the other three fields and isn't recursive, so code that holds it must not call
// `add`. `prepared` is filled even while `on` is false, so a statement prepared earlier still has
// its text when it runs.
struct Recorder {
  std::mutex mutex;
  bool on = false;
  std::vector<std::string> lines;
  std::map<MYSQL_STMT*, std::string> prepared;

  void add(std::string_view sql) {
    const std::lock_guard lock(mutex);
    // While recording is off the text is dropped, which keeps table creation and clean-up out of
    // the compared output.
    if (on) lines.emplace_back(sql);
  }
};

Recorder& recorder() {
  // Built on first use, so a wrapper finds it ready however early a driver calls in.
  static Recorder r;
  return r;
}

template <class F>
F next_symbol(const char* name) {
  // RTLD_NEXT looks past this program to the next definition of the name, the client library's. A
  // plain look-up could return the wrapper itself, which would then call itself without end.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths,
                      const int* paramFormats, int resultFormat) {
  static const auto next = next_symbol<decltype(&PQsendQueryParams)>("PQsendQueryParams");
  // Only the command text is recorded. Parameter values are passed on but don't enter the
  // comparison.
  recorder().add(command);
  return next(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
              resultFormat);
}

int STDCALL mysql_real_query(MYSQL* mysql, const char* q, unsigned long length) {
  static const auto next = next_symbol<decltype(&mysql_real_query)>("mysql_real_query");
  // The length comes from the caller, so the text is not read up to a NUL.
  recorder().add(std::string_view(q, length));
  return next(mysql, q, length);
}

// Preparing only remembers the text under its handle; the line is recorded on execution. A
// statement prepared once and run twice therefore gives two lines, and one that never runs gives
// none. A handle used again gets its new text here.
int STDCALL mysql_stmt_prepare(MYSQL_STMT* stmt, const char* query, unsigned long length) {
  static const auto next = next_symbol<decltype(&mysql_stmt_prepare)>("mysql_stmt_prepare");
  {
    const std::lock_guard lock(recorder().mutex);
    recorder().prepared[stmt] = std::string(query, length);
  }
  return next(stmt, query, length);
}

int STDCALL mysql_stmt_execute(MYSQL_STMT* stmt) {
  static const auto next = next_symbol<decltype(&mysql_stmt_execute)>("mysql_stmt_execute");
  std::string sql;
  {
    const std::lock_guard lock(recorder().mutex);
    // Execution receives only the handle, so the text is looked up. It is copied inside this block
    // because `add` takes the same mutex and would deadlock if called here.
    sql = recorder().prepared[stmt];
  }
  recorder().add(sql);
  return next(stmt);
}

// The driver asks this once per statement it runs, cached or not.
int sqlite3_bind_parameter_count(sqlite3_stmt* stmt) {
  static const auto next =
      next_symbol<decltype(&sqlite3_bind_parameter_count)>("sqlite3_bind_parameter_count");
  // `sqlite3_sql` gives the text as it was prepared, with placeholders in place of bound values.
  recorder().add(sqlite3_sql(stmt));
  return next(stmt);
}

}  // extern "C"

namespace velmora::testing {
namespace {

// Replaces from left to right and continues after the inserted text, so a `to` that contains
// `from` is not replaced again. `from` must not be empty: it would match at every position and the
// loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string expected_text(const std::string& dialect) {
  const char* root = std::getenv("VELMORA_SOURCE_DIR");
  const std::string path = std::string(root == nullptr ? "." : root) +
                           "/tests/dbo/database/sql_text/" + dialect + ".sql";
  std::ifstream in(path);
  // This failure doesn't stop the test; the comparison goes on with an empty expected text and
  // fails as well.
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::ostringstream out;
  // The file is taken whole. `recorded()` ends each line with a newline, so the file must end with
  // one too.
  out << in.rdbuf();
  return out.str();
}

class SqlTextTest : public DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    table = create_table("k " + type("key") + " PRIMARY KEY, name " + type("text") + ", qty " +
                         type("int") + ", d " + type("date"));
    const std::lock_guard lock(recorder().mutex);
    // The recorder outlives a single test, so lines left by the previous dialect would otherwise
    // come first.
    recorder().lines.clear();
    recorder().on = true;
  }
  void TearDown() override {
    {
      const std::lock_guard lock(recorder().mutex);
      // Switched off before the base class cleans up. The block also releases the mutex first,
      // since a statement sent during clean-up would wait for it in `add`.
      recorder().on = false;
    }
    DialectTest::TearDown();
  }
  void step(const std::string& name) { recorder().add("-- " + name); }
  std::string recorded() {
    const std::lock_guard lock(recorder().mutex);
    std::string out;
    for (const auto& line : recorder().lines) out += replaced(line, table, "T") + "\n";
    return out;
  }
  std::string table;
};

TEST_P(SqlTextTest, EveryStatementKeepsItsText) {
  const Date day = Date::from_ymd(2024, 1, 2);
  // The steps share one table and build on each other: this one stores key "a", which later steps
  // meet as a stored key. Moving a step can change what the later ones do. "bogus" is not a column
  // of the table.
  step("insert");
  (void)db->insert(table, {{"k", "a"}, {"name", "x"}, {"qty", 1}, {"bogus", 0}, {"d", day}});
  // Three rows with a chunk size of 2 give one full chunk and a last one with a single row.
  step("insert_many in chunks of two");
  (void)db->insert_many(
      table, {{{"k", "b"}, {"qty", 2}}, {{"k", "c"}, {"qty", 3}}, {{"k", "e"}, {"qty", 4}}}, 2);
  step("insert_ignore of a stored key");
  (void)db->insert_ignore(table, {{"k", "a"}, {"name", "y"}}, {"k"});
  step("insert_ignore of a new key");
  (void)db->insert_ignore(table, {{"k", "n1"}, {"name", "y"}, {"d", day}}, {"k"});
  step("insert_many_ignore");
  (void)db->insert_many_ignore(table, {{{"k", "a"}}, {{"k", "n2"}, {"qty", 2}}}, {"k"});
  step("upsert");
  (void)db->upsert(table, {{"k", "a"}, {"qty", 5}, {"bogus", 0}, {"d", day}}, {"k"});
  step("upsert of a new key");
  (void)db->upsert(table, {{"k", "u0"}, {"qty", 5}}, {"k"});
  step("upsert of only keys");
  (void)db->upsert(table, {{"k", "a"}}, {"k"});
  step("upsert_many");
  (void)db->upsert_many(
      table, {{{"k", "a"}, {"qty", 6}, {"d", day}}, {{"k", "u1"}, {"qty", 7}, {"d", day}}}, {"k"});
  step("upsert_many of only keys");
  (void)db->upsert_many(table, {{{"k", "a"}}, {{"k", "u2"}}}, {"k"});
  step("update");
  (void)db->update(table, {{"k", "a"}, {"name", "z"}, {"qty", 2}, {"d", day}}, {"k"});
  // The key column itself holds null here, a case that an ordinary SQL equals sign would not
  // match.
  step("update by a null key");
  (void)db->update(table, {{"name", nullptr}, {"qty", 3}}, {"name"});
  step("update_many");
  (void)db->update_many(table, {{{"k", "a"}, {"qty", 1}}, {{"k", "b"}, {"name", "q"}}}, {"k"});
  step("select");
  (void)db->select(table);
  step("select with filters and order");
  (void)db->select(table, {"-qty", "k"},
                   {{"k", "a"},
                    {"name", nullptr},
                    {"qty", ValueList{1, 2}},
                    {"d", Operators{{"gte", day}, {"lt", day}, {"between", ValueList{day, day}}}}});
  // The conditions contradict each other, such as equal to null and not equal to null, so no row
  // can match. Only the text matters here.
  step("select with operators");
  (void)db->select(table, {},
                   {{"k", Operators{{"like", "a%"},
                                    {"ilike", "A%"},
                                    {"notlike", "b%"},
                                    {"startswith", "a"},
                                    {"endswith", "z"},
                                    {"!=", nullptr},
                                    {"not", "q"},
                                    {"=", nullptr},
                                    {"in", ValueList{"a", "b"}},
                                    {"notin", ValueList{"c"}},
                                    {">", "0"},
                                    {"<=", "z"}}},
                    {"qty", Operators{{"in", ValueList{}}, {"notin", ValueList{}}}}});
  step("delete");
  (void)db->delete_(table, {{"k", ValueList{"u1", "u2"}}, {"name", Operators{{"ilike", 7}}}});
  // All steps are compared in one go; the "-- step" lines show which call a difference belongs to.
  EXPECT_EQ(recorded(), expected_text(dialect()));
}

VELMORA_ALL_DIALECTS(SqlTextTest);

TEST(PostgresSqlText, UpsertManyKeepsItsText) {
  // Works on the Postgres driver without the fixture, so the test switches the recorder on and off
  // itself, after CREATE TABLE and before DROP TABLE.
  Postgres pg(PostgresSetting{service_env("PG_HOST"), service_port("PG_PORT"),
                              service_env("PG_USER"), service_env("PG_PASSWORD")});
  const std::string table = unique_table("pgtext");
  (void)pg.execute("CREATE TABLE " + table +
                   " (k TEXT PRIMARY KEY, a INTEGER, b NUMERIC(12,2), d DATE, t TIMESTAMP(3), "
                   "arr INTEGER[], v VARCHAR(8))");
  {
    const std::lock_guard lock(recorder().mutex);
    recorder().lines.clear();
    recorder().on = true;
  }
  // Gives each column type one value. The key holds a double quote and a backslash, the array is
  // passed as text, and the last column is null.
  const Row row{{"k", "k\"1\\"},
                {"a", 1},
                {"b", 2.5},
                {"d", Date::from_ymd(2024, 1, 2)},
                {"t", DateTime::from_parts(2024, 1, 2, 9, 30)},
                {"arr", "{1,2}"},
                {"v", nullptr}};
  (void)pg.upsert_many(table, {row}, {"k"});
  std::string got;
  {
    const std::lock_guard lock(recorder().mutex);
    recorder().on = false;
    for (const auto& line : recorder().lines) got += replaced(line, table, "T") + "\n";
  }
  (void)pg.execute("DROP TABLE " + table);
  EXPECT_EQ(got, expected_text("postgres_upsert_many"));
}

}  // namespace
}  // namespace velmora::testing
