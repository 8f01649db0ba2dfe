/*
 * Exercises Table and Column together: records become typed columns, columns carry values with
 * validity flags, and tables are selected, sliced, stacked, sorted and turned back into records or
 * text. Many checks concern the line between converting and refusing, where a value that cannot
 * fit and a value of the wrong kind raise different errors. Several tests also compare a changed
 * or stacked table with one built directly, relying on an equality that covers nulls and NaN.
 */
#include "velmora/core/table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/table_cells.hpp"
#include "velmora/core/errors.hpp"

namespace velmora {
namespace {

// Used both as a stored cell and as a sort key, to keep NaN apart from null.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using testing::cells;

TEST(TableFromRecordsTest, InfersTypesOverAllRows) {
  const Table t = Table::from_records({
      {{"lead_null", nullptr}, {"mixed", 1}, {"text", "a"}, {"day", Date::from_ymd(2024, 1, 2)}},
      {{"lead_null", nullptr}, {"mixed", 2.5}, {"text", nullptr}, {"day", nullptr}},
      {{"lead_null", 7},
       {"mixed", 3},
       {"text", "c"},
       {"day", DateTime::from_parts(2024, 1, 3, 9, 30)}},
  });
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"lead_null", "mixed", "text", "day"}));
  // Leading nulls do not settle the type; the 7 in the third row does.
  EXPECT_EQ(t.column("lead_null").type(), ColumnType(DataType::Int64));
  // One fractional cell turns the whole column into Float64, so the integer 1 in row 0 reads back
  // as 1.0.
  EXPECT_EQ(t.column("mixed").type(), ColumnType(DataType::Float64));
  EXPECT_EQ(t.column("text").type(), ColumnType(DataType::String));
  // A single datetime widens the plain date beside it, which then reads as midnight of its day.
  EXPECT_EQ(t.column("day").type(), ColumnType(DataType::DateTime));
  EXPECT_EQ(t.column("lead_null").null_count(), 2u);
  EXPECT_EQ(t.column("lead_null").at(2).as<std::int64_t>(), 7);
  EXPECT_EQ(t.column("mixed").values<double>()[0], 1.0);
  EXPECT_EQ(t.column("day").at(0).as<DateTime>(), DateTime::from_parts(2024, 1, 2));
}

TEST(TableFromRecordsTest, EdgeShapes) {
  EXPECT_EQ(Table::from_records({}).num_columns(), 0u);
  const Table nulls = Table::from_records({{{"x", nullptr}}, {{"x", nullptr}}});
  // With no value to infer from, the column falls back to String and still counts both rows as
  // null.
  EXPECT_EQ(nulls.column("x").type(), ColumnType(DataType::String));
  EXPECT_EQ(nulls.column("x").null_count(), 2u);
  // Keys in other orders or missing: columns in order of first appearance, gaps null.
  const Table ragged = Table::from_records({{{"a", 1}}, {{"b", "x"}, {"a", 2}}});
  EXPECT_EQ(ragged.column_names(), (std::vector<std::string>{"a", "b"}));
  // Row 0 has no "b" at all, which gives the same null as an explicit nullptr would.
  EXPECT_TRUE(ragged.column("b").is_null(0));
  EXPECT_EQ(ragged.column("a").at(1).as<std::int64_t>(), 2);
  const Table zoned = Table::from_records(
      {{{"t", DateTime::from_parts(2024, 1, 2, 9, 30, 0, 0, "Asia/Shanghai")}}});
  // The time zone is part of the column type, not just of each cell.
  EXPECT_EQ(zoned.column("t").type(), ColumnType(DataType::DateTime, "Asia/Shanghai"));
}

TEST(TableFromRecordsTest, MixedKindsRaise) {
  EXPECT_THROW((void)Table::from_records({{{"a", 1}}, {{"a", "x"}}}), TypeError);
  // Integers widen to floats, but a bool is not widened to an integer when a column is inferred.
  EXPECT_THROW((void)Table::from_records({{{"a", true}}, {{"a", 1}}}), TypeError);
  // Two zones cannot share one column, because the column type names a single zone.
  EXPECT_THROW((void)Table::from_records(
                   {{{"t", DateTime::from_parts(2024, 1, 2, 0, 0, 0, 0, "UTC")}},
                    {{"t", DateTime::from_parts(2024, 1, 2, 0, 0, 0, 0, "Asia/Shanghai")}}}),
               TypeError);
}

