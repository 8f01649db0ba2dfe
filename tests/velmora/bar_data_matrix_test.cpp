// BarDataMatrix: the empty matrix, both table directions, the message form and
// the round trips between them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_tz.hpp"
#include "tests/support/tz_child.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/velmora/bar_data_matrix.hpp"

namespace {

using velmora::BarDataMatrix;
using velmora::Column;
using velmora::DataType;
using velmora::DateTime;
using velmora::Table;
using velmora::testing::ScopedTz;
using Matrix = BarDataMatrix::Matrix;
using Strings = std::vector<std::string>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Without an argument the time is naive, with a zone name it is the same wall clock in that zone.
DateTime at_0930(std::string zone = {}) {
  return DateTime::from_parts(2024, 1, 5, 9, 30, 0, 0, std::move(zone));
}

// Fills the matrix in storage order, which is row by row here, so the literals in the tests read
// like the matrix itself. `values` must hold at least rows * cols numbers, as the index is not
// checked.
Matrix cells(Eigen::Index rows, Eigen::Index cols, std::vector<double> values) {
  Matrix m(rows, cols);
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = values[static_cast<std::size_t>(i)];
  return m;
}

// Cell-wise equality with NaN equal to NaN.
::testing::AssertionResult same_cells(const Matrix& a, const Matrix& b) {
  // The shapes must agree first, because the loop below walks both buffers with one index.
  if (a.rows() != b.rows() || a.cols() != b.cols()) {
    return ::testing::AssertionFailure()
           << "shape " << a.rows() << "x" << a.cols() << " vs " << b.rows() << "x" << b.cols();
  }
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    const double x = a.data()[i];
    const double y = b.data()[i];
    // NaN never equals itself, hence the second test. 0.0 and -0.0 compare equal, so a lost sign
    // of zero does not show here.
    if (!(x == y || (std::isnan(x) && std::isnan(y)))) {
      return ::testing::AssertionFailure() << "cell " << i << ": " << x << " vs " << y;
    }
  }
  return ::testing::AssertionSuccess();
}

Column ids_column(const Strings& ids) {
  return Column::from_texts("instrument_id", std::span<const std::string>(ids));
}
// `valid` has one flag per row, 1 for a value and 0 for a null. Left empty, it means that no row
// is null.
Column doubles(std::string name, std::vector<double> values, std::vector<std::uint8_t> valid = {}) {
  return Column::from_values(std::move(name), DataType::Float64, std::move(values),
                             std::move(valid));
}

// ---- get_empty_matrix ----

TEST(EmptyMatrixTest, ShapesZonesAndNames) {
  const BarDataMatrix m = BarDataMatrix::get_empty_matrix({"a", "b"}, {"x", "y", "z"}, at_0930());
  EXPECT_EQ(m.data_matrix.rows(), 2);
  EXPECT_EQ(m.data_matrix.cols(), 3);
  EXPECT_TRUE(m.data_matrix.array().isNaN().all());
  EXPECT_EQ(m.msg_sequence, 0);
  EXPECT_EQ(m.trade_time, at_0930("Asia/Shanghai"));  // wall clock kept
  EXPECT_EQ(m.last_timestamp, m.trade_time);

  EXPECT_EQ(BarDataMatrix::get_empty_matrix({}, {"x"}, at_0930()).data_matrix.rows(), 0);
  EXPECT_EQ(BarDataMatrix::get_empty_matrix({"a"}, {}, at_0930()).data_matrix.cols(), 0);

  // A zoned time is kept as it is, whatever zone is asked for.
  EXPECT_EQ(BarDataMatrix::get_empty_matrix({"a"}, {"x"}, at_0930("UTC")).trade_time,
            at_0930("UTC"));
  // The unknown zone name does no harm here because the time already has a zone. With the naive
  // time below, the same name is refused.
  EXPECT_EQ(BarDataMatrix::get_empty_matrix({"a"}, {"x"}, at_0930("UTC"), "No/Where").trade_time,
            at_0930("UTC"));
  EXPECT_THROW((void)BarDataMatrix::get_empty_matrix({"a"}, {"x"}, at_0930(), "No/Where"),
               velmora::ValueError);
  EXPECT_EQ(BarDataMatrix::get_empty_matrix({"a"}, {"x"}, at_0930(), "UTC").trade_time,
            at_0930("UTC"));
}

// ---- from_df ----

