/*
 * Passes SQL text to frame::sql, in many cases with Tables lent under names, and checks the Table
 * that comes back, by single cells, by whole columns or as a whole. Inputs come from records or
 * from typed columns, and cells() turns a result column into a list of Value to compare. The cases
 * go from quoting and table names through types, time zones and errors to the separation of one
 * call from the next. The tests share no state: quotes() and holdings() build new Tables whenever
 * they are called, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "tests/support/table_cells.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/frame.hpp"

namespace velmora {
namespace {

using frame::quote_identifier;
using frame::quote_literal;

using testing::cells;

TEST(QuoteTest, DoublesInnerQuotesAndRefusesNul) {
  EXPECT_EQ(quote_identifier("close"), "\"close\"");
  EXPECT_EQ(quote_identifier("a \"b\""), "\"a \"\"b\"\"\"");
  EXPECT_EQ(quote_literal("it's"), "'it''s'");
  EXPECT_EQ(quote_literal(""), "''");
  // The length 3 is needed: built from the bare literal, the string would stop at the NUL and hold
  // just "a", which has nothing to refuse.
  EXPECT_THROW((void)quote_identifier(std::string("a\0b", 3)), ValueError);
  EXPECT_THROW((void)quote_literal(std::string("a\0b", 3)), ValueError);
  // What they quote reaches DuckDB as the very text.
  const std::string name = "we\"ird 'name'";
  const std::string text = "'; DROP TABLE x; --";
  // One value goes in as a literal and the other as a column alias, so both quoting rules are
  // tried by the engine itself. Without the doubled quote, the text would end its literal at once
  // and the rest would be parsed as SQL.
  const Table t = frame::sql("SELECT " + quote_literal(text) + " AS " + quote_identifier(name));
  EXPECT_EQ(t.column_names(), std::vector<std::string>{name});
  EXPECT_EQ(t.column(name).text_at(0), text);
}

// The null close belongs to an instrument that holdings() lacks, so the inner join drops that row,
// while count(*) still counts it.
Table quotes() {
  return Table::from_records({
      {{"Instrument ID", "600519.XSHG"}, {"close", 1700.5}},
      {{"Instrument ID", "000001.XSHE"}, {"close", 10.25}},
      {{"Instrument ID", "510300.XSHG"}, {"close", nullptr}},
  });
}

// The second strategy has quotes inside its value and no row for 000001.XSHE; the pivot relies on
// that gap to get a null cell.
Table holdings() {
  return Table::from_records({
      {{"Instrument ID", "000001.XSHE"}, {"strategy", "alpha"}, {"qty", 300}},
      {{"Instrument ID", "600519.XSHG"}, {"strategy", "alpha"}, {"qty", 100}},
      {{"Instrument ID", "600519.XSHG"}, {"strategy", "beta \"b\""}, {"qty", 5}},
  });
}

TEST(SqlTest, JoinsTablesWhoseNamesNeedQuoting) {
  const std::string q = quote_identifier("quotes of today");
  const std::string h = quote_identifier("hold\"ings");
  // The lent tables are keyed by their plain names, and just the SQL text carries the quoted
  // forms. A quoted name used as a key would be a different name.
  const Table joined = frame::sql(
      "SELECT h.strategy, h.\"Instrument ID\", h.qty * q.close AS value FROM " + h + " AS h JOIN " +
          q + " AS q USING (\"Instrument ID\") ORDER BY h.strategy, value",
      {{"quotes of today", quotes()}, {"hold\"ings", holdings()}});
  EXPECT_EQ(joined.column_names(),
            (std::vector<std::string>{"strategy", "Instrument ID", "value"}));
  EXPECT_EQ(cells(joined, "strategy"), (std::vector<Value>{"alpha", "alpha", "beta \"b\""}));
  EXPECT_EQ(cells(joined, "Instrument ID"),
            (std::vector<Value>{"000001.XSHE", "600519.XSHG", "600519.XSHG"}));
  // 300 * 10.25 = 3075, 100 * 1700.5 = 170050 and 5 * 1700.5 = 8502.5. Sorting by strategy and
  // then value fixes the row order, which a join alone does not promise.
  EXPECT_EQ(cells(joined, "value"), (std::vector<Value>{3075.0, 170050.0, 8502.5}));
}

TEST(SqlTest, PivotsIntoColumnsNamedByValues) {
  // The sum is cast because DuckDB adds up BIGINTs as HUGEINT, which would come back as text and
  // not match the integers expected below.
  const Table pivoted = frame::sql(
      "PIVOT h ON \"Instrument ID\" USING sum(qty)::BIGINT GROUP BY strategy ORDER BY strategy",
      {{"h", holdings()}});
  EXPECT_EQ(pivoted.column_names(),
            (std::vector<std::string>{"strategy", "000001.XSHE", "600519.XSHG"}));
  EXPECT_EQ(cells(pivoted, "strategy"), (std::vector<Value>{"alpha", "beta \"b\""}));
  // No row pairs the beta strategy with this instrument, so its sum is null and not 0.
  EXPECT_EQ(cells(pivoted, "000001.XSHE"), (std::vector<Value>{300, nullptr}));
  EXPECT_EQ(cells(pivoted, "600519.XSHG"), (std::vector<Value>{100, 5}));
}

TEST(SqlTest, UnnestAndUnionAllByName) {
  const Table lists =
      Table::from_records({{{"k", "a"}, {"ids", "x,y"}}, {{"k", "b"}, {"ids", "z"}}});
  // "x,y" splits into two rows that both repeat k = "a", while "z" gives one, hence three rows
  // from two.
  const Table exploded = frame::sql(
      "SELECT k, unnest(string_split(ids, ',')) AS id FROM t ORDER BY k, id", {{"t", lists}});
  EXPECT_EQ(cells(exploded, "k"), (std::vector<Value>{"a", "a", "b"}));
  EXPECT_EQ(cells(exploded, "id"), (std::vector<Value>{"x", "y", "z"}));

  const Table a = Table::from_records({{{"x", 1}, {"y", "a"}}});
  const Table b = Table::from_records({{{"y", "b"}, {"z", 2.5}}});
  // BY NAME pairs the columns by name and not by position: y is shared, x is null in the row from
  // b and z is null in the row from a.
  const Table both =
      frame::sql("SELECT * FROM a UNION ALL BY NAME SELECT * FROM b", {{"a", a}, {"b", b}});
  EXPECT_EQ(both.column_names(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(cells(both, "x"), (std::vector<Value>{1, nullptr}));
  EXPECT_EQ(cells(both, "y"), (std::vector<Value>{"a", "b"}));
  EXPECT_EQ(cells(both, "z"), (std::vector<Value>{nullptr, 2.5}));
}

TEST(SqlTest, EveryColumnTypePassesThroughUnchanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Column> columns;
  // The last list is the validity mask: 1 marks a value and 0 a null, whose slot still needs a
  // filler value.
  columns.push_back(Column::from_values<std::uint8_t>("b", DataType::Bool, {1, 0}, {1, 0}));
  columns.push_back(Column::from_values<std::int32_t>("i", DataType::Int32, {-5, 7}));
  columns.push_back(
      Column::from_values<std::int64_t>("l", DataType::Int64, {1LL << 62, 0}, {1, 0}));
  columns.push_back(Column::from_values<float>("f", DataType::Float32, {0.5f, -1.0f}));
  // NaN in row 0 is a value and row 1 is a null; the two must stay apart on the way through.
  columns.push_back(Column::from_values<double>("d", DataType::Float64, {nan, 2.0}, {1, 0}));
  columns.push_back(
      Column::from_texts("s", std::vector<std::string>{"long enough to leave SSO", ""}));
  // These two bytes are UTF-8 continuation bytes without a lead byte, so the cell is not valid
  // text.
  columns.push_back(
      Column::from_texts("raw", std::vector<std::string>{std::string("\x80\x81", 2), "ok"}));
  // A day before 1970 has a negative day count, and the -1 in the next column is likewise one
  // microsecond before the epoch.
  columns.push_back(Column::from_values<Date>("day", DataType::Date,
                                              {Date::from_ymd(1969, 7, 20), Date{}}, {1, 0}));
  columns.push_back(Column::from_values<std::int64_t>(
      "t", DataType::DateTime, {DateTime::from_parts(2024, 1, 2, 9, 30, 0, 5).wall_micros(), -1}));
  columns.push_back(Column::from_values<std::int64_t>(
      "tz", ColumnType(DataType::DateTime, "Asia/Shanghai"),
      {DateTime::from_parts(2024, 1, 2, 9, 30).wall_micros(), 0}));
  const Table table(std::move(columns));
  const Table back = frame::sql("SELECT * FROM t", {{"t", table}});
  // This needs a Table comparison in which NaN equals NaN, since row 0 of d holds one; the next
  // two lines then check that the NaN and the null are each still what they were.
  EXPECT_EQ(back, table);
  EXPECT_TRUE(std::isnan(back.column("d").values<double>()[0]));
  EXPECT_TRUE(back.column("d").is_null(1));
  // The zone is the session's, so DuckDB's date parts read the tables' clock.
  const Table hours =
      frame::sql("SELECT hour(tz) AS h, typeof(raw) AS raw_type FROM t", {{"t", table}});
  // The stored number is the wall clock: 0 reads as hour 0 in Asia/Shanghai, where the UTC instant
  // 0 would read as hour 8.
  EXPECT_EQ(cells(hours, "h"), (std::vector<Value>{9, 0}));
  // The type is chosen for the column as a whole, so "ok" is a BLOB too because its neighbour is
  // not valid text.
  EXPECT_EQ(cells(hours, "raw_type"), (std::vector<Value>{"BLOB", "BLOB"}));
}

TEST(SqlTest, TextIsBlobWhenACellSplitsACharacter) {
  // The bytes of both cells together spell "é": each cell alone is not text.
  const Table split({Column::from_texts("s", std::vector<std::string>{"a\xC3",
                                                                      "\xA9"
                                                                      "b"})});
  const Table back = frame::sql("SELECT s, typeof(s) AS ty FROM t", {{"t", split}});
  EXPECT_EQ(cells(back, "ty"), (std::vector<Value>{"BLOB", "BLOB"}));
  EXPECT_EQ(back.column("s").text_at(1),
            "\xA9"
            "b");
  // Here both bytes of the character lie in one cell, so the column stays VARCHAR; the empty cells
  // around it do not change that.
  const Table whole({Column::from_texts("s", std::vector<std::string>{"", "\xC3\xA9", ""})});
  EXPECT_EQ(cells(frame::sql("SELECT typeof(s) AS ty FROM t", {{"t", whole}}), "ty"),
            (std::vector<Value>{"VARCHAR", "VARCHAR", "VARCHAR"}));
}

TEST(SqlTest, TablesInDifferentZonesMeetAsInstantsShownInUtc) {
  const Table shanghai(
      {Column::from_values<std::int64_t>("t", ColumnType(DataType::DateTime, "Asia/Shanghai"),
                                         {DateTime::from_parts(2024, 1, 2, 9, 30).wall_micros()})});
  const Table london(
      {Column::from_values<std::int64_t>("t", ColumnType(DataType::DateTime, "Europe/London"),
                                         {DateTime::from_parts(2024, 1, 2, 1, 30).wall_micros()})});
  // Two zones in one call leave no single zone to show results in, so UTC is used. 09:30 in
  // Shanghai is 8 hours ahead of UTC and London is level with it in January, so both columns hold
  // 01:30 UTC and compare equal.
  const Table both = frame::sql("SELECT a.t AS a, b.t AS b, a.t = b.t AS same FROM a, b",
                                {{"a", shanghai}, {"b", london}});
  EXPECT_EQ(both.column("a").type(), ColumnType(DataType::DateTime, "UTC"));
  EXPECT_EQ(both.column("a").at(0).as<DateTime>().iso(), "2024-01-02 01:30:00");
  EXPECT_EQ(cells(both, "same"), (std::vector<Value>{true}));
}

TEST(SqlTest, ResultTypesFollowTheMapping) {
  // Makes one row with a column for each entry of the table below; the alias is the link between
  // the two, so a new type needs a change in both places.
  const Table t = frame::sql(
      "SELECT 1::TINYINT AS tiny, 2::SMALLINT AS small, 3::UTINYINT AS utiny, "
      "60000::USMALLINT AS usmall, 4000000000::UINTEGER AS uint, "
      "9223372036854775807::UBIGINT AS ubig, 1.5::FLOAT AS f, 12.3456::DECIMAL(20,4) AS dec128, "
      "-1.5::DECIMAL(4,1) AS dec16, 123456.789::DECIMAL(18,3) AS dec64, "
      "(-170141183460469231731687303715884105727 - 1)::HUGEINT AS huge, "
      "340282366920938463463374607431768211455::UHUGEINT AS uhuge, "
      "TIMESTAMP_S '2024-01-02 09:30:01' AS ts_s, TIMESTAMP_MS '2024-01-02 09:30:01.5' AS ts_ms, "
      "TIMESTAMP_NS '1969-12-31 23:59:59.999999999' AS ts_ns, "
      "TIMESTAMPTZ '2024-01-02 09:30:00+08' AS tstz, DATE '1900-03-01' AS day, "
      "TIME '09:30:00' AS tm, INTERVAL 1 DAY AS span, "
      "'0e3c2b34-1cc6-11ef-9262-0242ac120002'::UUID AS id, [1, 2] AS list, {'a': 1} AS rec, "
      "'\\xAA'::BLOB AS blob, sum(x) AS total FROM (VALUES (1), (2)) v(x)");
  struct Case {
    const char* column;
    ColumnType type;
    Value value;
  };
  // Small integers widen to Int32, but UINTEGER needs Int64, as 4000000000 is beyond 32 signed
  // bits. Decimals become Float64, and integers of 128 bits become text so that no digit is lost.
  // The nanosecond case shows rounding down: one nanosecond before 1970 becomes one microsecond
  // before it, where cutting towards zero would give 1970 itself.
  const Case cases[] = {
      {"tiny", DataType::Int32, 1},
      {"small", DataType::Int32, 2},
      {"utiny", DataType::Int32, 3},
      {"usmall", DataType::Int32, 60000},
      {"uint", DataType::Int64, 4000000000LL},
      {"ubig", DataType::Int64, std::numeric_limits<std::int64_t>::max()},
      {"f", DataType::Float32, 1.5},
      {"dec128", DataType::Float64, 12.3456},
      {"dec16", DataType::Float64, -1.5},
      {"dec64", DataType::Float64, 123456.789},
      {"huge", DataType::String, "-170141183460469231731687303715884105728"},
      {"uhuge", DataType::String, "340282366920938463463374607431768211455"},
      {"ts_s", DataType::DateTime, DateTime::from_parts(2024, 1, 2, 9, 30, 1)},
      {"ts_ms", DataType::DateTime, DateTime::from_parts(2024, 1, 2, 9, 30, 1, 500000)},
      {"ts_ns", DataType::DateTime, DateTime::from_parts(1969, 12, 31, 23, 59, 59, 999999)},
      {"tstz", ColumnType(DataType::DateTime, "UTC"),
       DateTime::from_parts(2024, 1, 2, 1, 30, 0, 0, "UTC")},
      {"day", DataType::Date, Date::from_ymd(1900, 3, 1)},
      {"tm", DataType::String, "09:30:00"},
      {"span", DataType::String, "1 day"},
      {"id", DataType::String, "0e3c2b34-1cc6-11ef-9262-0242ac120002"},
      {"list", DataType::String, "[1, 2]"},
      {"rec", DataType::String, "{'a': 1}"},
      {"blob", DataType::String, "\xAA"},
      {"total", DataType::String, "3"},  // DuckDB sums BIGINTs as HUGEINT
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.column(c.column).type(), c.type) << c.column;
    EXPECT_EQ(t.column(c.column).at(0), c.value) << c.column;
  }
  // Only a single statement can be re-read with its lists as text.
  EXPECT_THROW((void)frame::sql("CREATE TEMP TABLE x AS SELECT 1 AS a; SELECT [a] AS l FROM x"),
               TypeError);
}

// After other statements a result cannot be read again with a cast, so the
// text names the column, its type and the remedy.
TEST(SqlTest, AColumnThatCannotBeHeldIsNamedWithItsType) {
  // The exception is caught by hand because the test compares its whole message; FAIL() is reached
  // when nothing was thrown.
  try {
    (void)frame::sql("CREATE TEMP TABLE x AS SELECT 1 AS a; SELECT a, [a] AS l FROM x");
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(
        e.what(),
        "column 'l' of type LIST cannot be held by a Table; cast it to VARCHAR in the query");
  }
}

// The literal is 2^63, one more than the largest Int64. The largest value itself passes as "ubig"
// in the mapping test, so the check is on each value and not on the UBIGINT type.
TEST(SqlTest, ValuesThatDoNotFitRaise) {
  try {
    (void)frame::sql("SELECT 9223372036854775808::UBIGINT AS u");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("9223372036854775808"), std::string::npos) << e.what();
  }
}

TEST(SqlTest, StatementsRunInOrderAndLeaveNothingBehind) {
  // The Table returned is that of the last statement, which can read what earlier ones made: 41 +
  // 1 = 42. An ENUM cell comes back as its label.
  const Table t = frame::sql(
      "CREATE TEMP TABLE scratch AS SELECT 41 AS a; "
      "SELECT a + 1 AS b, CAST('happy' AS ENUM('sad', 'happy')) AS m FROM scratch");
  EXPECT_EQ(cells(t, "b"), (std::vector<Value>{42}));
  EXPECT_EQ(cells(t, "m"), (std::vector<Value>{"happy"}));
  EXPECT_THROW((void)frame::sql("SELECT * FROM scratch"), ValueError);
  // A table lent to one call is gone in the next.
  (void)frame::sql("SELECT * FROM lent", {{"lent", quotes()}});
  EXPECT_THROW((void)frame::sql("SELECT * FROM lent"), ValueError);
  // Text without a statement gives a Table without columns and not an error.
  EXPECT_EQ(frame::sql("").num_columns(), 0u);
}

TEST(SqlTest, OurOwnFunctionsServeNoOtherConnection) {
  // Expects the wide Exception, where other tests name ValueError, so it fixes that the call is
  // refused but not how.
  EXPECT_THROW((void)frame::sql("SELECT * FROM velmora_table_scan(1)"), Exception);
  EXPECT_THROW((void)frame::sql("SELECT velmora_sink(1, 2)"), Exception);
}

TEST(SqlTest, EmptyAndColumnlessTables) {
  // With no rows to infer from, the result types can come just from the declared columns.
  const Table empty({Column("a", DataType::Int64), Column("b", DataType::String)});
  const Table none = frame::sql("SELECT b, a FROM e", {{"e", empty}});
  EXPECT_EQ(none.num_rows(), 0u);
  EXPECT_EQ(none.column_names(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(none.column("a").type(), ColumnType(DataType::Int64));
  EXPECT_EQ(cells(frame::sql("SELECT count(*)::BIGINT AS n FROM q", {{"q", quotes()}}), "n"),
            (std::vector<Value>{3}));
  // The query never reads t, yet lending a Table without columns is refused all the same.
  EXPECT_THROW((void)frame::sql("SELECT 1", {{"t", Table{}}}), ValueError);
  // DuckDB compares identifiers without regard to case, so "ID" and "id" cannot both be columns of
  // one table there.
  const Table clash({Column::from_values<std::int64_t>("ID", DataType::Int64, {1}),
                     Column::from_values<std::int64_t>("id", DataType::Int64, {2})});
  EXPECT_THROW((void)frame::sql("SELECT * FROM t", {{"t", clash}}), ValueError);
}

TEST(SqlTest, ErrorsOfTheQueryRaise) {
  EXPECT_THROW((void)frame::sql("SELEC 1"), ValueError);
  EXPECT_THROW((void)frame::sql("SELECT nope FROM q", {{"q", quotes()}}), ValueError);
  // A file that cannot be opened raises OSError, so callers can tell it from a mistake in the
  // query.
  EXPECT_THROW((void)frame::sql("SELECT * FROM read_parquet('/no/such/file.parquet')"), OSError);
  // The length 9 counts the eight visible characters and the NUL after them.
  EXPECT_THROW((void)frame::sql(std::string("SELECT 1\0", 9)), ValueError);
  const Table dup = Table::from_records({{{"a", 1}}});
  // The name is what clashes: even the same Table lent twice under it is refused.
  EXPECT_THROW((void)frame::sql("SELECT * FROM t", {{"t", dup}, {"t", dup}}), ValueError);
}

TEST(SqlTest, LargeTablesAreReadInPlaceColumnByColumn) {
  // Far more rows than DuckDB handles in one vector (2048), so the scan has to carry on correctly
  // over many chunks.
  constexpr std::size_t n = 200'000;
  std::vector<std::int64_t> ids(n);
  std::vector<double> values(n);
  std::vector<std::uint8_t> valid(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    ids[i] = static_cast<std::int64_t>(i);
    values[i] = 0.5;
    if (i % 10 == 0) valid[i] = 0;
  }
  const Table t({Column::from_values<std::int64_t>("id", DataType::Int64, ids),
                 Column::from_values<double>("v", DataType::Float64, values, valid)});
  const Table sums = frame::sql(
      "SELECT sum(v) AS total, count(v)::BIGINT AS n, max(id) AS last FROM t", {{"t", t}});
  // Every tenth row is null, which leaves 180,000 values. 0.5 and its multiples up to this sum are
  // exact in a double, so the order of adding cannot change the total.
  EXPECT_EQ(cells(sums, "total"), (std::vector<Value>{0.5 * 180'000}));
  EXPECT_EQ(cells(sums, "n"), (std::vector<Value>{180'000}));
  EXPECT_EQ(cells(sums, "last"), (std::vector<Value>{static_cast<std::int64_t>(n - 1)}));
  EXPECT_EQ(frame::sql("SELECT * FROM t", {{"t", t}}), t);
}

TEST(SqlTest, CallsOnManyThreadsSeeOnlyTheirOwnTables) {
  std::vector<std::thread> threads;
  // Each thread writes just its own slot and the vector is never resized, so no lock is needed; it
  // is read after the joins.
  std::vector<int> wrong(8, 0);
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([k, &wrong] {
      for (int round = 0; round < 20; ++round) {
        // All threads lend a table under the same name "t" with different contents, so a mix-up
        // between calls shows as a sum other than k + k.
        const Table mine({Column::from_values<std::int64_t>("k", DataType::Int64, {k, k})});
        const Table got = frame::sql("SELECT sum(k)::BIGINT AS s FROM t", {{"t", mine}});
        if (got.column("s").values<std::int64_t>()[0] != 2 * k)
          ++wrong[static_cast<std::size_t>(k)];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace velmora
