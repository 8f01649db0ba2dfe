// ParquetStack: files decoded into one stacked Table from their footers' plan.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/frame.hpp"

namespace velmora {
namespace {

using testing::read_file;
using testing::ScratchDir;

// Rows [first, first + n): every fifth name null, times in a zone.
Table rows(std::int64_t first, std::size_t n) {
  // With n = 0 the result still has all four typed columns, which is how the empty file below is
  // made.
  std::vector<std::int64_t> ids(n);
  std::vector<std::string> names(n);
  std::vector<std::uint8_t> named(n, 1);
  std::vector<double> values(n);
  std::vector<std::int64_t> times(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t id = first + static_cast<std::int64_t>(i);
    ids[i] = id;
    // Names repeat every 5000 ids: 5003 gives "3.XSHG", the same as id 3. Id 5005 gets a text as
    // well, but its mask entry makes it null.
    names[i] = std::to_string(id % 5000) + ".XSHG";
    named[i] = id % 5 == 0 ? 0 : 1;
    values[i] = static_cast<double>(id) * 0.5;
    times[i] = id * 1'000'000;
  }
  return Table({Column::from_values("id", DataType::Int64, std::move(ids)),
                Column::from_texts("name", names, named),
                Column::from_values("value", DataType::Float64, std::move(values)),
                Column::from_values("at", ColumnType(DataType::DateTime, "Asia/Shanghai"),
                                    std::move(times))});
}

// Copies the file's bytes into the buffer type that the stack reads from.
frame::ParquetBuffer whole(const std::string& bytes) {
  frame::ParquetBuffer buffer(bytes.size());
  std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return buffer;
}

// A buffer of the file's size holding only its footer and the 8 bytes after it.
frame::ParquetBuffer footer_only(const std::string& bytes) {
  frame::ParquetBuffer buffer(bytes.size());
  std::uint32_t length = 0;
  // A Parquet file ends with the footer's length in four little-endian bytes and a four-byte
  // magic. For a 1000-byte file with a 200-byte footer, 208 bytes are kept, from offset 792 on, so
  // offsets within the file stay valid.
  std::memcpy(&length, bytes.data() + bytes.size() - 8, sizeof length);
  const std::size_t kept = std::size_t{length} + 8;
  std::memcpy(buffer.data() + bytes.size() - kept, bytes.data() + bytes.size() - kept, kept);
  return buffer;
}

// `labels_` and `bytes_` run in parallel: entry k of each belongs to file k, and the stack uses
// that same number. Tests that reorder or cut one must do the same to the other.
class ParquetStackTest : public ::testing::Test {
 protected:
  // Writes the tables as files and keeps their bytes.
  void write(const std::vector<Table>& tables) {
    for (std::size_t k = 0; k < tables.size(); ++k) {
      // Numbering starts at 0 on each call while the lists grow, so a second call overwrites the
      // earlier files; clear both lists before it.
      labels_.push_back(dir_.file("part_" + std::to_string(k) + ".parquet"));
      frame::write_parquet(tables[k], labels_.back());
      bytes_.push_back(read_file(labels_.back()));
    }
  }
  [[nodiscard]] std::vector<frame::ParquetBuffer> footers() const {
    std::vector<frame::ParquetBuffer> out;
    for (const auto& b : bytes_) out.push_back(footer_only(b));
    return out;
  }