TEST(TableRecordsTest, ToRecordsGivesTheCellsBack) {
  const std::vector<Row> rows = {
      {{"id", "600519.XSHG"}, {"close", 1700.5}, {"volume", 100}, {"halted", false}},
      {{"id", "000001.XSHE"}, {"close", nullptr}, {"volume", 200}, {"halted", true}},
  };
  const Table t = Table::from_records(rows);
  const auto back = t.to_records();
  ASSERT_EQ(back.size(), 2u);
  // Row equality covers names, their order and the values, so the null close and the bool cells
  // must survive the trip too.
  EXPECT_EQ(back[0], rows[0]);
  EXPECT_EQ(back[1], rows[1]);
  EXPECT_EQ(t.row(1)[0].second.as<std::string>(), "000001.XSHE");
}

TEST(ColumnTest, AppendConvertsWhenItFitsAndRaisesOtherwise) {
  Column ints("n", DataType::Int32);
  // 2147483647 is the largest Int32. One more is the right kind but out of range, hence
  // ValueError, while text and a fraction are the wrong kind, hence TypeError.
  ints.append(Value(std::int64_t{2147483647}));
  EXPECT_THROW(ints.append(Value(std::int64_t{2147483648LL})), ValueError);
  EXPECT_THROW(ints.append(Value("1")), TypeError);
  EXPECT_THROW(ints.append(Value(1.5)), TypeError);
  Column floats("x", DataType::Float64);
  floats.append(Value(3));
  // An explicit column type is more lenient than inference: here a bool is accepted into a float
  // column.
  floats.append(Value(true));
  EXPECT_EQ(floats.values<double>()[0], 3.0);
  Column times("t", ColumnType(DataType::DateTime, "Asia/Shanghai"));
  // The instant is converted to the column's zone: 01:30 UTC is 09:30 in Shanghai, eight hours
  // ahead.
  times.append(Value(DateTime::from_parts(2024, 1, 2, 1, 30, 0, 0, "UTC")));
  EXPECT_EQ(times.at(0).as<DateTime>().iso(), "2024-01-02 09:30:00");
  // A date has no zone to convert from, so it becomes midnight on the column's own clock.
  times.append(Value(Date::from_ymd(2024, 1, 3)));
  EXPECT_EQ(times.at(1).as<DateTime>().iso(), "2024-01-03 00:00:00");
  EXPECT_THROW((void)times.values<double>(), TypeError);
  // Two cells were appended, so index 2 is the first one out of range.
  EXPECT_THROW((void)times.at(2), IndexError);
}

TEST(ColumnTest, NullsAreDistinctFromNaNAndHoldDefaults) {
  Column c("x", DataType::Float64);
  c.push<double>(kNaN);
  c.push_null();
  c.push<double>(1.0);
  EXPECT_FALSE(c.is_null(0));
  EXPECT_TRUE(std::isnan(c.values<double>()[0]));
  EXPECT_TRUE(c.is_null(1));
  // The raw values show 0.0 in a null slot, so code reading them directly must also look at
  // validity. number_at gives NaN for the same slot instead.
  EXPECT_EQ(c.values<double>()[1], 0.0);
  EXPECT_TRUE(std::isnan(c.number_at(1)));
  EXPECT_EQ(c.validity(), (std::vector<std::uint8_t>{1, 0, 1}));
  // The copy is independent: if pushing to d also changed c, the inequality at the end would fail.
  Column d = c;
  EXPECT_EQ(c, d);  // NaN equals NaN here
  d.push<double>(2.0);
  EXPECT_NE(c, d);
}

