// Raw SQL: result shapes, types from the drivers, log lines, failures.
#include <gtest/gtest.h>

#include <regex>
#include <span>
#include <string>
#include <vector>

#include "tests/support/db_fixtures.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/dbo/database/engine.hpp"

namespace velmora::testing {
namespace {

// The whole message must match, with one or two decimals: "Elapsed time: 0.12 seconds" passes,
// while 0.123 or a bare 1 does not.
bool is_elapsed_line(const std::string& message) {
  static const std::regex form(R"(Elapsed time: \d+\.\d{1,2} seconds)");
  return std::regex_match(message, form);
}

// Tests of this fixture run once per dialect; is_pg, is_sqlite and type() cover the differences in
// SQL.
class QueryTest : public DialectTest {};

TEST_P(QueryTest, EmptyResultsAreValuesAndStatementsWithoutRowsGiveNone) {
  const std::string t = create_table("id " + type("int") + ", name " + type("text"));
  const std::string select = "SELECT id, name FROM " + q(t);

  const QueryResult records = db->query(select);
  ASSERT_TRUE(records.is_records());
  EXPECT_TRUE(records.records().empty());

  const QueryResult table = db->query(select, ReturnFormat::dataframe);
  ASSERT_TRUE(table.is_table());
  // An empty table result has no columns either, although the select names two. Callers cannot
  // look up a column before checking for rows.
  EXPECT_EQ(table.table().num_rows(), 0u);
  EXPECT_EQ(table.table().num_columns(), 0u);

  // No result set at all: none, whichever format, and committed at once.
  EXPECT_FALSE(db->query("INSERT INTO " + q(t) + " (id, name) VALUES (1, 'a')"));
  // No row has id 2. The result is none because a DELETE has no result set, whatever the number of
  // rows it touched.
  EXPECT_FALSE(db->query("DELETE FROM " + q(t) + " WHERE id = 2", ReturnFormat::dataframe));
  // A separate Database has its own connections, so it sees the row only if the INSERT was
  // committed.
  EXPECT_EQ(another()->query_records(select).size(), 1u);
  // query_table has to return a table, so it turns the missing result set into an empty one.
  EXPECT_EQ(db->query_table("DELETE FROM " + q(t) + " WHERE id = 3").num_columns(), 0u);
}

TEST_P(QueryTest, ExecuteReturnsTheDriversCount) {
  const std::string t = create_table("id " + type("int") + ", v " + type("int"));
  EXPECT_EQ(db->execute("INSERT INTO " + q(t) + " (id, v) VALUES (1, 0), (2, 0), (3, 5)"), 3);
  // A count of 0 is an ordinary result for a statement that matches nothing, not an error.
  EXPECT_EQ(db->execute("UPDATE " + q(t) + " SET v = 1 WHERE id = 99"), 0);
  // Matched rows count, also one whose value does not change.
  EXPECT_EQ(db->execute("UPDATE " + q(t) + " SET v = 5 WHERE id >= 2"), 2);
  // Without a WHERE clause the count is still the number of rows removed.
  EXPECT_EQ(db->execute("DELETE FROM " + q(t)), 3);
}

TEST_P(QueryTest, StatementAndElapsedTimeAreLoggedAtTrace) {
  // Capturing starts after the fixture's setup, so the four lines expected below come from the two
  // statements alone.
  LogCapture capture;
  (void)db->query("SELECT 1 AS one");
  (void)db->execute("SELECT 2 AS two");
  const auto lines = capture.messages_at("TRACE");
  // An assertion that stops the test, since the lines are indexed next. The exact count also rules
  // out further trace lines, such as one for opening a connection.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "SELECT 1 AS one");
  EXPECT_TRUE(is_elapsed_line(lines[1])) << lines[1];
  EXPECT_EQ(lines[2], "SELECT 2 AS two");
  EXPECT_TRUE(is_elapsed_line(lines[3])) << lines[3];
}

TEST_P(QueryTest, FailingStatementPropagatesWithoutElapsedLineAndFreesItsConnection) {
  LogCapture capture;
  EXPECT_THROW((void)db->query("SELECT * FROM no_such_table_here"), DatabaseError);
  const auto lines = capture.messages_at("TRACE");
  // The statement is logged before it runs and the elapsed time only once it has succeeded, so a
  // failure leaves a single line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "SELECT * FROM no_such_table_here");
  // The connection went back to the pool while the exception was passing through; a leaked one
  // would leave 0 idle.
  EXPECT_EQ(db->engine->idle_connections(), 1);
  EXPECT_TRUE(db->query("SELECT 1").has_value());  // the connection is still good
}

TEST_P(QueryTest, AbsentConnectionIsAnAssertionErrorBeforeAnyLogLine) {
  LogCapture capture;
  // The cast gives the null pointer a type, which selects the overload taking a connection.
  EXPECT_THROW((void)OpenDatabase::_query(static_cast<dbo::Connection*>(nullptr), "SELECT 1"),
               AssertionError);
  // Messages of every level are looked at here, so the check for null must come before the
  // statement is logged.
  EXPECT_TRUE(capture.messages().empty());
}

TEST_P(QueryTest, ColumnTypeIsInferredOverAllRowsWithLeadingNulls) {
  const std::string t = create_table("k " + type("int") + ", x " + type("double"));
  (void)db->execute("INSERT INTO " + q(t) +
                    " (k, x) VALUES (1, NULL), (2, NULL), (3, 2.5), (4, 4)");
  // Ordering by k puts the two nulls first, so the column's type cannot be settled from the first
  // row.
  const Table table = db->query_table("SELECT x FROM " + q(t) + " ORDER BY k");
  ASSERT_EQ(table.num_rows(), 4u);
  const Column& x = table.column("x");
  EXPECT_EQ(x.dtype(), DataType::Float64);
  EXPECT_TRUE(x.is_null(0));
  EXPECT_TRUE(x.is_null(1));
  // Positions in the value array are row numbers with the nulls counted, so row 2 holds 2.5.
  EXPECT_EQ(x.values<double>()[2], 2.5);
  EXPECT_EQ(x.values<double>()[3], 4.0);
}

TEST_P(QueryTest, RepeatedLabelsKeepTheFirstPositionAndTheLastValue) {
  const auto rows = db->query_records("SELECT 1 AS a, 2 AS b, 3 AS a");
  ASSERT_EQ(rows.size(), 1u);
  // Three selected columns become two: "a" stays in front but takes the value 3 of its second
  // appearance, and "b" follows. The table below applies the same rule.
  ASSERT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[0][0].first, "a");
  EXPECT_EQ(rows[0][0].second.to_int(), 3);
  const Table table = db->query_table("SELECT 1 AS a, 2 AS b, 3 AS a");
  EXPECT_EQ(table.column_names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(table.column("a").at(0).to_int(), 3);
}

TEST_P(QueryTest, BoundValuesRoundTrip) {
  const std::string t =
      create_table("s " + type("text") + ", d " + type("date") + ", ts " + type("datetime") +
                   ", n " + type("bigint") + ", f " + type("double"));
  // PostgreSQL numbers its placeholders, while MySQL and SQLite use a plain question mark for
  // each.
  const std::string ph = is_pg() ? "($1, $2, $3, $4, $5)" : "(?, ?, ?, ?, ?)";
  // Each value would show a particular kind of damage: quotes and a semicolon if the text were
  // pasted into the SQL, a leap day, microseconds, 1 << 40 if a number were cut to 32 bits, and a
  // null.
  const std::vector<Value> values{Value("it's \"quoted\"; DROP TABLE x"),
                                  Value(Date::from_ymd(2024, 2, 29)),
                                  Value(DateTime::from_parts(2024, 3, 1, 9, 30, 5, 123456)),
                                  Value(static_cast<std::int64_t>(1) << 40), Value(nullptr)};
  (void)db->query("INSERT INTO " + q(t) + " (s, d, ts, n, f) VALUES " + ph, values,
                  ReturnFormat::records);
  const auto rows = db->query_records("SELECT s, d, ts, n, f FROM " + q(t));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].second, values[0]);
  EXPECT_TRUE(rows[0][4].second.is_null());
  EXPECT_EQ(rows[0][3].second.to_int(), static_cast<std::int64_t>(1) << 40);
  if (!is_sqlite()) {  // SQLite returns dates as the text it stores
    EXPECT_EQ(rows[0][1].second, values[1]);
    EXPECT_EQ(rows[0][2].second, values[2]);
  } else {
    // The bound date was stored in ISO form, and SQLite hands back that text.
    EXPECT_EQ(rows[0][1].second, Value("2024-02-29"));
  }
}