TEST(FromDfTest, FillsByIdAndLabel) {
  // Rows are found by id and columns by label, not by position. For "a" the first match is the
  // second row, which gives y = 20 and a null x. Its later row with 99 and 990 is not used, and
  // neither are the row "other" and the column "ignored".
  const Table df({ids_column({"b", "a", "other", "a"}),
                  doubles("x", {1, 2, 3, 99}, {1, 0, 1, 1}),  // a's first row: null
                  doubles("y", {10, 20, 30, 990}), doubles("ignored", {0, 0, 0, 0})});
  const BarDataMatrix m =
      BarDataMatrix::from_df({"a", "b", "missing", "b"}, {"y", "x", "nolabel"}, at_0930(), df);
  EXPECT_TRUE(same_cells(m.data_matrix, cells(4, 3,
                                              {20, kNaN, kNaN,    // a: first row counts, x null
                                               10, 1, kNaN,       // b
                                               kNaN, kNaN, kNaN,  // not in the table
                                               10, 1, kNaN})));   // asked twice
  EXPECT_EQ(m.trade_time, at_0930());                             // no zone attached on this path
  EXPECT_EQ(m.last_timestamp, at_0930());
  EXPECT_EQ(m.msg_sequence, 0);
  // The label that the table lacks keeps its place, with a column of NaN.
  EXPECT_EQ(m.cols, (Strings{"y", "x", "nolabel"}));
}

TEST(FromDfTest, EmptyLabelsTakeTheTableColumnsInOrder) {
  const Table df({ids_column({"a"}), doubles("b", {1}), doubles("a", {2})});
  const BarDataMatrix m = BarDataMatrix::from_df({"a"}, {}, at_0930(), df);
  // The labels follow the table, not the alphabet, and the id column is not one of them.
  EXPECT_EQ(m.cols, (Strings{"b", "a"}));
  EXPECT_TRUE(same_cells(m.data_matrix, cells(1, 2, {1, 2})));
}

TEST(FromDfTest, ConvertsEveryNumberColumnToDoubles) {
  const Table df({ids_column({"a", "b"}),
                  Column::from_values<std::uint8_t>("flag", DataType::Bool, {1, 0}),
                  Column::from_values<std::int32_t>("i32", DataType::Int32, {-3, 4}, {1, 0}),
                  Column::from_values<std::int64_t>("i64", DataType::Int64, {1LL << 40, 7}),
                  Column::from_values<float>("f32", DataType::Float32, {0.5f, 1.25f})});
  // The ids are asked for in reverse, so the first matrix row is the table's second: flag 0, a
  // null i32, 7 and 1.25. The other row has 1 << 40 = 1099511627776, which a double holds exactly,
  // so exact comparison works.
  const BarDataMatrix m = BarDataMatrix::from_df({"b", "a"}, {}, at_0930(), df);
  EXPECT_TRUE(
      same_cells(m.data_matrix, cells(2, 4, {0, kNaN, 7, 1.25, 1, -3, 1099511627776.0, 0.5})));
}

TEST(FromDfTest, EmptyTableGivesTheEmptyMatrixInTheDefaultZone) {
  const BarDataMatrix m = BarDataMatrix::from_df({"a", "b"}, {"x"}, at_0930(), Table());
  // A table without rows takes the path of the empty matrix, so the naive time gets the default
  // zone. With rows it stays naive.
  EXPECT_EQ(m.trade_time, at_0930("Asia/Shanghai"));
  EXPECT_EQ(m.data_matrix.rows(), 2);
  EXPECT_TRUE(m.data_matrix.array().isNaN().all());
  // No rows, so the missing "instrument_id" is never asked for.
  const Table no_rows({doubles("x", {})});
  EXPECT_EQ(BarDataMatrix::from_df({"a"}, {}, at_0930(), no_rows).cols, Strings{"x"});
}

TEST(FromDfTest, RefusesTablesItCannotRead) {
  // As soon as there is a row, the id column is required.
  EXPECT_THROW((void)BarDataMatrix::from_df({"a"}, {"x"}, at_0930(), Table({doubles("x", {1})})),
               velmora::KeyError);
  const Table texts({ids_column({"a"}), Column::from_texts("name", std::vector<std::string>{"z"})});
  try {
    (void)BarDataMatrix::from_df({"a"}, {"name"}, at_0930(), texts);
    FAIL() << "no TypeError";
  } catch (const velmora::TypeError& error) {
    // The message must name the column that cannot be turned into numbers.
    EXPECT_NE(std::string(error.what()).find("'name'"), std::string::npos) << error.what();
  }
  // A text column that is not a label is ignored.
  EXPECT_NO_THROW((void)BarDataMatrix::from_df({"a"}, {"other"}, at_0930(), texts));
}