TEST(ColumnTest, CastsThatAreDefined) {
  // 1e40 lies beyond the float range of about 3.4e38. Casting down to Float32 gives infinity for
  // it and does not raise, unlike the integer narrowing further on.
  const Column wide = Column::from_values<double>("x", DataType::Float64, {1.5, 1e40});
  const Column narrow = wide.cast(DataType::Float32);
  EXPECT_EQ(narrow.values<float>()[0], 1.5f);
  EXPECT_TRUE(std::isinf(narrow.values<float>()[1]));
  // The second cell is marked null although a 2 was supplied, and the cast must carry the flag
  // along.
  const Column ints = Column::from_values<std::int32_t>("n", DataType::Int32, {1, 2}, {1, 0});
  const Column longs = ints.cast(DataType::Int64);
  EXPECT_EQ(longs.values<std::int64_t>()[0], 1);
  EXPECT_TRUE(longs.is_null(1));
  const Column text = wide.cast(DataType::String);
  EXPECT_EQ(text.text_at(0), "1.5");
  EXPECT_EQ(text.text_at(1), "1e+40");
  // 2^40 does not fit 32 bits, so the cast raises and does not wrap. Text to integer is refused by
  // kind, before any question of range.
  const Column big = Column::from_values<std::int64_t>("n", DataType::Int64, {1LL << 40});
  EXPECT_THROW((void)big.cast(DataType::Int32), ValueError);
  EXPECT_THROW((void)text.cast(DataType::Int64), TypeError);
}

TEST(TextColumnTest, CellsLiveInOneBufferWithOffsets) {
  Column c("s", DataType::String);
  c.push_text("ab");
  c.push_null();
  // The length is given explicitly because a plain literal would end at the zero byte and store
  // only "x".
  c.push_text(std::string("x\0y", 3));
  c.append(Value("long enough to leave any small-string buffer"));
  const TextView t = c.texts();
  // Four cells need five offsets, here 0, 2, 2, 5 and 49; cell i spans offsets i to i + 1. The
  // null adds no bytes, so its two offsets are equal.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(std::vector<std::string_view>(t.begin(), t.end()),
            (std::vector<std::string_view>{"ab", "", std::string_view("x\0y", 3),
                                           "long enough to leave any small-string buffer"}));
  EXPECT_EQ(t.offsets()[0], 0u);
  EXPECT_EQ(t.offsets()[4], 2u + 3u + 44u);
  // The bytes of "ab" and "x\0y" lie side by side with no separator and no terminator, so only the
  // offsets mark where a cell ends.
  EXPECT_EQ(std::string_view(t.bytes(), 5), std::string_view("abx\0y", 5));
  EXPECT_TRUE(c.is_null(1));
  // The view shows the null as an empty text; at() returns a null Value, which keeps it apart from
  // a real "".
  EXPECT_EQ(c.at(1), Value{});
  EXPECT_EQ(c.at(2), Value(std::string("x\0y", 3)));
  EXPECT_THROW((void)Column("n", DataType::Int64).texts(), TypeError);
  EXPECT_THROW(Column("n", DataType::Int64).push_text("x"), TypeError);
}

TEST(TextColumnTest, SliceTakeExtendAndConcatKeepCellsAndNulls) {
  const std::vector<std::string> words{"zero", "", "two", "three", "four"};
  // Cell 1 is a present empty text and cell 3 is null even though "three" was supplied, so both
  // cases pass through every operation below.
  const Column c = Column::from_texts("s", words, {1, 1, 1, 0, 1});
  // The slice covers cells 1 to 3. Its offsets start again at 0, and the null moves from index 3
  // to index 2.
  const Column middle = c.slice(1, 3);
  EXPECT_EQ(middle.texts().offsets()[0], 0u);
  EXPECT_EQ(middle.text_at(1), "two");
  EXPECT_TRUE(middle.is_null(2));
  // Positions may repeat and come in any order, so take can both duplicate and reorder rows.
  const std::vector<std::size_t> rows{4, 0, 4, 2};
  const Column taken = c.take(rows);
  EXPECT_EQ(std::vector<std::string_view>(taken.texts().begin(), taken.texts().end()),
            (std::vector<std::string_view>{"four", "zero", "four", "two"}));
  // Cells 0 and 1 are extended with cells 2 to 4. The result equals c only if the appended offsets
  // are shifted past the text already held and the null flag follows.
  Column grown = c.slice(0, 2);
  grown.extend(c.slice(2, 3));
  EXPECT_EQ(grown, c);
  const std::vector<Table> parts{Table({c.slice(0, 3)}), Table({c.slice(3, 2)})};
  EXPECT_EQ(Table::concat(std::span<const Table>(parts)), Table({c}));
  std::vector<std::string_view> views{"a", "bc"};
  EXPECT_EQ(Column::from_texts("s", std::span<const std::string_view>(views)),
            Column::from_texts("s", std::vector<std::string>{"a", "bc"}));
  // Five texts with one validity flag are refused; a shorter list is not padded.
  EXPECT_THROW((void)Column::from_texts("s", words, {1}), TypeError);
  // Equal cells are equal whatever their place in each buffer.
  EXPECT_EQ(Table({c}).sort({{"s"}}).column("s").text_at(1), "");
}

