/*
 * Checks which rows inner_join pairs, in what order they come out, how clashing column names are
 * told apart and which key types it accepts. The tests build small tables from records or from
 * typed columns, join them and compare whole result columns, so a wrong pairing and a wrong order
 * both fail. The larger test also calls inner_join_rows and ties the row positions it returns to
 * the joined table.
 */
#include "velmora/core/table_join.hpp"

#include <gtest/gtest.h>

#include "tests/support/table_cells.hpp"
#include "velmora/core/errors.hpp"

namespace velmora {
namespace {

using testing::cells;

TEST(TableJoinTest, LeftOrderOncePerMatchingRightRowWithNamesAfterTheLeft) {
  const Table values = Table::from_records({
      {{"no", 7}, {"id", "a"}, {"value", 1.0}},
      {{"no", 3}, {"id", "b"}, {"value", 2.0}},
      {{"no", 9}, {"id", "c"}, {"value", 3.0}},  // no partner: dropped
      {{"no", 7}, {"id", "d"}, {"value", 4.0}},
  });
  const Table registry = Table::from_records({
      {{"value", "seven"}, {"no", 7}, {"type", "x"}},
      {{"value", "three"}, {"no", 3}, {"type", "y"}},
      {{"value", "seven again"}, {"no", 7}, {"type", "z"}},
  });
  // Row a has no 7 and meets registry rows 0 and 2, so it comes out twice; b meets row 1, c meets
  // nothing and d repeats a's two matches, giving five rows.
  const Table joined = inner_join(values, registry, {"no"});
  // The key appears once, in the left's place, even though the registry lists it second. Only the
  // clashing right column takes the suffix; "type" keeps its name.
  EXPECT_EQ(joined.column_names(),
            (std::vector<std::string>{"no", "id", "value", "value_right", "type"}));
  EXPECT_EQ(cells(joined, "id"), (std::vector<Value>{"a", "a", "b", "d", "d"}));
  EXPECT_EQ(cells(joined, "value_right"),
            (std::vector<Value>{"seven", "seven again", "three", "seven", "seven again"}));
  EXPECT_EQ(cells(joined, "type"), (std::vector<Value>{"x", "z", "y", "x", "z"}));
  // The left "value" stays Float64 although the right table has a text column of the same name.
  EXPECT_EQ(joined.column("value").type(), ColumnType(DataType::Float64));
}

TEST(TableJoinTest, TwoKeysOfDateAndText) {
  const Date d1 = Date::from_ymd(2024, 1, 2), d2 = Date::from_ymd(2024, 1, 3);
  const Table bars = Table::from_records({
      {{"trade_date", d1}, {"instrument_id", "IC2401"}, {"close", 1.0}},
      {{"trade_date", d1}, {"instrument_id", "IC2402"}, {"close", 2.0}},
      {{"trade_date", d2}, {"instrument_id", "IC2401"}, {"close", 3.0}},
      {{"trade_date", d2}, {"instrument_id", "IC2402"}, {"close", 4.0}},
  });
  const Table domain = Table::from_records({
      {{"trade_date", d2}, {"instrument_id", "IC2402"}, {"rank_id", 1}},
      {{"trade_date", d1}, {"instrument_id", "IC2401"}, {"rank_id", 1}},
  });
  // Both keys must match within one right row. For (d1, IC2402) the date occurs in one domain row
  // and the instrument in the other, so it is dropped. The domain lists d2 first, yet the result
  // follows bars.
  const Table joined = inner_join(bars, domain, {"trade_date", "instrument_id"});
  EXPECT_EQ(joined.column_names(),
            (std::vector<std::string>{"trade_date", "instrument_id", "close", "rank_id"}));
  EXPECT_EQ(cells(joined, "close"), (std::vector<Value>{1.0, 4.0}));
  EXPECT_EQ(cells(joined, "trade_date"), (std::vector<Value>{d1, d2}));
}

TEST(TableJoinTest, NullKeysMatchNothingAndDefaultsAreNotKeys) {
  // A null slot holds the type's default (0, ""): it must not meet a real 0 or "".
  Column left_no = Column::from_values<std::int64_t>("no", DataType::Int64, {0, 0, 1}, {0, 1, 1});
  // The last list holds validity flags, 1 for present and 0 for null. The left keys are therefore
  // (null, ""), (0, "") and (1, null).
  Column left_id = Column::from_texts("id", std::vector<std::string>{"", "", "k"}, {1, 1, 0});
  const Table left(
      {left_no, left_id, Column::from_values<double>("v", DataType::Float64, {1.0, 2.0, 3.0})});
  Column right_no = Column::from_values<std::int64_t>("no", DataType::Int64, {0, 0, 1}, {0, 1, 1});
  Column right_id = Column::from_texts("id", std::vector<std::string>{"", "", "k"}, {1, 1, 1});
  const Table right({right_no, right_id,
                     Column::from_values<double>("w", DataType::Float64, {10.0, 20.0, 30.0})});
  // Only the middle rows pair. The first rows are null in "no" on both sides, which shows that
  // null does not match null either; the third left row has a null id where the right has a real
  // "k".
  const Table joined = inner_join(left, right, {"no", "id"});
  EXPECT_EQ(cells(joined, "v"), (std::vector<Value>{2.0}));
  EXPECT_EQ(cells(joined, "w"), (std::vector<Value>{20.0}));
}

TEST(TableJoinTest, KeyKinds) {
  // int32 meets int64; datetime keys compare their microseconds.
  const Table left({Column::from_values<std::int32_t>("k", DataType::Int32, {1, 2, 3})});
  const Table right({Column::from_values<std::int64_t>("k", DataType::Int64, {3, 1}),
                     Column::from_texts("s", std::vector<std::string>{"three", "one"})});
  // The right lists 3 before 1, but the output follows the left keys 1, 2, 3, with 2 dropped.
  EXPECT_EQ(cells(inner_join(left, right, {"k"}), "s"), (std::vector<Value>{"one", "three"}));

  const DateTime t = DateTime::from_parts(2024, 1, 2, 9, 30, 0, 1);
  const Table lt = Table::from_records({{{"t", t}}, {{"t", t.add_micros(1)}}});
  // Only the second left row equals this key. A comparison coarser than a microsecond would match
  // both and return x twice.
  const Table rt = Table::from_records({{{"t", t.add_micros(1)}, {"x", 1}}});
  EXPECT_EQ(cells(inner_join(lt, rt, {"t"}), "x"), (std::vector<Value>{1}));

  const Table text_key = Table::from_records({{{"k", "1"}}});
  EXPECT_THROW((void)inner_join(left, text_key, {"k"}), TypeError);
  const Table float_key = Table::from_records({{{"k", 1.5}}});
  // Float keys are refused even when both sides have the same type, so this is not a mismatch
  // error like the one above.
  EXPECT_THROW((void)inner_join(float_key, float_key, {"k"}), TypeError);
  EXPECT_THROW((void)inner_join(left, right, {"missing"}), KeyError);
}

TEST(TableJoinTest, EmptySidesKeepColumns) {
  const Table left({Column::from_values<std::int64_t>("k", DataType::Int64, {}),
                    Column::from_texts("a", std::vector<std::string>{})});
  // The right also has an "a", so the suffix rule shows up even in a result without rows.
  const Table right = Table::from_records({{{"k", 1}, {"a", "x"}}});
  const Table joined = inner_join(left, right, {"k"});
  EXPECT_EQ(joined.num_rows(), 0u);
  EXPECT_EQ(joined.column_names(), (std::vector<std::string>{"k", "a", "a_right"}));
  EXPECT_EQ(inner_join(right, left, {"k"}).num_rows(), 0u);
}

TEST(TableJoinTest, ManyRowsAgainstAFewHundredKeys) {
  // Narrow keys take the direct array, spread ones the hash buckets (whose chains
  // then hold several keys); both must agree.
  for (const std::int64_t scale : {std::int64_t{1}, std::int64_t{1'000'000'007}}) {
    SCOPED_TRACE(scale);
    std::vector<std::int64_t> numbers;
    // 7919 shares no factor with 1000, so each run of 1000 rows visits every remainder once, and
    // 20,000 rows hold each key 20 times. The scale is applied after the remainder.
    for (std::int64_t i = 0; i < 20'000; ++i) numbers.push_back((i * 7919) % 1000 * scale);
    const Table left({Column::from_values("no", DataType::Int64, numbers)});
    std::vector<std::int64_t> keys;
    std::vector<std::int64_t> doubled;
    // Only the 500 even keys exist on the right, so the join must keep 500 * 20 = 10,000 rows.
    for (std::int64_t k = 0; k < 1000; k += 2) {
      keys.push_back(k * scale);
      doubled.push_back(2 * k * scale);
    }
    const Table right({Column::from_values("no", DataType::Int64, keys),
                       Column::from_values("twice", DataType::Int64, doubled)});
    const Table joined = inner_join(left, right, {"no"});
    ASSERT_EQ(joined.num_rows(), 10'000u);
    const auto no = joined.column("no").values<std::int64_t>();
    const auto twice = joined.column("twice").values<std::int64_t>();
    for (std::size_t i = 0; i < joined.num_rows(); ++i) {
      ASSERT_EQ(no[i] / scale % 2, 0);
      // Since "twice" comes from the right and "no" from the left, this catches a match that
      // fetched the wrong right row.
      ASSERT_EQ(twice[i], 2 * no[i]);
      if (i > 0) {
        ASSERT_NE(no[i], no[i - 1]);  // the left's order, not grouped by key
      }
    }
    const JoinRows rows = inner_join_rows(left, right, std::vector<std::string>{"no"});
    ASSERT_EQ(rows.left.size(), 10'000u);
    // Left rows 0, 1 and 2 hold 0, 919 and 838 times the scale. The odd 919 has no partner, so the
    // second match is left row 2.
    EXPECT_EQ(left.column("no").values<std::int64_t>()[rows.left[1]], no[1]);
  }
}

TEST(TableJoinTest, UnmatchedTailAndRepeatsOnTheLeft) {
  // The first rows match once each, then a repeat and a miss: left rows must still be right.
  const Table left = Table::from_records({{{"k", 1}, {"a", "x"}},
                                          {{"k", 2}, {"a", "y"}},
                                          {{"k", 2}, {"a", "z"}},
                                          {{"k", 5}, {"a", "w"}}});
  // The right order is reversed, so positions on the two sides differ: left rows 0, 1, 2 take
  // right rows 1, 0, 0, and k 5 finds none.
  const Table right = Table::from_records({{{"k", 2}, {"b", 20}}, {{"k", 1}, {"b", 10}}});
  const Table joined = inner_join(left, right, {"k"});
  EXPECT_EQ(cells(joined, "a"), (std::vector<Value>{"x", "y", "z"}));
  EXPECT_EQ(cells(joined, "b"), (std::vector<Value>{10, 20, 20}));
}

}  // namespace
}  // namespace velmora