// ---- to_df ----

TEST(ToDfTest, LabelsInCodePointOrderBetweenIdAndTime) {
  // In code point order "f10" comes before "f9", because '1' is less than '9'. The cells must move
  // with their labels: f10 is the third matrix column, so its first value is 3.
  const BarDataMatrix m(5, at_0930("UTC"), at_0930(), {"a", "b"}, {"f9", "b", "f10"},
                        cells(2, 3, {1, 2, 3, 4, kNaN, 6}));
  const Table df = m.to_df();
  EXPECT_EQ(df.column_names(), (Strings{"instrument_id", "b", "f10", "f9", "trade_time"}));
  EXPECT_EQ(df.column("instrument_id").text_at(1), "b");
  EXPECT_EQ(df.column("f10").values<double>()[0], 3);
  EXPECT_TRUE(std::isnan(df.column("b").values<double>()[1]));  // NaN stays NaN, not null
  EXPECT_EQ(df.column("b").null_count(), 0u);
  EXPECT_EQ(df.column("trade_time").type(), velmora::ColumnType(DataType::DateTime, "UTC"));
  // The time is repeated in each row as microseconds. In UTC the instant and the wall clock are
  // the same number, so the naive helper can supply it.
  EXPECT_EQ(df.column("trade_time").values<std::int64_t>()[1], at_0930().wall_micros());

  // Without rows the labels are still sorted and the id and time columns still present.
  const BarDataMatrix no_rows(0, at_0930(), at_0930(), {}, {"b", "a"}, Matrix(0, 2));
  EXPECT_EQ(no_rows.to_df().column_names(), (Strings{"instrument_id", "a", "b", "trade_time"}));
  EXPECT_EQ(no_rows.to_df().num_rows(), 0u);
}

TEST(ToDfTest, RefusesLabelsThatBreakTheTableForm) {
  struct Case {
    const char* what;
    Strings ids;
    Strings cols;
  };
  // The matrix below is 1 x 2, so one id and two distinct, unreserved labels would fit. Each case
  // breaks just one of these rules.
  const Case cases[] = {
      {"too few labels", {"a"}, {"x"}},
      {"too many ids", {"a", "b"}, {"x", "y"}},
      {"repeated label", {"a"}, {"x", "x"}},
      {"id column name", {"a"}, {"instrument_id", "y"}},
      {"time column name", {"a"}, {"x", "trade_time"}},
  };
  for (const Case& c : cases) {
    // The constructor stands outside the expectation, so it has to accept these labels and to_df()
    // has to refuse them.
    const BarDataMatrix m(0, at_0930(), at_0930(), c.ids, c.cols, cells(1, 2, {1, 2}));
    EXPECT_THROW((void)m.to_df(), velmora::ValueError) << c.what;
  }
}

// ---- message form ----

TEST(ToProtoTest, WritesTheMessageLayout) {
  // Fixes the local zone, since a naive time is turned into an instant by it. Shanghai is eight
  // hours ahead of UTC, so 09:30:15 becomes 01:30:15.
  ScopedTz tz("Asia/Shanghai");
  const DateTime time = DateTime::from_parts(2024, 1, 5, 9, 30, 15, 900000);
  BarDataMatrix m(42, time, time.add_seconds(1), {"a", "b"}, {"x", "y", "z"},
                  cells(2, 3, {1, 2, 3, 4.5, kNaN, 6}));
  const auto message = m.to_proto();
  EXPECT_EQ(message.msg_type(), 5099);
  EXPECT_EQ(message.msg_sequence(), 42);
  // 09:30:15, not 09:30:16: the fraction is cut, and a naive time is local.
  const std::int64_t expected =
      DateTime::from_parts(2024, 1, 5, 1, 30, 15, 0, "UTC").epoch_micros();
  EXPECT_EQ(message.trade_time(), expected);
  // The later time, 09:30:16.9, loses its fraction too, so the two stay exactly one second apart.
  EXPECT_EQ(message.last_timestamp(), expected + 1'000'000);
  EXPECT_EQ(message.source(), velmora::client_msg::BarMatrix::INDICATOR);
  EXPECT_EQ(Strings(message.instrument_ids().begin(), message.instrument_ids().end()),
            (Strings{"a", "b"}));
  EXPECT_EQ(Strings(message.cols().begin(), message.cols().end()), (Strings{"x", "y", "z"}));
  // 2 x 3 cells of 8 bytes each.
  ASSERT_EQ(message.data_matrix().size(), 48u);
  double cell = 0;
  // The cells lie row by row, so the second row starts after three of them, at byte 3 * 8 = 24.
  std::memcpy(&cell, message.data_matrix().data() + 24, 8);  // (1, 0)
  EXPECT_EQ(cell, 4.5);
  const unsigned char first[8] = {0, 0, 0, 0, 0, 0, 0xf0, 0x3f};  // 1.0, little-endian
  EXPECT_EQ(std::memcmp(message.data_matrix().data(), first, 8), 0);
  // source at its default stays off the wire.
  EXPECT_EQ(message.SerializeAsString().find(static_cast<char>(5 << 3)), std::string::npos);

  const auto zoned =
      BarDataMatrix(0, at_0930("UTC"), at_0930("UTC"), {}, {}, Matrix(0, 0)).to_proto();
  // An aware time is converted by its own zone, so the local zone set above must not shift it.
  EXPECT_EQ(zoned.trade_time(), at_0930("UTC").wall_micros());
  EXPECT_TRUE(zoned.data_matrix().empty());
}