TEST(TableTest, ConstructionChecksLengthsAndNames) {
  Column a = Column::from_values<std::int64_t>("a", DataType::Int64, {1, 2});
  Column b = Column::from_values<std::int64_t>("b", DataType::Int64, {1});
  // Columns of two and one rows cannot form a table; the next line refuses a repeated name even
  // though the lengths agree.
  EXPECT_THROW(Table({a, b}), ValueError);
  EXPECT_THROW(Table({a, a}), ValueError);
  Table t({a});
  EXPECT_THROW((void)t.column("zz"), KeyError);
  EXPECT_EQ(t.column(0).name(), "a");
  // column_index reports an unknown name as -1, where column raises, so its result must be checked
  // before use.
  EXPECT_EQ(t.column_index("zz"), -1);
  // An existing name is replaced in place and not reported as a duplicate.
  t.set_column(Column::from_values<std::int64_t>("a", DataType::Int64, {5, 6}));
  EXPECT_EQ(t.column("a").values<std::int64_t>()[0], 5);
  // The removed column is handed back to the caller. It was the last one, so the table is left
  // without columns and a second removal has nothing to find.
  EXPECT_EQ(t.remove_column("a").name(), "a");
  EXPECT_EQ(t.num_columns(), 0u);
  EXPECT_THROW((void)t.remove_column("a"), KeyError);
}

// Adding and replacing a column refuse another length with the same text.
TEST(TableTest, ColumnOfAnotherLengthIsRefusedAlike) {
  Table t({Column::from_values<std::int64_t>("a", DataType::Int64, {1, 2}),
           Column::from_values<std::int64_t>("b", DataType::Int64, {3, 4})});
  const Column short_b = Column::from_values<std::int64_t>("b", DataType::Int64, {5});
  const Column short_c = Column::from_values<std::int64_t>("c", DataType::Int64, {5});
  // The starting text survives only if no error is thrown, so a missing error shows up as a failed
  // comparison below.
  std::string added = "accepted", replaced = "accepted";
  try {
    t.add_column(short_c);
  } catch (const ValueError& e) {
    added = e.what();
  }
  try {
    t.set_column(short_b);
  } catch (const ValueError& e) {
    replaced = e.what();
  }
  EXPECT_EQ(added, "column 'c' has 1 rows, the table 2");
  EXPECT_EQ(replaced, "column 'b' has 1 rows, the table 2");
  // A refused column must leave the table as it was: "b" keeps its old 3 and "c" is not added.
  EXPECT_EQ(t.column("b").values<std::int64_t>()[0], 3);
  EXPECT_FALSE(t.has_column("c"));
}