  ScratchDir dir_;
  std::vector<std::string> labels_;
  std::vector<std::string> bytes_;
};

TEST_F(ParquetStackTest, FilesReadInAnyOrderAndAtOnceStackInTheirOwnOrder) {
  // Several row groups in one file, an empty file, a single row.
  const std::vector<std::size_t> sizes = {130'000, 0, 1, 5'000, 250'000};
  std::vector<Table> tables;
  std::int64_t first = 0;
  for (std::size_t n : sizes) {
    tables.push_back(rows(first, n));
    // Ids run on across the files, which start at 0, 130000, 130000, 130001 and 135001, so a file
    // put in the wrong place changes the result.
    first += static_cast<std::int64_t>(n);
  }
  write(tables);
  std::vector<Table> one_by_one;
  for (const auto& label : labels_) one_by_one.push_back(frame::read_parquet(label));

  std::vector<frame::ParquetBuffer> files;
  for (const auto& b : bytes_) files.push_back(whole(b));
  // A file's text is put in place once the files before it are in: in
  // order that is file by file, in reverse all at the last read, and files
  // that come early wait for the ones before them.
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {1, 0, 3, 4, 2}, {0, 2, 1, 4, 3}};
  for (const auto& order : orders) {
    // Each order needs a fresh stack, opened from the footers alone; the full bytes come only with
    // read().
    const auto stack = frame::ParquetStack::open(footers(), labels_);
    ASSERT_NE(stack, nullptr);
    for (std::size_t k : order) stack->read(k, files[k]);
    // Rows follow the order of the labels, not the order of the reads.
    EXPECT_EQ(stack->finish(), Table::concat(tables)) << ::testing::PrintToString(order);
  }

  const auto stack = frame::ParquetStack::open(footers(), labels_);
  ASSERT_NE(stack, nullptr);
  std::vector<std::thread> readers;
  // The test and the decrement are one step because k is unsigned: it takes 4 down to 0 and stops,
  // where a plain k >= 0 would always hold.
  for (std::size_t k = files.size(); k-- > 0;) {
    // k is copied, since the loop changes it while the thread runs. The stack and the buffers are
    // shared by reference and outlive the joins below.
    readers.emplace_back([&, k] { stack->read(k, files[k]); });
  }
  // finish() is called only after the joins, when the reads of all files are done.
  for (auto& reader : readers) reader.join();
  const Table stacked = stack->finish();
  EXPECT_EQ(stacked, Table::concat(one_by_one));
  EXPECT_EQ(stacked, Table::concat(tables));
}

TEST_F(ParquetStackTest, FilesThatCannotBeStackedSoAreLeftToBeReadOneByOne) {
  const Table base = rows(0, 10);
  // Gives the base table with column c replaced, so that a case differs from it in a single
  // respect.
  const auto with = [&](std::size_t c, Column column) {
    std::vector<Column> columns = base.columns();
    columns[c] = std::move(column);
    return Table(std::move(columns));
  };
  const auto wider = [&] {
    Table table = base;
    // Ten zeros, to match the row count of the base table.
    table.add_column(Column::from_values("extra", DataType::Int64, std::vector<std::int64_t>(10)));
    return table;
  };
  const std::vector<std::string> ids(10, "x");
  // All but the last case disagree with the base table in type, name, zone or number of columns.
  // The last one also has a name that DuckDB itself uses when it reads Parquet files.
  const struct {
    const char* what;
    Table second;
  } cases[] = {
      {"another type", with(0, Column::from_texts("id", ids))},
      {"another name",
       with(0, Column::from_values("ID2", DataType::Int64, std::vector<std::int64_t>(10)))},
      {"another zone", with(3, Column::from_values("at", ColumnType(DataType::DateTime, "UTC"),
                                                   std::vector<std::int64_t>(10)))},
      {"a column more", wider()},
      {"a column DuckDB numbers rows with",
       with(0, Column::from_values("file_row_number", DataType::Int64,
                                   std::vector<std::int64_t>(10)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // write() appends, so the files of the previous case have to be dropped from the lists first.
    labels_.clear();
    bytes_.clear();
    write({c.second, base});
    EXPECT_EQ(frame::ParquetStack::open(footers(), labels_), nullptr);
    // The pair is tried both ways round, as the refusal must not depend on which file comes first.
    // Labels and bytes are swapped together to keep them matched.
    std::swap(labels_[0], labels_[1]);
    std::swap(bytes_[0], bytes_[1]);
    EXPECT_EQ(frame::ParquetStack::open(footers(), labels_), nullptr);
  }

  labels_.clear();
  bytes_.clear();
  write({base, base});
  std::vector<frame::ParquetBuffer> broken = footers();
  // Here the last eight bytes are plain text without the Parquet magic; the result is again null,
  // not an exception.
  broken[1] = whole("not a Parquet file at all");
  EXPECT_EQ(frame::ParquetStack::open(broken, labels_), nullptr);
  // Only the trailer, not the footer it announces.
  broken[1] = frame::ParquetBuffer(bytes_[1].size());
  // The size, the magic and the announced length are all right this time, so the fault shows only
  // when the footer itself is looked at.
  std::memcpy(broken[1].data() + bytes_[1].size() - 8, bytes_[1].data() + bytes_[1].size() - 8, 8);
  EXPECT_EQ(frame::ParquetStack::open(broken, labels_), nullptr);
}

TEST_F(ParquetStackTest, BytesThatEndInAnotherFooterAreRefused) {
  write({rows(0, 100), rows(100, 100), rows(0, 3)});
  std::vector<frame::ParquetBuffer> opened = footers();
  // The third file is written but kept out of the stack; its bytes serve below as a valid Parquet
  // file that was not planned for.
  opened.pop_back();
  const std::vector<std::string> labels(labels_.begin(), labels_.begin() + 2);
  const auto stack = frame::ParquetStack::open(opened, labels);
  ASSERT_NE(stack, nullptr);
  stack->read(0, whole(bytes_[0]));
  try {
    // File 1 was planned with 100 rows, and these bytes describe 3. The plan comes from the footer
    // given at opening, so other bytes must be refused even though they are readable by
    // themselves.
    stack->read(1, whole(bytes_[2]));
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    // The message has to name the file concerned, since a stack reads many.
    EXPECT_NE(std::string(e.what()).find(labels_[1]), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace velmora