TEST(FromProtoTest, ReadsTheMessageLayout) {
  ScopedTz tz("Asia/Shanghai");
  velmora::client_msg::BarMatrix message;
  // A message with no field set has time 0, which is 08:00 on 1 January 1970 in the zone set
  // above.
  const BarDataMatrix empty = BarDataMatrix::from_proto(message);
  EXPECT_EQ(empty.data_matrix.rows(), 0);
  EXPECT_EQ(empty.data_matrix.cols(), 0);
  EXPECT_EQ(empty.trade_time, DateTime::from_parts(1970, 1, 1, 8, 0, 0));  // zone-less
  EXPECT_FALSE(empty.trade_time.is_aware());

  message.set_msg_sequence(7);
  message.set_trade_time(1'234'567);  // exact to the microsecond
  // One microsecond before the epoch has to borrow from the second and read 07:59:59.999999.
  // Rounding towards zero would give 08:00:00 instead.
  message.set_last_timestamp(-1);
  message.add_instrument_ids("a");
  message.add_cols("x");
  message.add_cols("y");
  const double values[2] = {1.5, kNaN};
  message.set_data_matrix(values, sizeof(values));
  message.set_source(velmora::client_msg::BarMatrix::FACTOR);
  const BarDataMatrix m = BarDataMatrix::from_proto(message);
  EXPECT_EQ(m.msg_sequence, 7);
  EXPECT_EQ(m.trade_time, DateTime::from_parts(1970, 1, 1, 8, 0, 1, 234567));
  EXPECT_EQ(m.last_timestamp, DateTime::from_parts(1970, 1, 1, 7, 59, 59, 999999));
  EXPECT_EQ(m.instrument_ids, Strings{"a"});
  EXPECT_EQ(m.cols, (Strings{"x", "y"}));
  EXPECT_TRUE(same_cells(m.data_matrix, cells(1, 2, {1.5, kNaN})));

  // One id and two labels need 2 * 8 = 16 bytes. The sizes tried are one cell short, one byte off
  // on either side, and empty.
  for (std::size_t size : {std::size_t{8}, std::size_t{15}, std::size_t{17}, std::size_t{0}}) {
    message.set_data_matrix(std::string(size, '\0'));
    EXPECT_THROW((void)BarDataMatrix::from_proto(message), velmora::ValueError) << size;
  }
}

constexpr const char* kTzChildFlag = "VELMORA_MATRIX_TZ_CHILD";
constexpr std::int64_t kInstant = 1'704'418'215'000'000;  // 2024-01-05 01:30:15 UTC

// In the child: "<time read from a message>|<the C library's local time>|<written back exactly>".
const bool tz_child_done = [] {
  // This initializer runs before main. In a normal run the flag is unset and it returns at once.
  // With the flag set, the process prints its one line and ends here, so no test runs in the
  // child.
  if (std::getenv(kTzChildFlag) == nullptr) return false;
  try {
    velmora::client_msg::BarMatrix message;
    message.set_trade_time(kInstant);
    message.set_last_timestamp(kInstant);
    const BarDataMatrix read = BarDataMatrix::from_proto(message);
    // The instant is a whole number of seconds, so this division loses nothing and the two printed
    // times can be compared as text.
    const std::time_t seconds = kInstant / 1'000'000;
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char local[32];
    std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S", &parts);
    const velmora::client_msg::BarMatrix written = read.to_proto();
    const bool exact = written.trade_time() == kInstant && written.last_timestamp() == kInstant;
    std::printf("%s|%s|%d\n", read.trade_time.iso().c_str(), local, exact ? 1 : 0);
  } catch (const std::exception& e) {
    // The parent shows the line it received when it cannot find two bars in it, which brings this
    // text into the test report.
    std::printf("error: %s\n", e.what());
  }
  // _Exit does not flush the stdio buffers, so the line could be lost without this.
  std::fflush(stdout);
  std::_Exit(0);
}();