TEST(TableTest, SelectRenameSlice) {
  const Table t = Table::from_records({{{"a", 1}, {"b", "x"}, {"c", 1.5}},
                                       {{"a", 2}, {"b", "y"}, {"c", 2.5}},
                                       {{"a", 3}, {"b", "z"}, {"c", 3.5}}});
  // The result follows the order asked for, not the order in the table.
  const Table s = t.select({"c", "a"});
  EXPECT_EQ(s.column_names(), (std::vector<std::string>{"c", "a"}));
  EXPECT_THROW((void)t.select({"nope"}), KeyError);
  // Each pair is the old name, then the new one. The column keeps its position.
  const std::pair<std::string, std::string> names[] = {{"a", "id"}};
  EXPECT_EQ(t.rename(names).column_names(), (std::vector<std::string>{"id", "b", "c"}));
  const std::pair<std::string, std::string> unknown[] = {{"zz", "id"}};
  EXPECT_THROW((void)t.rename(unknown), KeyError);
  // "b" is already taken, so this rename would leave two columns with one name.
  const std::pair<std::string, std::string> clash[] = {{"a", "b"}};
  EXPECT_THROW((void)t.rename(clash), ValueError);
  const Table middle = t.slice(1, 1);
  EXPECT_EQ(middle.num_rows(), 1u);
  EXPECT_EQ(middle.column("b").at(0).as<std::string>(), "y");
  // The arguments are a start row and a length. A length past the end is cut to the rows left, and
  // a start past the end gives no rows, without an error.
  EXPECT_EQ(t.slice(2, 100).num_rows(), 1u);
  EXPECT_EQ(t.slice(10, 1).num_rows(), 0u);
}

TEST(TableConcatTest, StacksEqualSchemas) {
  const Table a = Table::from_records({{{"x", 1}, {"y", "a"}}});
  const Table b = Table::from_records({{{"x", 2}, {"y", nullptr}}, {{"x", 3}, {"y", "c"}}});
  // The table without columns is skipped and not treated as a schema mismatch, so the rows add up
  // as 1 + 0 + 2.
  const Table both[] = {a, Table{}, b};
  const Table t = Table::concat(both);
  EXPECT_EQ(t.num_rows(), 3u);
  EXPECT_EQ(cells(t, "x"), (std::vector<Value>{1, 2, 3}));
  // The null was in row 0 of b and lands in row 1, behind the single row of a.
  EXPECT_TRUE(t.column("y").is_null(1));
  EXPECT_FALSE(t.column("y").is_null(0));
  const Table none[] = {Table{}, Table{}};
  EXPECT_EQ(Table::concat(none).num_columns(), 0u);
}

TEST(TableConcatTest, StrictAboutNamesOrderAndTypes) {
  const Table base = Table::from_records({{{"x", 1}, {"y", "a"}}});
  const Table other_names = Table::from_records({{{"x", 1}, {"z", "a"}}});
  const Table other_order = Table::from_records({{{"y", "a"}, {"x", 1}}});
  const Table other_type = Table::from_records({{{"x", 1.5}, {"y", "a"}}});
  // Each table differs from base in one respect. The same names in another order are refused too,
  // and int64 is not widened to float64 as it would be across records.
  for (const Table* bad : {&other_names, &other_order, &other_type}) {
    const Table pair[] = {base, *bad};
    EXPECT_THROW((void)Table::concat(pair), ValueError);
  }
  // The loop above already requires this pair to throw; what is checked here is the wording, which
  // names the column and both types.
  const Table pair[] = {base, other_type};
  try {
    (void)Table::concat(pair);
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "cannot concat tables: column 'x' is int64 in one and float64 in another");
  }
  const Table names[] = {base, other_names};
  try {
    (void)Table::concat(names);
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "cannot concat tables with different columns: ['x', 'y'] and ['x', 'z']");
  }
}

TEST(TableConcatTest, GivenUpTablesStackLikeCopiedOnes) {
  const Table a = Table::from_records({{{"x", 1}, {"y", "a"}}});
  const Table b = Table::from_records({{{"x", 2}, {"y", nullptr}}, {{"x", 3}, {"y", "c"}}});
  const Table c = Table::from_records({{{"x", 4}, {"y", "d"}}});
  const Table in_order[] = {a, b, c};
  // Stacking by copy gives the reference result for the overload that takes over a vector of
  // tables.
  const Table want = Table::concat(in_order);
  // Leading and inner tables without columns are skipped; the first one with
  // columns (not the first element) is the one that moves.
  EXPECT_EQ(Table::concat(std::vector<Table>{Table{}, a, Table{}, b, c}), want);
  EXPECT_EQ(Table::concat(std::vector<Table>{b}), b);
  EXPECT_EQ(Table::concat(std::vector<Table>{Table{}, Table{}}).num_columns(), 0u);
  EXPECT_EQ(Table::concat(std::vector<Table>{}).num_columns(), 0u);
}