TEST_P(QueryTest, LongTextSurvivesEveryPath) {
  // At 100000 bytes the text is longer than a 64 KiB buffer (65536), so a value cut off or read in
  // one fixed piece would show.
  const std::string long_text(100000, 'x');
  const std::string ph = is_pg() ? "$1" : "?";
  const std::vector<Value> params{Value(long_text)};
  const QueryResult bound = db->query("SELECT " + ph + " AS s", params, ReturnFormat::records);
  EXPECT_EQ(bound.records().at(0).at(0).second, Value(long_text));
  // Records and tables are built by separate calls here, so the long value is checked in both
  // forms.
  const QueryResult table = db->query("SELECT " + ph + " AS s", params, ReturnFormat::dataframe);
  EXPECT_EQ(table.table().column("s").at(0), Value(long_text));
}

VELMORA_ALL_DIALECTS(QueryTest);

// ---- types of each server ----

TEST(PostgresQuery, DriverTypesBecomeTableTypes) {
  Database db(database_url("postgresql"));
  // One row with a literal of each type, cast explicitly so that the server's declared column type
  // is known. The bytea literal is the two bytes 41 and FF.
  const std::string sql =
      "SELECT 1::smallint AS i2, 2::int AS i4, 3::bigint AS i8, 1.5::real AS f4, "
      "2.25::float8 AS f8, 12.3400::numeric AS dec, 'txt'::text AS s, true AS b, "
      "DATE '2024-01-02' AS d, TIMESTAMP '2024-01-02 09:30:00.5' AS ts, "
      "TIMESTAMPTZ '2024-01-02 09:30:00+08' AS tz, '\\x41ff'::bytea AS raw, NULL::int AS n, "
      "'NaN'::float8 AS nan";
  const Table t = db.query_table(sql);
  // Some types widen: smallint becomes Int32 and numeric becomes Float64. A timestamp with time
  // zone carries UTC in its column type. The null column is still Int32, which can come only from
  // the type the server declares, as it holds no value.
  const std::vector<std::pair<std::string, ColumnType>> expected{
      {"i2", DataType::Int32},
      {"i4", DataType::Int32},
      {"i8", DataType::Int64},
      {"f4", DataType::Float32},
      {"f8", DataType::Float64},
      {"dec", DataType::Float64},
      {"s", DataType::String},
      {"b", DataType::Bool},
      {"d", DataType::Date},
      {"ts", DataType::DateTime},
      {"tz", ColumnType(DataType::DateTime, "UTC")},
      {"raw", DataType::String},
      {"n", DataType::Int32},
      {"nan", DataType::Float64}};
  for (const auto& [name, type] : expected) {
    EXPECT_EQ(t.column(name).type(), type) << name;
  }
  EXPECT_EQ(t.column("dec").at(0).to_double(), 12.34);
  EXPECT_EQ(t.column("ts").at(0), Value(DateTime::from_parts(2024, 1, 2, 9, 30, 0, 500000)));
  // 09:30 at +08 is 01:30 UTC on the same day.
  EXPECT_EQ(t.column("tz").at(0), Value(DateTime::from_parts(2024, 1, 2, 1, 30, 0, 0, "UTC")));
  // Byte 41 is "A" and FF stays a raw byte, so a String column can hold data that is not UTF-8.
  EXPECT_EQ(t.column("raw").at(0), Value(std::string("A\xff")));
  EXPECT_TRUE(t.column("n").is_null(0));
  // NaN equals nothing, itself included, so it needs its own test. It must also stay a value and
  // not turn into a null.
  EXPECT_TRUE(std::isnan(t.column("nan").at(0).to_double()));

  const auto rows = db.query_records(sql);
  // Records are read by position: counting from 0, b is column 7 and d is column 8.
  EXPECT_EQ(rows[0][7].second, Value(true));
  EXPECT_EQ(rows[0][8].second, Value(Date::from_ymd(2024, 1, 2)));
}