TEST(FromProtoTest, ReadsTimesUnderEveryFormOfTz) {
  // In the parent the flag must be unset, otherwise the initializer would have ended the process
  // before this test.
  ASSERT_FALSE(tz_child_done);
  struct Case {
    std::optional<std::string> tz;
    const char* wall;  // null: the system's zone, whatever the C library makes of it
  };
  // The POSIX form counts hours west of UTC, so "CST-8" is eight hours ahead and reads 09:30:15
  // for 01:30:15 UTC. The other forms name a zone file, by full path or by zone name, with or
  // without a leading colon.
  const Case cases[] = {
      {"CST-8", "2024-01-05 09:30:15"},
      {"UTC0", "2024-01-05 01:30:15"},
      {":/usr/share/zoneinfo/Asia/Shanghai", "2024-01-05 09:30:15"},
      {"Asia/Shanghai", "2024-01-05 09:30:15"},
      {":Asia/Shanghai", "2024-01-05 09:30:15"},
      {"America/New_York", "2024-01-04 20:30:15"},
      {std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    const std::string label = c.tz ? *c.tz : "(unset)";
    const std::string line = velmora::testing::run_self_under_tz(c.tz, kTzChildFlag);
    const auto bar1 = line.find('|');
    // If the first bar is missing, the search starts at npos and finds nothing, so the check of
    // bar2 covers both bars. Adding 1 to npos would wrap to 0 and search from the start again.
    const auto bar2 = line.find('|', bar1 == std::string::npos ? bar1 : bar1 + 1);
    ASSERT_NE(bar2, std::string::npos) << label << ": " << line;
    const std::string read = line.substr(0, bar1);
    // The C library's own local time is the reference, which also serves the unset case, where no
    // fixed wall clock can be expected.
    EXPECT_EQ(read, line.substr(bar1 + 1, bar2 - bar1 - 1)) << label;
    if (c.wall != nullptr) {
      EXPECT_EQ(read, c.wall) << label;
    }
    EXPECT_EQ(line.substr(bar2 + 1), "1") << label << ": the time is not written back as read";
  }
}

TEST(RoundTripTest, MessageAndTableFormsComeBack) {
  ScopedTz tz("Asia/Shanghai");
  const DateTime time = DateTime::from_parts(2024, 1, 5, 9, 30, 15, 250000);
  // The cells include a NaN and a negative zero, and the labels are not in sorted order, so that
  // both trips have something to lose.
  const BarDataMatrix m(3, time, time.add_seconds(-60), {"600519.XSHG", "000001.XSHE"},
                        {"f9", "f10", "a"}, cells(2, 3, {1, kNaN, 3, 4, 5, -0.0}));
  const BarDataMatrix back = BarDataMatrix::from_proto(m.to_proto());
  EXPECT_EQ(back.msg_sequence, 3);
  // The quarter second is cut on the way into the message and does not come back.
  EXPECT_EQ(back.trade_time, DateTime::from_parts(2024, 1, 5, 9, 30, 15));
  EXPECT_EQ(back.last_timestamp, DateTime::from_parts(2024, 1, 5, 9, 29, 15));
  EXPECT_EQ(back.instrument_ids, m.instrument_ids);
  EXPECT_EQ(back.cols, m.cols);
  EXPECT_TRUE(same_cells(back.data_matrix, m.data_matrix));
  // Comparing bytes is stricter than comparing cells, as it would also show a lost sign of zero.
  EXPECT_EQ(back.to_proto().SerializeAsString(), m.to_proto().SerializeAsString());

  const BarDataMatrix from_table =
      BarDataMatrix::from_df(m.instrument_ids, m.cols, time, m.to_df());
  EXPECT_EQ(from_table.cols, m.cols);  // back in the order of the labels
  EXPECT_TRUE(same_cells(from_table.data_matrix, m.data_matrix));
  // The table has no column for the last timestamp or the sequence number, so the first takes the
  // given time instead of the one a minute earlier, and the second falls back to 0.
  EXPECT_EQ(from_table.last_timestamp, time);
  EXPECT_EQ(from_table.msg_sequence, 0);
}

}  // namespace
