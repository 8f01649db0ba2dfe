/*
 * Checks that tables written by frame::write_parquet come back unchanged through the readers for
 * files, byte strings and memory-backed buffers, and that failures raise the expected exception
 * type with the file's path or label in the message. Most tests follow one path: build a table,
 * write it into a scratch directory, sometimes damage or copy the bytes, then read back and
 * compare through expect_same_table. every_type supplies a small table of edge cases, while
 * frame::sql makes files the writer would not make itself and inspects stored types without going
 * through the frame readers. Other tests cover what must hold across calls: threads, reused
 * descriptors, reused connections and files replaced in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/core/parquet_projection.hpp"

namespace velmora {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// NaN differs from itself under ==, yet tables holding it are compared whole below, so these tests
// rely on Column equality matching a NaN cell with a NaN cell.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Gives the microsecond count of a clock reading with no zone attached, the form in which DateTime
// columns are built here. For a zoned column the same number is read as local time in that zone,
// not as an instant.
std::int64_t wall(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  return DateTime::from_parts(y, mo, d, h, mi, s, us).wall_micros();
}

// One column of every type, with nulls, NaN beside null, extremes, times
// before 1970 and to the microsecond, and text that is not UTF-8.
Table every_type() {
  using V = std::vector<std::uint8_t>;
  // Every column has four rows. In the second list 1 marks a present cell and 0 a null; a column
  // built without that list has no nulls.
  std::vector<Column> c;
  c.push_back(
      Column::from_values<std::uint8_t>("flag", DataType::Bool, {1, 0, 0, 1}, V{1, 1, 0, 1}));
  // The -7 lies under a null mark. Parquet stores no value for a null, so it cannot come back, and
  // equality must not depend on what is under the mark.
  c.push_back(Column::from_values<std::int32_t>(
      "i32", DataType::Int32,
      {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), 0, -7},
      V{1, 1, 1, 0}));
  c.push_back(Column::from_values<std::int64_t>(
      "i64", DataType::Int64,
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0, 42}));
  // -0.0f == 0.0f holds, so comparing columns cannot show a lost sign; the round-trip test checks
  // that cell with signbit.
  c.push_back(Column::from_values<float>(
      "f32", DataType::Float32, {1.5f, -0.0f, std::numeric_limits<float>::infinity(), 0.0f},
      V{1, 1, 1, 0}));
  // Row 0 is NaN and present, row 1 is null. A reader or writer that uses NaN to mean null would
  // merge the two.
  c.push_back(Column::from_values<double>("f64", DataType::Float64, {kNaN, 0.0, -kInf, 1e-300},
                                          V{1, 0, 1, 1}));
  // An empty string that is present must stay distinct from a null. DuckDB keeps strings of up to
  // twelve bytes inline and longer ones elsewhere, so both layouts are covered.
  c.push_back(Column::from_texts(
      "text",
      std::vector<std::string>{"600519.XSHG", "",
                               "上海证券交易所 — a text longer than twelve bytes", "ignored"},
      V{1, 1, 1, 0}));
  // The length 3 is given because a plain literal would end at its zero byte and leave just
  // "\xff". One cell that is not UTF-8 is enough to make the whole column be stored as bytes,
  // though it still reads back as text cells.
  c.push_back(Column::from_texts(
      "bytes", std::vector<std::string>{std::string("\xff\x00\xfe", 3), "ok", "", "z"}));
  c.push_back(Column::from_values<Date>("day", DataType::Date,
                                        {Date::from_ymd(2024, 1, 2), Date::from_ymd(1969, 12, 31),
                                         Date::from_ymd(1900, 3, 1), Date{}},
                                        V{1, 1, 1, 0}));
  // -1 is the last microsecond before 1970, where a conversion that rounds toward zero instead of
  // down would go wrong.
  c.push_back(Column::from_values<std::int64_t>(
      "naive", DataType::DateTime,
      {wall(2024, 1, 2, 9, 30, 0, 123456), -1, wall(1950, 6, 1, 12), 0}, V{1, 1, 1, 0}));
  // Shanghai kept summer time in 1988, so 12:00 on 1 July is 03:00 UTC, nine hours off and not the
  // usual eight. A fixed offset for the zone would fail on that row.
  c.push_back(Column::from_values<std::int64_t>(
      "shanghai", ColumnType(DataType::DateTime, "Asia/Shanghai"),
      {wall(2024, 1, 2, 9, 30, 0, 1), wall(1988, 7, 1, 12), wall(1969, 12, 31, 23, 59, 59), 0},
      V{1, 1, 1, 0}));
  // Either side of a daylight-saving change.
  c.push_back(Column::from_values<std::int64_t>(
      "new_york", ColumnType(DataType::DateTime, "America/New_York"),
      {wall(2024, 3, 10, 1, 59, 59, 999999), wall(2024, 3, 10, 3), wall(2024, 11, 3, 3),
       wall(2024, 7, 4, 12)}));
  // Neighbouring values one microsecond apart show at once if times are stored in a coarser unit.
  c.push_back(Column::from_values<std::int64_t>("utc", ColumnType(DataType::DateTime, "UTC"),
                                                {0, 1, 2, 3}));
  return Table(std::move(c));
}

// A file whose columns "zq9" and "ZQ9" differ only in case. DuckDB's writer
// would rename such a column, so one is renamed in the footer.
void write_case_twins(const std::string& path) {
  (void)frame::sql("COPY (SELECT 1 AS zq9, 2 AS \"ZQX\") TO " + frame::quote_literal(path) +
                   " (FORMAT parquet)");
  // The patch swaps one byte for another, so the file keeps its size and the footer its length and
  // offsets. The name may occur in several places in the metadata, hence the loop.
  std::string bytes = read_file(path);
  for (auto at = bytes.find("ZQX"); at != std::string::npos; at = bytes.find("ZQX", at)) {
    // "ZQX" becomes "ZQ9", which no longer matches, so searching again from the same position
    // moves on to the next occurrence and the loop ends.
    bytes[at + 2] = '9';
  }
  write_file(path, bytes);
}

// Names are asserted first because the loop indexes both tables by the expected column count. A
// failed ASSERT leaves this helper and not the calling test, which carries on with its later
// checks.
void expect_same_table(const Table& actual, const Table& expected) {
  ASSERT_EQ(actual.column_names(), expected.column_names());
  for (std::size_t i = 0; i < expected.num_columns(); ++i) {
    // Type is compared apart from content so that a lost time zone is reported as such and not as
    // a difference in cells.
    EXPECT_EQ(actual.column(i).type(), expected.column(i).type()) << expected.column(i).name();
    EXPECT_EQ(actual.column(i), expected.column(i)) << expected.column(i).name();
  }
}

TEST(ParquetRoundTripTest, KeepsEveryTypeNullsNaNMicrosecondsAndZones) {
  ScratchDir dir;
  const Table table = every_type();
  const std::string path = dir.file("every type.parquet");
  frame::write_parquet(table, path);
  const Table back = frame::read_parquet(path);
  expect_same_table(back, table);
  // NaN came back as a value, the null beside it as a null.
  EXPECT_TRUE(std::isnan(back.column("f64").values<double>()[0]));
  EXPECT_FALSE(back.column("f64").is_null(0));
  EXPECT_TRUE(back.column("f64").is_null(1));
  // Row 1 of f32 was written as -0.0f; its sign is visible to signbit but not to ==.
  EXPECT_TRUE(std::signbit(back.column("f32").values<float>()[1]));
  EXPECT_EQ(back.column("bytes").text_at(0), std::string("\xff\x00\xfe", 3));
}

TEST(ParquetRoundTripTest, ManyRowGroupsKeepTheirOrderAndNulls) {
  ScratchDir dir;
  // Large enough that the result must be put together from separately read pieces. Each row's
  // content follows from its index, so a piece in the wrong place shows up as wrong values.
  constexpr std::size_t n = 300'000;  // several row groups, read in parallel
  std::vector<std::int64_t> ids(n);
  std::vector<double> values(n);
  std::vector<std::string> names(n);
  std::vector<std::int64_t> times(n);
  std::vector<std::uint8_t> valid(n, 1);
  std::vector<std::uint8_t> flags(n);
  std::vector<std::int32_t> small(n);
  std::vector<float> ratios(n);
  std::vector<Date> days(n);
  std::vector<std::string> raw(n);
  for (std::size_t i = 0; i < n; ++i) {
    flags[i] = i % 3 == 1;
    // Runs from -150000 to 149999, so both signs occur.
    small[i] = static_cast<std::int32_t>(i) - 150'000;
    // Exact in a float: the indices are below 2^24 and dividing by 8 changes just the exponent.
    // The largest value is 37499.875.
    ratios[i] = static_cast<float>(i) / 8;
    days[i] = Date::from_days(static_cast<std::int32_t>(i % 40'000));
    // Rows 3, 50003 and so on up to 250003 hold bytes that are not UTF-8, six in all, so the
    // column must be stored as bytes although nearly every cell is plain text. The other cells are
    // 0 to 16 characters long, on both sides of DuckDB's twelve-byte inline limit.
    raw[i] = i % 50'000 == 3 ? std::string("\xff\x00", 2) : std::string(i % 17, 'x');
    ids[i] = static_cast<std::int64_t>(i);
    // Rows 7, 1007, 2007 and so on are NaN, spaced differently from the nulls set at every 997th
    // row, so the two patterns drift against each other.
    values[i] = i % 1000 == 7 ? kNaN : static_cast<double>(i) * 0.25;
    // 4000 numbers with two suffixes give 8000 distinct strings, repeated through the table, which
    // suits dictionary encoding and mixes short with long text.
    names[i] = std::to_string(i % 4000) + (i % 3 == 0 ? ".XSHG" : ".XSHE-with-a-long-suffix");
    // One row every three seconds, so the table spans a little over ten days.
    times[i] = wall(2024, 1, 2, 9, 30) + static_cast<std::int64_t>(i) * 3'000'000;
    // The same null pattern, rows 0, 997, 1994 and so on, is shared by several columns, while id,
    // time, small, ratio and raw have no nulls at all.
    if (i % 997 == 0) valid[i] = 0;
  }
  const Table table({Column::from_values<std::int64_t>("id", DataType::Int64, ids),
                     Column::from_values<double>("value", DataType::Float64, values, valid),
                     Column::from_texts("name", names, valid),
                     Column::from_values<std::int64_t>(
                         "time", ColumnType(DataType::DateTime, "Asia/Shanghai"), times),
                     Column::from_values<std::uint8_t>("flag", DataType::Bool, flags, valid),
                     Column::from_values<std::int32_t>("small", DataType::Int32, small),
                     Column::from_values<float>("ratio", DataType::Float32, ratios),
                     Column::from_values<Date>("day", DataType::Date, days, valid),
                     Column::from_values<std::int64_t>("naive", DataType::DateTime, times, valid),
                     Column::from_texts("raw", raw)});
  const std::string path = dir.file("big.parquet");
  frame::write_parquet(table, path);
  expect_same_table(frame::read_parquet(path), table);
  // Asked for in the reverse of file order, so the projection must follow the request while the
  // rows of the two columns stay aligned over all row groups.
  const std::string some[] = {"time", "id"};
  expect_same_table(frame::read_parquet(path, some), table.select({"time", "id"}));
}

TEST(ParquetRoundTripTest, LargeWritesAtOnceFromSeveralThreadsKeepTheirRows) {
  // Each large write reads its rows by number; a longer table than any before
  // makes more numbers while the others write.
  ScratchDir dir;
  // Builds a table whose ids start at base and whose texts repeat the id. The bases keep the
  // ranges apart, for example 0 to 249999 and 1000000 to 1399999, so a row taken from another
  // writer's table is seen in either column.
  const auto make = [](std::size_t n, std::int64_t base) {
    std::vector<std::int64_t> ids(n);
    std::vector<std::string> texts(n);
    for (std::size_t i = 0; i < n; ++i) {
      ids[i] = base + static_cast<std::int64_t>(i);
      texts[i] = "row " + std::to_string(ids[i]);
    }
    return Table({Column::from_values<std::int64_t>("id", DataType::Int64, ids),
                  Column::from_texts("text", texts)});
  };
  // The sizes differ so that one writer can need more row numbers than exist while another is
  // still using them; 600000 is the longest.
  const std::vector<Table> tables{make(250'000, 0), make(400'000, 1'000'000),
                                  make(600'000, 5'000'000), make(260'000, 9'000'000)};
  // Filled before a thread starts, because the writers hold references to this vector and a later
  // push_back could move its strings.
  std::vector<std::string> paths;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    paths.push_back(dir.file("t" + std::to_string(k) + ".parquet"));
  }
  {
    // jthread joins in its destructor, so the closing brace of this block waits for every write to
    // finish before the files are read back.
    std::vector<std::jthread> writers;
    for (std::size_t k = 0; k < tables.size(); ++k) {
      // k is captured by value since the loop goes on changing it; the tables and paths are shared
      // by reference and not modified meanwhile.
      writers.emplace_back([&, k] { frame::write_parquet(tables[k], paths[k]); });
    }
  }
  for (std::size_t k = 0; k < tables.size(); ++k) {
    expect_same_table(frame::read_parquet(paths[k]), tables[k]);
  }
}

// Large text columns are checked for UTF-8 in parts: a character next to
// every boundary keeps a column text, one bad byte in the last cell makes it
// bytes.
TEST(ParquetRoundTripTest, LargeTextColumnsAreStoredAsTextOnlyWhenEveryCellIsUTF8) {
  ScratchDir dir;
  constexpr std::size_t n = 5'000'000;
  TextStorage text, bytes;
  text.reserve(n);
  bytes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Cells alternate between one three-byte character and two letters plus a two-byte character.
    // A boundary placed by byte count instead of by cell would fall inside a character and wrongly
    // reject the column.
    text.push_back(i % 2 == 0 ? "\xe4\xb8\xad" : "ab\xc3\xa9");
    // The byte 0xFF cannot occur in UTF-8. It sits in the very last of five million cells, so a
    // check that samples or stops early would call this column text.
    bytes.push_back(i + 1 < n ? "cd" : "c\xff");
  }
  const Table table(
      {Column::from_texts("text", std::move(text)), Column::from_texts("bytes", std::move(bytes))});
  const std::string path = dir.file("texts.parquet");
  frame::write_parquet(table, path);
  // Asks DuckDB for the stored types directly, because frame::read_parquet returns both columns as
  // strings and would hide the difference.
  const Table types = frame::sql("SELECT typeof(text) AS t, typeof(bytes) AS b FROM read_parquet(" +
                                 frame::quote_literal(path) + ") LIMIT 1");
  EXPECT_EQ(types.column("t").text_at(0), "VARCHAR");
  EXPECT_EQ(types.column("b").text_at(0), "BLOB");
  expect_same_table(frame::read_parquet(path), table);
}

TEST(ParquetRoundTripTest, EmptyTableKeepsItsColumns) {
  ScratchDir dir;
  // Columns with a name and type but no rows. With no cells to infer from, the types and the
  // Shanghai zone must come from the file's schema and metadata.
  const Table table({Column("a", DataType::Int32), Column("b", DataType::String),
                     Column("t", ColumnType(DataType::DateTime, "Asia/Shanghai"))});
  const std::string path = dir.file("empty.parquet");
  frame::write_parquet(table, path);
  const Table back = frame::read_parquet(path);
  EXPECT_EQ(back.num_rows(), 0u);
  expect_same_table(back, table);
}

TEST(ParquetReadTest, ColumnsComeInTheOrderAskedAndUnknownOnesRaiseKeyError) {
  ScratchDir dir;
  const std::string path = dir.file("t.parquet");
  frame::write_parquet(every_type(), path);
  // The table has these in the order flag, text, utc, so returning them in file order would fail.
  const std::string wanted[] = {"utc", "text", "flag"};
  const Table t = frame::read_parquet(path, wanted);
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"utc", "text", "flag"}));
  EXPECT_EQ(t.column("text").text_at(0), "600519.XSHG");
  // One present name and one absent: the error must name the absent column, and a partial table
  // must not be returned.
  const std::string missing[] = {"text", "close"};
  try {
    (void)frame::read_parquet(path, missing);
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_NE(std::string(e.what()).find("'close'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  // Names are matched exactly, not as DuckDB's case-blind identifiers.
  const std::string other_case[] = {"TEXT"};
  EXPECT_THROW((void)frame::read_parquet(path, other_case), KeyError);
}

// The footer is read by us where it can be, by DuckDB otherwise (names that
// differ only in case): both ways choose the same.
TEST(ParquetReadTest, OrWholeReadsTheColumnsAskedOnlyWhenTheFileHasThemAll) {
  ScratchDir dir;
  const std::string plain = dir.file("t.parquet");
  frame::write_parquet(every_type(), plain);
  const std::string cased = dir.file("cased.parquet");
  write_case_twins(cased);
  // whole tells whether the call is expected to give up the projection and return every column.
  struct Case {
    std::string path;
    std::vector<std::string> asked;
    bool whole;
  };
  // An absent name turns the request into a whole read: "close" is not in the file, and "zQ9"
  // matches neither "zq9" nor "ZQ9" exactly. An empty request returns all columns too, but counts
  // as granted, so whole stays false.
  const Case cases[] = {
      {plain, {"utc", "text"}, false}, {plain, {"text", "close"}, true}, {plain, {}, false},
      {cased, {"ZQ9"}, false},         {cased, {"zq9", "zQ9"}, true},
  };
  for (const Case& c : cases) {
    const frame::detail::ProjectedRead got = frame::detail::read_parquet_or_whole(c.path, c.asked);
    EXPECT_EQ(got.whole, c.whole) << c.path << " " << c.asked.size();
    // The expected table comes from the plain reader, with a projection just when names were asked
    // for and found.
    const Table expected = c.whole || c.asked.empty() ? frame::read_parquet(c.path)
                                                      : frame::read_parquet(c.path, c.asked);
    EXPECT_EQ(got.table, expected) << c.path << " " << c.asked.size();
  }
  // A file that does not exist is an error and not a reason to fall back to a whole read.
  EXPECT_THROW((void)frame::detail::read_parquet_or_whole(dir.file("missing.parquet"), {}),
               FileNotFoundError);
}

TEST(ParquetSchemaTest, ReadsTheFooterOnly) {
  ScratchDir dir;
  const std::string path = dir.file("t.parquet");
  const Table table = every_type();
  frame::write_parquet(table, path);
  // Wreck everything between the leading magic and the footer.
  std::string bytes = read_file(path);
  std::uint32_t footer = 0;
  // A Parquet file ends with a four-byte little-endian footer length and the four-byte magic, so
  // the length starts eight bytes before the end. Copying it straight into an integer needs a
  // little-endian host.
  std::memcpy(&footer, bytes.data() + bytes.size() - 8, 4);
  const std::size_t data_end = bytes.size() - 8 - footer;
  // With a 1000-byte file and a 200-byte footer, data_end is 1000 - 8 - 200 = 792, and bytes 4 to
  // 791 are overwritten. The first four are kept so the file still starts with its magic.
  for (std::size_t i = 4; i < data_end; ++i) bytes[i] = static_cast<char>(0xA5);
  write_file(path, bytes);

  const auto schema = frame::read_parquet_schema(path);
  // Asserted because the loop uses the schema's length to index the table's columns.
  ASSERT_EQ(schema.size(), table.num_columns());
  for (std::size_t i = 0; i < schema.size(); ++i) {
    EXPECT_EQ(schema[i].first, table.column(i).name());
    EXPECT_EQ(schema[i].second, table.column(i).type()) << schema[i].first;
  }
  // The data itself is gone, so a real read fails, naming the file.
  try {
    (void)frame::read_parquet(path);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST(ParquetBufferTest, ReadsBytesHeldInMemory) {
  ScratchDir dir;
  const std::string path = dir.file("t.parquet");
  const Table table = every_type();
  frame::write_parquet(table, path);
  const std::string bytes = read_file(path);
  // The second argument is a label for messages and not a path to open; no such file is made here.
  expect_same_table(frame::read_parquet_buffer(bytes, "remote/t.parquet"), table);
  const std::string wanted[] = {"shanghai"};
  expect_same_table(frame::read_parquet_buffer(bytes, "remote/t.parquet", wanted),
                    table.select({"shanghai"}));
}

TEST(ParquetBufferTest, AMemoryFileThatGrowsAndShrinksInPlace) {
  // Asks the system for the size of the memory file through its descriptor, which is what a reader
  // opening it sees, independently of what the buffer itself reports.
  const auto file_size = [](const frame::ParquetBuffer& b) {
    struct stat st {};
    EXPECT_EQ(::fstat(b.fd(), &st), 0);
    return static_cast<std::size_t>(st.st_size);
  };
  frame::ParquetBuffer buffer(5);
  ASSERT_GE(buffer.fd(), 0);
  // A new buffer reads as zeros, the normal content of a file extended by truncation.
  EXPECT_EQ(buffer.view(), std::string(5, '\0'));
  buffer.prepare(0, 5);
  buffer.prepare(3, 100);  // clipped to the size
  buffer.prepare(100, 1);  // past the end: nothing
  // Writes through the mapping. The pointer is fetched anew because a resize may move the mapping
  // and leave an older one dangling.
  std::memcpy(buffer.data(), "abcde", 5);
  // DuckDB sees the file, whose size must be exactly the bytes held.
  EXPECT_EQ(file_size(buffer), 5u);
  buffer.resize(3 * 4096 + 1);  // more than a page: the mapping moves or grows
  EXPECT_EQ(buffer.view().substr(0, 5), "abcde");
  // 12289 bytes less the five already written leaves 12284, which is 3 * 4096 - 4, and these must
  // be zero.
  EXPECT_EQ(buffer.view().substr(5), std::string(3 * 4096 - 4, '\0'));
  EXPECT_EQ(file_size(buffer), 3u * 4096 + 1);
  buffer.resize(2);
  EXPECT_EQ(buffer.view(), "ab");
  EXPECT_EQ(file_size(buffer), 2u);
  // Going through zero is a case of its own, since an empty mapping is not allowed by mmap.
  // Growing to 4 afterwards must give zeros and not the earlier "ab".
  buffer.resize(0);
  EXPECT_TRUE(buffer.view().empty());
  buffer.resize(4);
  EXPECT_EQ(buffer.view(), std::string(4, '\0'));

  frame::ParquetBuffer moved(std::move(buffer));
  // The descriptor must have one owner, so the source gives it up and reports -1 and size 0;
  // otherwise both destructors would close it.
  EXPECT_EQ(buffer.fd(), -1);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(moved.size(), 4u);
  frame::ParquetBuffer none;
  EXPECT_EQ(none.fd(), -1);
  none.resize(3);  // a default buffer gets its file on first use
  EXPECT_GE(none.fd(), 0);
  EXPECT_EQ(none.view(), std::string(3, '\0'));
  // The target already holds a three-byte file here, so assignment has to replace a live resource
  // and not just fill an empty object.
  none = std::move(moved);
  EXPECT_EQ(none.size(), 4u);
}

TEST(ParquetBufferTest, ReadsTheMemoryFileInPlace) {
  ScratchDir dir;
  const std::string path = dir.file("t.parquet");
  const Table table = every_type();
  frame::write_parquet(table, path);
  const std::string bytes = read_file(path);
  // Sized to the file exactly, because the end of the memory file is where the Parquet footer is
  // looked for.
  frame::ParquetBuffer buffer(bytes.size());
  std::memcpy(buffer.data(), bytes.data(), bytes.size());
  expect_same_table(frame::read_parquet_buffer(buffer, "remote/t.parquet"), table);
  const std::string wanted[] = {"shanghai"};
  expect_same_table(frame::read_parquet_buffer(buffer, "remote/t.parquet", wanted),
                    table.select({"shanghai"}));
  // Bytes past the end of the file are not the file's: a buffer larger than
  // what it holds is not Parquet.
  buffer.resize(bytes.size() + 10);
  // The ten added bytes are zeros, so the file no longer ends with the Parquet magic although the
  // table's bytes are all still there.
  EXPECT_THROW((void)frame::read_parquet_buffer(buffer, "remote/t.parquet"), ValueError);
  // Two kinds of empty: one that has no file yet and one built with size 0. Both must raise
  // instead of returning an empty table.
  for (frame::ParquetBuffer* empty : {new frame::ParquetBuffer(), new frame::ParquetBuffer(0)}) {
    const std::unique_ptr<frame::ParquetBuffer> owned(empty);
    EXPECT_THROW((void)frame::read_parquet_buffer(*owned, "empty"), ValueError);
  }
}

TEST(ParquetBufferTest, BuffersReadOneAfterAnotherNeverMix) {
  // Each buffer is read through /proc/self/fd/N and N is reused: nothing may be
  // served from a cache keyed by that name.
  ScratchDir dir;
  std::vector<std::string> buffers;
  // The same path is rewritten for each k, which works because the bytes have been copied into the
  // list by then. The three tables differ just in their values, so a mix-up would not show in
  // names, types or row counts.
  for (std::int64_t k = 0; k < 3; ++k) {
    const Table t({Column::from_values<std::int64_t>("k", DataType::Int64, {k, k, k})});
    frame::write_parquet(t, dir.file("k.parquet"));
    buffers.push_back(read_file(dir.file("k.parquet")));
  }
  // The second round reads table 0 right after table 2, so a stale result from the first round
  // would be noticed.
  for (int round = 0; round < 2; ++round) {
    for (std::int64_t k = 0; k < 3; ++k) {
      const Table t = frame::read_parquet_buffer(buffers[static_cast<std::size_t>(k)], "k");
      EXPECT_EQ(t.column("k").values<std::int64_t>()[2], k);
    }
  }
  // Nor when one memory file is filled again: same name, maybe the same size.
  frame::ParquetBuffer reused;
  for (int round = 0; round < 2; ++round) {
    for (std::int64_t k = 0; k < 3; ++k) {
      const std::string& bytes = buffers[static_cast<std::size_t>(k)];
      reused.resize(bytes.size());
      std::memcpy(reused.data(), bytes.data(), bytes.size());
      const Table t = frame::read_parquet_buffer(reused, "k");
      EXPECT_EQ(t.column("k").values<std::int64_t>()[2], k);
    }
  }
}

TEST(ParquetBufferTest, BadBytesRaiseWithTheLabelAndLeakNoDescriptor) {
  // Listing the directory opens a descriptor of its own. It is counted before and after alike, so
  // the two numbers can still be compared.
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const auto before = open_descriptors();
  // One input has content without the Parquet magic, the other has no bytes; both must be reported
  // as ValueError under the caller's label.
  for (const std::string& bytes : {std::string("not parquet at all"), std::string()}) {
    try {
      (void)frame::read_parquet_buffer(bytes, "sftp:/export/part-0.parquet");
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("sftp:/export/part-0.parquet"), std::string::npos)
          << e.what();
      // The descriptor path is an internal detail that would mean nothing to a caller who passed
      // bytes and a label.
      EXPECT_EQ(std::string(e.what()).find("/proc/self/fd"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(ParquetReadTest, MissingTruncatedAndForeignFilesRaiseNamingThePath) {
  ScratchDir dir;
  const std::string good = dir.file("good.parquet");
  frame::write_parquet(every_type(), good);
  const std::string bytes = read_file(good);
  const std::string truncated = dir.file("truncated.parquet");
  write_file(truncated, bytes.substr(0, bytes.size() / 2));
  const std::string no_footer = dir.file("no footer.parquet");
  // One byte short, so the file ends in "PAR" and the last eight bytes no longer line up with the
  // length and magic.
  write_file(no_footer, bytes.substr(0, bytes.size() - 1));
  const std::string foreign = dir.file("notes.parquet");
  // Has the magic at both ends, so checking that alone would accept it. The four bytes before the
  // last magic are "ext ", which as a length is over 500 million in a 27-byte file, so the length
  // must be checked against the file size.
  write_file(foreign, "PAR1 this is just text PAR1");
  const std::string empty = dir.file("empty.parquet");
  write_file(empty, "");

  const std::string missing = dir.file("missing.parquet");
  try {
    (void)frame::read_parquet(missing);
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  EXPECT_THROW((void)frame::read_parquet_schema(missing), FileNotFoundError);
  // A directory exists but cannot be read as a file, so the error is OSError in general and the
  // test does not ask for FileNotFoundError.
  EXPECT_THROW((void)frame::read_parquet(dir.path().string()), OSError);
  for (const auto& path : {truncated, no_footer, foreign, empty}) {
    // Runs each damaged file through the full read and the schema read, which must both fail and
    // name the file.
    for (int schema_only = 0; schema_only < 2; ++schema_only) {
      try {
        if (schema_only)
          (void)frame::read_parquet_schema(path);
        else
          (void)frame::read_parquet(path);
        FAIL() << path;
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("/proc/self/fd"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(ParquetWriteTest, ReplacesThroughATemporaryFileAndLeavesNoneBehind) {
  ScratchDir dir;
  const std::string path = dir.file("t.parquet");
  const Table first({Column::from_values<std::int64_t>("v", DataType::Int64, {1})});
  const Table second({Column::from_values<std::int64_t>("v", DataType::Int64, {2, 3})});
  frame::write_parquet(first, path);
  frame::write_parquet(second, path);
  expect_same_table(frame::read_parquet(path), second);

  // A write that fails leaves the file there as it was.
  const Table clash({Column::from_values<std::int64_t>("Close", DataType::Int64, {1}),
                     Column::from_values<std::int64_t>("close", DataType::Int64, {2})});
  EXPECT_THROW(frame::write_parquet(clash, path), ValueError);
  const Table bad_zone({Column::from_values<std::int64_t>(
      "t", ColumnType(DataType::DateTime, "Mars/Olympus"), {1})});
  EXPECT_THROW(frame::write_parquet(bad_zone, path), ValueError);
  // A table without columns is refused, whereas one with columns and no rows is written, as the
  // empty-table test shows.
  EXPECT_THROW(frame::write_parquet(Table{}, path), ValueError);
  // After three refused writes the file must still hold the two rows of the second table, and not
  // be truncated or replaced.
  expect_same_table(frame::read_parquet(path), second);

  const std::string nowhere = dir.file("no/such/dir/t.parquet");
  try {
    frame::write_parquet(second, nowhere);
    FAIL();
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find(nowhere), std::string::npos) << e.what();
  }
  // Lists the whole directory, so a temporary file left under whatever name by the good or the
  // failed writes makes the comparison fail.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"t.parquet"});
}

TEST(ParquetWriteTest, AnyFileNameThatFitsIsWrittenWithTheUsualMode) {
  ScratchDir dir;
  // 247 letters plus the eight of the extension reach 255 bytes, the usual Linux limit for one
  // name. A temporary name made by adding a suffix to it would be too long to create.
  const std::string path = dir.file(std::string(255 - 8, 'p') + ".parquet");  // 255 bytes
  const Table table({Column::from_values<std::int64_t>("v", DataType::Int64, {1, 2})});
  frame::write_parquet(table, path);
  expect_same_table(frame::read_parquet(path), table);
  // umask has no call that just reads it: setting a value returns the old one, which is put back
  // at once. The mask belongs to the whole process, so a file made by another thread in between
  // would get wider permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // With the common mask 022 this expects 0644. Temporary files are often created as 0600, and
  // that mode must not carry over to the finished file.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(ParquetZoneTest, StoresInstantsAndTheZoneInTheMetadata) {
  ScratchDir dir;
  const std::string path = dir.file("zoned.parquet");
  // 09:30 in Shanghai is 01:30 UTC, so epoch_micros is eight hours, or 28800000000, less than
  // wall_micros. The column is built from the wall value and the file must hold the instant.
  const DateTime open = DateTime::from_parts(2024, 1, 2, 9, 30, 0, 0, "Asia/Shanghai");
  const Table table({Column::from_values<std::int64_t>(
      "trade time", ColumnType(DataType::DateTime, "Asia/Shanghai"), {open.wall_micros()})});
  frame::write_parquet(table, path);
  // Any Parquet reader sees the instant...
  const Table raw = frame::sql(
      "SELECT epoch_us(\"trade time\") AS us, typeof(\"trade time\") AS ty "
      "FROM read_parquet(" +
      frame::quote_literal(path) + ")");
  EXPECT_EQ(raw.column("us").values<std::int64_t>()[0], open.epoch_micros());
  EXPECT_EQ(raw.column("ty").text_at(0), "TIMESTAMP WITH TIME ZONE");
  const Table kv =
      frame::sql("SELECT decode(key) AS k, decode(value) AS v FROM parquet_kv_metadata(" +
                 frame::quote_literal(path) + ")");
  // Parquet's zoned timestamp type records that times are instants but not which zone they came
  // from, so one metadata entry maps column names to zones.
  ASSERT_EQ(kv.num_rows(), 1u);
  EXPECT_EQ(kv.column("k").text_at(0), "velmora.time_zones");
  EXPECT_EQ(kv.column("v").text_at(0), "{\"trade time\":\"Asia/Shanghai\"}");
  // ...and we get the wall-clock time in its zone back.
  EXPECT_EQ(frame::read_parquet(path).column("trade time").at(0).as<DateTime>(), open);
}

// Times read a chunk at a time: chunks within one offset of the zone and the
// chunk across a change of offset alike come back as written.
TEST(ParquetZoneTest, RunsOfTimesAcrossAChangeOfOffsetComeBackAsWritten) {
  ScratchDir dir;
  const std::string path = dir.file("minutes.parquet");
  const std::string zone = "America/New_York";
  // Taken as a UTC instant below, so the first local time is 19:00 on 2 March in New York, five
  // hours behind.
  const std::int64_t from = DateTime::from_parts(2024, 3, 3).wall_micros();  // UTC
  std::vector<std::int64_t> walls;
  // One instant a minute for almost fourteen days. Clocks change at 07:00 UTC on 10 March, which
  // is k = 10500: the wall time goes from 01:59 at k = 10499 to 03:00. The skipped hour does not
  // occur and no wall time repeats, so each one maps back to a single instant.
  for (std::int64_t k = 0; k < 20'000; ++k) {
    walls.push_back(DateTime::from_instant(from + k * 60'000'000, zone).wall_micros());
  }
  const Table table(
      {Column::from_values("at", ColumnType(DataType::DateTime, zone), std::move(walls))});
  frame::write_parquet(table, path);
  expect_same_table(frame::read_parquet(path), table);
}

TEST(ParquetZoneTest, FilesOfOtherWritersFollowTheTypeMapping) {
  ScratchDir dir;
  const std::string path = dir.file("other.parquet");
  (void)frame::sql(
      "COPY (SELECT TIMESTAMPTZ '2024-01-02 01:30:00+00' AS tz, "
      "TIMESTAMP '2024-01-02 09:30:00' AS naive, 7::SMALLINT AS small, "
      "12.3456::DECIMAL(20,4) AS price, 3::UTINYINT AS tiny, "
      "TIMESTAMP_NS '2024-01-02 09:30:00.123456789' AS ns, [1, 2] AS list, "
      "'x'::BLOB AS blob) TO " +
      frame::quote_literal(path) + " (FORMAT parquet)");
  const Table t = frame::read_parquet(path);
  // The file has no zone entry from this library's writer, so a zoned timestamp falls back to UTC.
  EXPECT_EQ(t.column("tz").type(), ColumnType(DataType::DateTime, "UTC"));
  EXPECT_EQ(t.column("tz").at(0).as<DateTime>().iso(), "2024-01-02 01:30:00");
  EXPECT_EQ(t.column("naive").type(), ColumnType(DataType::DateTime));
  EXPECT_EQ(t.column("naive").at(0).as<DateTime>().iso(), "2024-01-02 09:30:00");
  EXPECT_EQ(t.column("small").type(), ColumnType(DataType::Int32));
  EXPECT_EQ(t.column("price").type(), ColumnType(DataType::Float64));
  // The decimal is stored as a scaled integer; the double must be the one nearest to 12.3456,
  // exactly as the literal gives it.
  EXPECT_EQ(t.column("price").values<double>()[0], 12.3456);
  EXPECT_EQ(t.column("tiny").type(), ColumnType(DataType::Int32));
  // Nanoseconds are cut and not rounded: .123456789 gives 123456, where rounding would give
  // 123457.
  EXPECT_EQ(t.column("ns").at(0).as<DateTime>().microsecond(), 123456);
  EXPECT_EQ(t.column("list").text_at(0), "[1, 2]");
  EXPECT_EQ(t.column("blob").text_at(0), "x");
  const auto schema = frame::read_parquet_schema(path);
  // The footer-based schema must report the converted type too. Price is the fourth column
  // selected, hence index 3.
  EXPECT_EQ(schema[3], (std::pair<std::string, ColumnType>{"price", DataType::Float64}));
}

TEST(ParquetReadTest, ProjectedColumnsThatDuckDBRendersAsTextComeAsText) {
  ScratchDir dir;
  const std::string path = dir.file("text.parquet");
  (void)frame::sql(
      "COPY (SELECT 7 AS n, TIME '09:30:01' AS t, [1, NULL] AS l, INTERVAL 2 DAY AS d FROM "
      "range(3)) TO " +
      frame::quote_literal(path) + " (FORMAT parquet)");
  // The list and time columns have no column type of their own and become strings, with an integer
  // asked for between them to check that each conversion stays with its column. The interval is
  // left out of the request.
  const std::string wanted[] = {"l", "n", "t"};
  const Table t = frame::read_parquet(path, wanted);
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"l", "n", "t"}));
  EXPECT_EQ(t.column("l").type(), ColumnType(DataType::String));
  EXPECT_EQ(t.column("l").text_at(2), "[1, NULL]");
  EXPECT_EQ(t.column("t").text_at(0), "09:30:01");
  EXPECT_EQ(t.column("n").values<std::int32_t>()[1], 7);
}

TEST(ParquetSchemaTest, ColumnNamesAreTheSchemasNames) {
  ScratchDir dir;
  const std::string plain = dir.file("plain.parquet");
  const std::string shadow = dir.file("shadow.parquet");
  const std::string cased = dir.file("case.parquet");
  (void)frame::sql("COPY (SELECT {'p': 1} AS s, 2 AS \"a b\", [3] AS l) TO " +
                   frame::quote_literal(plain) + " (FORMAT parquet)");
  (void)frame::sql("COPY (SELECT 1 AS File_Row_Number, 2 AS x) TO " + frame::quote_literal(shadow) +
                   " (FORMAT parquet)");
  write_case_twins(cased);
  // Three routes must agree on names: the schema, the names alone and a full read. The files cover
  // nested columns, a clash with the row number and names differing in case.
  for (const std::string& path : {plain, shadow, cased}) {
    std::vector<std::string> names;
    for (const auto& [name, type] : frame::read_parquet_schema(path)) names.push_back(name);
    EXPECT_EQ(frame::read_parquet_columns(path), names) << path;
    EXPECT_EQ(frame::read_parquet(path).column_names(), names) << path;
  }
  EXPECT_THROW((void)frame::read_parquet_columns(dir.file("missing.parquet")), FileNotFoundError);
  // Overwrites a file that was read successfully just before, so the failure also shows that the
  // names are not remembered by path.
  write_file(plain, "not parquet at all");
  try {
    (void)frame::read_parquet_columns(plain);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find(plain), std::string::npos) << e.what();
  }
}

TEST(ParquetReadTest, ValuesThatDoNotFitRaise) {
  ScratchDir dir;
  const std::string path = dir.file("u64.parquet");
  (void)frame::sql(
      "COPY (SELECT * FROM (VALUES (1::UBIGINT), (18446744073709551615::UBIGINT)) "
      "v(u)) TO " +
      frame::quote_literal(path) + " (FORMAT parquet)");
  // The first value, 1, would fit in an Int64; the second, 2^64 - 1, does not. The read must raise
  // and quote that value instead of wrapping it to -1.
  try {
    (void)frame::read_parquet(path);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("18446744073709551615"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

// Reads reuse DuckDB connections: one that failed, at the footer or while
// its rows were being written, must leave nothing to the reads after it.
TEST(ParquetReadTest, FailedReadsLeaveTheReadsAfterThemWhole) {
  ScratchDir dir;
  const std::string good = dir.file("good.parquet");
  const Table expected = every_type();
  frame::write_parquet(expected, good);
  const std::string truncated = dir.file("truncated.parquet");
  const std::string bytes = read_file(good);
  write_file(truncated, bytes.substr(0, bytes.size() / 2));
  // The values run from 18446744073709541615 to 18446744073709551614, within unsigned range but
  // all above the Int64 maximum. The footer is sound, so the read fails later than it does for the
  // truncated file.
  const std::string too_big = dir.file("u64.parquet");
  (void)frame::sql(
      "COPY (SELECT range::UBIGINT + 18446744073709541615::UBIGINT AS u FROM "
      "range(10000)) TO " +
      frame::quote_literal(too_big) + " (FORMAT parquet)");
  // Each failure is followed by a good read, and repeating the cycle makes it likely that a
  // connection which has failed is picked up again.
  for (int round = 0; round < 3; ++round) {
    EXPECT_THROW((void)frame::read_parquet(truncated), Exception);
    EXPECT_EQ(frame::read_parquet(good), expected);
    EXPECT_THROW((void)frame::read_parquet(too_big), ValueError);
    EXPECT_EQ(frame::read_parquet(good), expected);
    EXPECT_EQ(frame::read_parquet_schema(good).size(), expected.num_columns());
  }
}

TEST(ParquetReadTest, ColumnNamesThatNeedQuotingOrShadowTheRowNumber) {
  ScratchDir dir;
  const std::string path = dir.file("names.parquet");
  (void)frame::sql("COPY (SELECT 1 AS \"file_row_number\", 2 AS \"a b\", 3 AS \"x\"\"y\") TO " +
                   frame::quote_literal(path) + " (FORMAT parquet)");
  const Table t = frame::read_parquet(path);
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"file_row_number", "a b", "x\"y"}));
  // A generated row number would be 0 for the first row, so reading 1 shows that the file's own
  // column was returned.
  EXPECT_EQ(t.column("file_row_number").values<std::int32_t>()[0], 1);
  EXPECT_EQ(t.column("x\"y").values<std::int32_t>()[0], 3);
}

TEST(ParquetReadTest, ReadsOnManyThreadsAtOnceKeepEachFileApart) {
  ScratchDir dir;
  std::vector<std::thread> threads;
  // One counter for each thread, each written by its owner alone, so no lock is needed. Mismatches
  // are counted here and asserted once on the main thread.
  std::vector<int> wrong(6, 0);
  for (int k = 0; k < 6; ++k) {
    // Captures k by value because the loop moves on while the thread runs; dir and wrong outlive
    // the threads, which are joined before the test ends.
    threads.emplace_back([k, &dir, &wrong] {
      const std::string path = dir.file("t" + std::to_string(k) + ".parquet");
      std::vector<std::int64_t> values(50'000, k);
      frame::write_parquet(Table({Column::from_values("k", DataType::Int64, values)}), path);
      const std::string bytes = read_file(path);
      for (int round = 0; round < 5; ++round) {
        const Table a = frame::read_parquet(path);
        const Table b = frame::read_parquet_buffer(bytes, path);
        // Every cell in a file equals its thread's k, so the last of 50000 rows reveals data from
        // another file. Comparing a with b also checks the file read against the in-memory read.
        if (a.column("k").values<std::int64_t>().back() != k || !(a == b)) {
          ++wrong[static_cast<std::size_t>(k)];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(6, 0));
}

TEST(ParquetReadTest, NamesThatDifferOnlyInCaseComeBackAsTheFileHasThem) {
  ScratchDir dir;
  const std::string path = dir.file("case.parquet");
  write_case_twins(path);
  const Table t = frame::read_parquet(path);
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"zq9", "ZQ9"}));
  // Value 2 belongs to the second column; a lookup that ignored case could return the first one,
  // whose value is 1.
  EXPECT_EQ(t.column("ZQ9").values<std::int32_t>()[0], 2);
  const std::string upper[] = {"ZQ9"};
  // A projection by name must also tell the twins apart, although the SQL identifiers beneath it
  // do not.
  EXPECT_EQ(frame::read_parquet(path, upper).column(0).values<std::int32_t>()[0], 2);
  EXPECT_EQ(frame::read_parquet_schema(path)[1].first, "ZQ9");
}

}  // namespace
}  // namespace velmora