TEST(MysqlQuery, DriverTypesBecomeTableTypesOnBothProtocols) {
  Database db(database_url("mysql"));
  // The table is made on a server that outlives the test, hence the unique name and the DROP at
  // the end.
  const std::string t = unique_table("types");
  (void)db.execute(
      "CREATE TABLE " + t +
      " (i4 INT, i8 BIGINT, u8 BIGINT UNSIGNED, f4 FLOAT, f8 DOUBLE, dec_ DECIMAL(10, 3), "
      "s VARCHAR(16), d DATE, ts DATETIME(6), n INT)");
  (void)db.execute("INSERT INTO " + t +
                   " VALUES (1, 2, 18446744073709551, 1.5, 2.5, 12.340, 'txt', '2024-01-02', "
                   "'2024-01-02 09:30:00.250000', NULL)");
  // Without values the text protocol streams the rows; with one, a prepared
  // statement returns them in the binary protocol.
  for (bool bound : {false, true}) {
    // The one row has i4 = 1, so the bound query returns the same row as the plain one and both
    // passes share their expectations.
    const std::vector<Value> params{Value(1)};
    const std::string select = "SELECT * FROM " + t;
    const Table table =
        bound ? db.query(select + " WHERE i4 = ?", params, ReturnFormat::dataframe).table()
              : db.query_table(select);
    // The unsigned column also becomes Int64. Its value, about 1.8e16, is far below the signed
    // limit of about 9.2e18, so it fits.
    const std::vector<std::pair<std::string, DataType>> types{
        {"i4", DataType::Int32},   {"i8", DataType::Int64},   {"u8", DataType::Int64},
        {"f4", DataType::Float32}, {"f8", DataType::Float64}, {"dec_", DataType::Float64},
        {"s", DataType::String},   {"d", DataType::Date},     {"ts", DataType::DateTime},
        {"n", DataType::Int32}};
    for (const auto& [name, type] : types) EXPECT_EQ(table.column(name).dtype(), type) << name;
    // The pass is printed with each failure, which tells the text protocol (0) from the binary one
    // (1).
    EXPECT_EQ(table.column("f8").at(0).to_double(), 2.5) << bound;
    EXPECT_EQ(table.column("dec_").at(0).to_double(), 12.34) << bound;
    EXPECT_EQ(table.column("s").at(0), Value("txt")) << bound;
    EXPECT_EQ(table.column("d").at(0), Value(Date::from_ymd(2024, 1, 2))) << bound;
    EXPECT_EQ(table.column("ts").at(0), Value(DateTime::from_parts(2024, 1, 2, 9, 30, 0, 250000)))
        << bound;
    EXPECT_TRUE(table.column("n").is_null(0)) << bound;
    EXPECT_EQ(table.column("u8").at(0).to_int(), 18446744073709551) << bound;
    const auto records =
        bound ? db.query(select + " WHERE i4 = ?", params, ReturnFormat::records).records()
              : db.query_records(select);
    // By position from 0, column 9 is n and column 7 is d; a default-constructed Value is what a
    // null compares equal to.
    EXPECT_EQ(records.at(0).at(9).second, Value{}) << bound;
    EXPECT_EQ(records.at(0).at(7).second, Value(Date::from_ymd(2024, 1, 2))) << bound;
  }
  (void)db.execute("DROP TABLE " + t);
}

