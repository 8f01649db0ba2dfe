/*
 * Stacks two Tables with Table::concat_diagonal and checks the columns, types and nulls of the
 * result. Columns are matched by name: those of the first table come first, then those that only
 * the second has, and a table's rows are null where it lacks a column. A shared name must have the
 * same type in both, or the call raises ValueError.
 */
#include <gtest/gtest.h>

#include "tests/support/table_cells.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/table.hpp"

namespace velmora {
namespace {

using testing::cells;

// A default-made Value is a null, and a cell without a value compares equal to it.
const Value kNull;

TEST(TableConcatDiagonalTest, StacksOverTheUnionOfColumnsWithNullsWhereATableLacksOne) {
  const DateTime t1 = DateTime::from_parts(2024, 1, 5, 9, 30, 0, 1, "Asia/Shanghai");
  const DateTime t2 = DateTime::from_parts(2024, 1, 5, 9, 31, 0, 0, "Asia/Shanghai");
  const Table first = Table::from_records({
      {{"id", "a"}, {"price", 1.5}, {"volume", 10}, {"day", Date::from_ymd(2024, 1, 5)}},
      {{"id", "b"}, {"price", nullptr}, {"volume", 20}, {"day", Date::from_ymd(2024, 1, 6)}},
  });
  Table second = Table::from_records({
      {{"open_interest", 7}, {"id", "f"}, {"flag", true}, {"time", t1}},
  });
  // The mask 0 makes the single cell null, so its 0 is a mere filler. The type still has to be
  // Int64 to match the first table's volume.
  second.add_column(Column::from_values<std::int64_t>("volume", DataType::Int64, {0}, {0}));
  second.add_column(Column::from_values<float>("ratio", DataType::Float32, {0.5f}));
  second.add_column(Column::from_values<std::int32_t>("n", DataType::Int32, {3}));

  const Table out = Table::concat_diagonal(first, second);
  // The second table starts with open_interest, yet it comes after day here, as id and volume
  // already have their places from the first table.
  EXPECT_EQ(out.column_names(),
            (std::vector<std::string>{"id", "price", "volume", "day", "open_interest", "flag",
                                      "time", "ratio", "n"}));
  ASSERT_EQ(out.num_rows(), 3u);
  EXPECT_EQ(cells(out, "id"), (std::vector<Value>{"a", "b", "f"}));
  EXPECT_EQ(cells(out, "price"), (std::vector<Value>{1.5, kNull, kNull}));
  EXPECT_EQ(cells(out, "volume"), (std::vector<Value>{std::int64_t{10}, std::int64_t{20}, kNull}));
  EXPECT_EQ(cells(out, "day"),
            (std::vector<Value>{Date::from_ymd(2024, 1, 5), Date::from_ymd(2024, 1, 6), kNull}));
  EXPECT_EQ(cells(out, "open_interest"), (std::vector<Value>{kNull, kNull, std::int64_t{7}}));
  EXPECT_EQ(cells(out, "flag"), (std::vector<Value>{kNull, kNull, true}));
  EXPECT_EQ(cells(out, "time"), (std::vector<Value>{kNull, kNull, t1}));
  // The zone is part of the column type, so the two null rows put above t1 must not reduce it to a
  // plain DateTime.
  EXPECT_EQ(out.column("time").type(), second.column("time").type());
  // The column is Float32, but 0.5 is exact in both widths and so equals the double.
  EXPECT_EQ(cells(out, "ratio"), (std::vector<Value>{kNull, kNull, 0.5}));
  EXPECT_EQ(cells(out, "n"), (std::vector<Value>{kNull, kNull, std::int64_t{3}}));
  // A column without nulls in both tables keeps no mask.
  EXPECT_TRUE(out.column("id").validity().empty());

  // Shared columns also join when the second table lists them first.
  const Table later = Table::from_records({{{"time", t2}, {"id", "g"}}});
  const Table again = Table::concat_diagonal(second, later);
  // In later, time comes before id, while second has them the other way round, so matching by
  // position would pair the wrong columns.
  EXPECT_EQ(cells(again, "time"), (std::vector<Value>{t1, t2}));
  EXPECT_EQ(cells(again, "volume"), (std::vector<Value>{kNull, kNull}));
}

TEST(TableConcatDiagonalTest, ASharedColumnOfAnotherTypeIsRefused) {
  const Table first = Table::from_records({{{"id", "a"}, {"volume", 10}}});
  const Table second = Table::from_records({{{"volume", 1.5}, {"id", "b"}}});
  try {
    (void)Table::concat_diagonal(first, second);
    FAIL() << "expected ValueError";
  } catch (const ValueError& error) {
    // The message names the column and both types in argument order; int64 is not widened to
    // float64 to make the tables fit.
    EXPECT_STREQ(error.what(),
                 "cannot concat tables diagonally: column 'volume' is int64 in the first and "
                 "float64 in the second");
  }
  const Table naive = Table::from_records({{{"t", DateTime::from_parts(2024, 1, 5)}}});
  const Table zoned =
      Table::from_records({{{"t", DateTime::from_parts(2024, 1, 5, 0, 0, 0, 0, "UTC")}}});
  // Both columns are DateTime and differ just in having a zone, which is enough to be refused.
  EXPECT_THROW((void)Table::concat_diagonal(naive, zoned), ValueError);
}

TEST(TableConcatDiagonalTest, ATableWithoutColumnsAddsNothing) {
  const Table some = Table::from_records({{{"id", "a"}, {"v", 1}}});
  EXPECT_EQ(Table::concat_diagonal(Table(), some), some);
  EXPECT_EQ(Table::concat_diagonal(some, Table()), some);
  EXPECT_EQ(Table::concat_diagonal(Table(), Table()).num_columns(), 0u);

  // Columns without rows still give their names, types and place.
  Table empty;
  empty.add_column(Column("id", DataType::String));
  empty.add_column(Column("w", DataType::Float64));
  const Table out = Table::concat_diagonal(empty, some);
  // The empty table leads with id and w, and v follows from the second. Its one row has no w, so
  // that cell is null.
  EXPECT_EQ(out.column_names(), (std::vector<std::string>{"id", "w", "v"}));
  EXPECT_EQ(cells(out, "id"), std::vector<Value>{"a"});
  EXPECT_EQ(cells(out, "w"), std::vector<Value>{kNull});
}

}  // namespace
}  // namespace velmora