TEST(TableConcatTest, GivenUpTablesAreStrictAndKeptOnAMismatch) {
  const Table base = Table::from_records({{{"x", 1}, {"y", "a"}}});
  const Table other_names = Table::from_records({{{"x", 1}, {"z", "a"}}});
  const Table other_order = Table::from_records({{{"y", "a"}, {"x", 1}}});
  const Table other_type = Table::from_records({{{"x", 1.5}, {"y", "a"}}});
  for (const Table* bad : {&other_names, &other_order, &other_type}) {
    // The copying overload supplies the expected message, so both overloads must refuse with the
    // same text.
    const Table copied[] = {base, base, *bad};
    std::string want;
    try {
      (void)Table::concat(copied);
    } catch (const ValueError& e) {
      want = e.what();
    }
    // An empty text would mean that the copying overload accepted the tables, leaving nothing to
    // compare with.
    ASSERT_FALSE(want.empty());
    // The mismatch comes last, behind two tables that fit. An implementation that moved tables
    // while checking would already have emptied one of them by then.
    std::vector<Table> given{base, base, *bad};
    try {
      (void)Table::concat(std::move(given));
      // This records the failure without leaving the loop, so the remaining mismatches are still
      // tried.
      ADD_FAILURE() << "no error for " << bad->to_string();
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), want);
    }
    // Checked before anything moved: the caller still has every table.
    EXPECT_EQ(given, (std::vector<Table>{base, base, *bad}));
  }
}

TEST(TableSortTest, StableMultiKeyWithNullsFirstAndNaNLast) {
  const Table t = Table::from_records({
      {{"k", "b"}, {"v", 2.0}, {"seq", 0}},
      {{"k", "a"}, {"v", kNaN}, {"seq", 1}},
      {{"k", "b"}, {"v", 1.0}, {"seq", 2}},
      {{"k", nullptr}, {"v", 5.0}, {"seq", 3}},
      {{"k", "a"}, {"v", 1.0}, {"seq", 4}},
      {{"k", "b"}, {"v", 2.0}, {"seq", 5}},
      {{"k", "a"}, {"v", nullptr}, {"seq", 6}},
  });
  const Table up = t.sort({{"k"}, {"v"}});
  // The null k (3) leads. Under "a" come null, 1.0 and NaN (6, 4, 1), then under "b" 1.0 and the
  // two 2.0 rows (2, 0, 5), where 0 stays before 5.
  EXPECT_EQ(cells(up, "seq"), (std::vector<Value>{3, 6, 4, 1, 2, 0, 5}));
  // Descending keeps nulls first and equal rows in their order.
  const Table mixed = t.sort({{"k"}, {"v", true}});
  // NaN counts as the largest number, so going down it precedes 1.0 under "a", while the null (6)
  // stays in front.
  EXPECT_EQ(cells(mixed, "seq"), (std::vector<Value>{3, 6, 1, 4, 0, 5, 2}));
  // One key: ties keep the input order.
  const Table by_k = t.sort({{"k"}});
  EXPECT_EQ(cells(by_k, "seq"), (std::vector<Value>{3, 1, 4, 6, 0, 2, 5}));
  EXPECT_THROW((void)t.sort({{"zz"}}), KeyError);
}

TEST(TableTest, TextRendering) {
  const Table t = Table::from_records({{{"a", 1}, {"b", "x"}}, {{"a", 2}, {"b", nullptr}}});
  // The limit cuts the rows shown, not the shape line, which still reports both; the ellipsis
  // stands for the row left out.
  EXPECT_EQ(t.to_string(1), "shape: (2, 2)\na (int64) | b (string)\n1 | x\n…\n");
}

}  // namespace
}  // namespace velmora