TEST(SqliteQuery, ValuesComeBackAsStoredAndOneTextIsOneStatement) {
  // Column x below is declared without a type, so SQLite lets it hold an integer in one row and a
  // text in the next.
  Database db(database_url("sqlite"));
  (void)db.query("CREATE TABLE t (d DATE, x)");
  (void)db.query("INSERT INTO t VALUES ('2024-01-02', 1), ('2024-01-03', 'one')");
  const auto rows = db.query_records("SELECT d, x FROM t ORDER BY d");
  // A column declared DATE gets no conversion: the stored text comes back as text.
  EXPECT_EQ(rows[0][0].second, Value("2024-01-02"));
  // Records hold a value per cell, so one column can mix an integer and a text; the table form
  // cannot.
  EXPECT_EQ(rows[0][1].second, Value(1));
  EXPECT_EQ(rows[1][1].second, Value("one"));
  // A column of integers and texts has no one Table type.
  EXPECT_THROW((void)db.query_table("SELECT x FROM t"), TypeError);
  // Text after the first statement is refused before anything runs. The count of 2 at the end
  // shows that not even the leading DELETE took effect.
  EXPECT_THROW((void)db.query("DELETE FROM t; DROP TABLE t"), DatabaseError);
  // Two values for a single placeholder are an error; the extra one is not ignored.
  EXPECT_THROW((void)db.query("SELECT ?", std::vector<Value>{1, 2}, ReturnFormat::records),
               DatabaseError);
  EXPECT_EQ(db.query_records("SELECT * FROM t").size(), 2u);
  remove_test_files();
}

TEST(SqliteQuery, ARepeatedQuerySeesTheColumnsOfAChangedTable) {
  Database db(database_url("sqlite"));
  const std::string sql = "SELECT * FROM t";
  // Takes the labels from the first row and throws if there is none, so the table must hold a row
  // whenever this is called.
  const auto names = [](const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const auto& [name, value] : rows.at(0)) out.push_back(name);
    return out;
  };
  (void)db.query("CREATE TABLE t (a INTEGER, b TEXT)");
  (void)db.query("INSERT INTO t VALUES (1, 'x')");
  // This first run puts the statement in the cache under its text, and the same text is used again
  // after each change below.
  EXPECT_EQ(names(db.query_records(sql)), (std::vector<std::string>{"a", "b"}));

  // The cached statement re-prepares itself inside its first step.
  (void)db.query("DROP TABLE t");
  (void)db.query("CREATE TABLE t (c REAL, d TEXT, e INTEGER)");
  (void)db.query("INSERT INTO t VALUES (0.5, 'y', 2)");
  // Column names remembered from the first run would give a and b, and one column too few for the
  // new rows.
  EXPECT_EQ(names(db.query_records(sql)), (std::vector<std::string>{"c", "d", "e"}));
  EXPECT_EQ(db.query_table(sql).column_names(), (std::vector<std::string>{"c", "d", "e"}));

  (void)db.query("ALTER TABLE t ADD COLUMN f TEXT");
  // This time the table form runs first after the change, where the records form did before, so
  // each of them meets an outdated statement once.
  EXPECT_EQ(db.query_table(sql).column_names(), (std::vector<std::string>{"c", "d", "e", "f"}));
  EXPECT_EQ(names(db.query_records(sql)), (std::vector<std::string>{"c", "d", "e", "f"}));
  // An empty result of the changed table is still a result set.
  (void)db.query("DELETE FROM t");
  (void)db.query("ALTER TABLE t ADD COLUMN g TEXT");
  // records() is called on the result directly, so an empty result must still be of the records
  // kind and not none.
  EXPECT_TRUE(db.query(sql).records().empty());
  remove_test_files();
}

// Records what reaches the two overridable steps; nothing is connected.
class SeamRecorder : public Database {
 public:
  // The default format is set on the protected member after the base is built. The URL is never
  // opened, since both overrides answer without a connection.
  explicit SeamRecorder(ReturnFormat default_format) : Database("sqlite:///unused.db") {
    _default_format = default_format;
  }
  // The defaulted comparison lets whole call lists be compared in one go, order included.
  struct Call {
    std::string sql;
    std::size_t params;
    ReturnFormat format;
    bool session;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;

 protected:
  // Returns a none result, which the callers, query_table among them, have to accept.
  QueryResult do_query(std::string_view sql, std::span<const Value> params,
                       ReturnFormat format) override {
    calls.push_back({std::string(sql), params.size(), format, false});
    return QueryResult();
  }
  // This overload takes no bound values, so the count is recorded as 0.
  QueryResult do_query_with_session(std::string_view sql, Session&, ReturnFormat format) override {
    calls.push_back({std::string(sql), 0, format, true});
    return QueryResult();
  }
};

TEST(QuerySeam, EveryOverloadReachesTheOneOverrideWithItsFormat) {
  using enum ReturnFormat;
  // Running with each format as the default separates calls that follow the default from calls
  // that fix their own format.
  for (const ReturnFormat plain : {records, dataframe}) {
    SeamRecorder recorder(plain);
    // The calls go through the base class, as a user's would, so they reach the recorder by
    // virtual dispatch.
    Database& db = recorder;
    const std::vector<Value> params{Value(1), Value("a")};
    Session session = db.get_session();
    (void)db.query("q1");
    (void)db.query("q2", dataframe);
    (void)db.query("q3", records);
    (void)db.query("q4", params, dataframe);
    (void)db.query_records("q5");
    (void)db.query_table("q6");
    (void)db.query_with_session("s1", session);
    (void)db.query_with_session("s2", session, dataframe);
    // Only q1 changes with the default. The call s1 gives no format either, yet it asks for
    // records on both passes, so sessions do not follow the default.
    const std::vector<SeamRecorder::Call> expected{
        {"q1", 0, plain, false},     {"q2", 0, dataframe, false}, {"q3", 0, records, false},
        {"q4", 2, dataframe, false}, {"q5", 0, records, false},   {"q6", 0, dataframe, false},
        {"s1", 0, records, true},    {"s2", 0, dataframe, true}};
    EXPECT_EQ(recorder.calls, expected);
  }
}

}  // namespace
}  // namespace velmora::testing
