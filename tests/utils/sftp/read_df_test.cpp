// read_df: which files are taken, in which order, and what comes back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/log_capture.hpp"
#include "tests/utils/sftp/sftp_fixture.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/core/table.hpp"
#include "velmora/utils/sftp.hpp"

namespace velmora::testing {
namespace {

// Builds a two-column table where "n" counts up from `first` and "file" repeats `label`, so a
// stacked result shows which file each row came from and where it stood. For example, first 100
// with 2 rows gives n = 100, 101. With 0 rows the columns and their types are still there, so such
// a table stacks with the others.
Table numbered(const std::string& label, std::int64_t first, std::size_t rows) {
  std::vector<std::int64_t> numbers;
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < rows; ++i) {
    numbers.push_back(first + static_cast<std::int64_t>(i));
    labels.push_back(label);
  }
  return Table({Column::from_values("n", DataType::Int64, std::move(numbers)),
                Column::from_texts("file", labels)});
}

// Counts the TRACE messages whose whole text is the download line. regex_match must cover the
// entire message, so text before or after the line rules it out.
std::size_t trace_lines(const LogCapture& capture) {
  static const std::regex line(R"(Downloaded, elapsed \d+\.\d{1,2} seconds)");
  std::size_t count = 0;
  for (const auto& [level, message] : capture.messages()) {
    if (level == "TRACE" && std::regex_match(message, line)) ++count;
  }
  return count;
}

class SftpReadDfTest : public SftpTest {
 protected:
  // The base set-up comes first because it fills root_, which the client takes as its home. That
  // is why "export" and at("export") name the same directory in the tests.
  void SetUp() override {
    SftpTest::SetUp();
    make_dir(at("export"));
    client_ = std::make_unique<SFTPClient>(sftp_setting(root_.string()));
    client_->connect();
  }
  // The client goes before the base class removes the directory tree and resets the default known
  // hosts.
  void TearDown() override {
    client_.reset();
    SftpTest::TearDown();
  }

  // Writes the file straight to the local disk, which the server also serves, and gives it to the
  // account so that the server may open it. Using a name again replaces the file, which is how
  // tests repair a damaged one.
  void put(const std::string& name, const Table& table) const {
    const std::string path = at("export/" + name);
    frame::write_parquet(table, path);
    hand_over(path);
  }

  // The names of the export directory in the order the file system (and so
  // the server) lists them.
  [[nodiscard]] std::vector<std::string> listing() const {
    std::vector<std::string> names;
    // directory_iterator promises no particular order, so the names stay unsorted here. Call this
    // after the last file is written, since a new entry may change the order.
    for (const auto& entry : fs::directory_iterator(at("export"))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::unique_ptr<SFTPClient> client_;
};

// The files have 1 to 4 rows with first numbers 0, 100, 200 and 300, so any swap, loss or repeat
// of a file changes the stacked table.
TEST_F(SftpReadDfTest, StacksTheMatchingParquetFilesInListingOrder) {
  std::map<std::string, Table> tables;
  const char* names[] = {"x_c.parquet", "x_a.parquet", "x_b.parquet", "x_d.parquet"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    tables.emplace(names[i], numbered(names[i], static_cast<std::int64_t>(i) * 100, i + 1));
    put(names[i], tables.at(names[i]));
  }
  // Parquet files that must be skipped: wrong letter case, not matching.
  put("x_e.PARQUET", numbered("upper", 0, 1));
  put("y_a.parquet", numbered("other", 0, 1));
  write_file(at("export/_SUCCESS"), "");
  write_file(at("export/x_f.parquet.crc"), "crc");

  std::vector<Table> expected;
  for (const std::string& name : listing()) {
    // The listing also holds the entries that must be skipped, and only names recorded in `tables`
    // count towards the expected result.
    if (tables.count(name) != 0) expected.push_back(tables.at(name));
  }
  const Table want = Table::concat(expected);

  LogCapture capture;
  EXPECT_EQ(client_->read_df(at("export"), "x_*.parquet"), want);
  // One line for the whole call, although four files were fetched.
  EXPECT_EQ(trace_lines(capture), 1u);
  // A trailing "/" (two before the name) and a path relative to the home give the same.
  EXPECT_EQ(client_->read_df(at("export") + "/", "x_*.parquet"), want);
  EXPECT_EQ(client_->read_df("export", "x_*.parquet"), want);
  // The wider pattern also takes the single row of y_a.parquet, 10 + 1 = 11, while x_e.PARQUET
  // stays out.
  EXPECT_EQ(client_->read_df("export", "*.parquet").num_rows(), want.num_rows() + 1);
}

TEST_F(SftpReadDfTest, NaturalOrderSortsFileNumbersByValue) {
  // Each file has one row whose n is its file number, so the column reads as the order of the
  // files. Sorted by bytes the names would come as 1, 10, 100, 2, 9.
  for (int part : {10, 9, 1, 100, 2}) {
    put("part_" + std::to_string(part) + ".parquet", numbered("p", part, 1));
  }
  const Table natural = client_->read_df("export", "*.parquet", FileOrder::natural);
  const auto numbers = natural.column("n").values<std::int64_t>();
  EXPECT_EQ(std::vector<std::int64_t>(numbers.begin(), numbers.end()),
            (std::vector<std::int64_t>{1, 2, 9, 10, 100}));

  std::vector<std::int64_t> listed;
  for (const std::string& name : listing()) {
    // Dropping the five characters of "part_" leaves "10.parquet", and stoll stops at the dot,
    // giving 10.
    listed.push_back(std::stoll(name.substr(5)));
  }
  const Table listed_table = client_->read_df("export", "*.parquet");
  const auto listing_numbers = listed_table.column("n").values<std::int64_t>();
  EXPECT_EQ(std::vector<std::int64_t>(listing_numbers.begin(), listing_numbers.end()), listed);
}

TEST_F(SftpReadDfTest, NoQualifyingFileGivesATableWithoutColumns) {
  LogCapture capture;
  const Table empty = client_->read_df("export", "*.parquet");
  EXPECT_EQ(empty.num_columns(), 0u);
  EXPECT_EQ(empty.num_rows(), 0u);

  // Now the directory has entries, but none that match: one differs in letter case and the other
  // has no extension.
  put("a.PARQUET", numbered("a", 0, 2));
  write_file(at("export/_SUCCESS"), "");
  EXPECT_EQ(client_->read_df("export", "*.parquet").num_columns(), 0u);
  // Both reads count, so a read that finds nothing still logs its line.
  EXPECT_EQ(trace_lines(capture), 2u);
}

TEST_F(SftpReadDfTest, FilesThatDisagreeOnTheirColumnsFail) {
  // The column names agree, but "n" holds integers in one file and text in the other.
  put("a.parquet", numbered("a", 0, 2));
  put("b.parquet", Table({Column::from_texts("n", std::vector<std::string>{"text"}),
                          Column::from_texts("file", std::vector<std::string>{"b"})}));
  LogCapture capture;
  EXPECT_THROW((void)client_->read_df("export", "*.parquet"), ValueError);
  // The line is logged for a finished read only, so the failed one leaves none.
  EXPECT_EQ(trace_lines(capture), 0u);
}

TEST_F(SftpReadDfTest, MissingDirectoriesAndBrokenFilesRaise) {
  // A missing directory is an error, unlike an existing one without matching files, which gives an
  // empty table.
  EXPECT_THROW((void)client_->read_df("no_such_dir", "*.parquet"), FileNotFoundError);
  write_file(at("export/bad.parquet"), "this is not parquet");
  EXPECT_THROW((void)client_->read_df("export", "*.parquet"), Exception);
}

TEST_F(SftpReadDfTest, TheFirstFailureInFileOrderIsTheOneRaised) {
  // The first file cannot be read as Parquet, the second cannot be opened:
  // the first one's error comes out, as when they are taken one at a time.
  write_file(at("export/part_1.parquet"), "this is not parquet");
  put("part_2.parquet", numbered("b", 0, 2));
  put("part_3.parquet", numbered("c", 0, 2));
  ::chmod(at("export/part_2.parquet").c_str(), 0);
  try {
    (void)client_->read_df("export", "*.parquet", FileOrder::natural);
    // ADD_FAILURE lets the test go on to the checks below, where FAIL would return from it.
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("part_1.parquet"), std::string::npos) << e.what();
  }
  // With the first file sound, the second one's refusal is what comes out.
  put("part_1.parquet", numbered("a", 0, 2));
  // The error type tells the files apart: ValueError came from the unreadable content of part_1,
  // OSError comes from the refused open of part_2.
  EXPECT_THROW((void)client_->read_df("export", "*.parquet", FileOrder::natural), OSError);
  ::chmod(at("export/part_2.parquet").c_str(), 0644);
  // Three files of two rows each, read by the same client after two failed calls.
  EXPECT_EQ(client_->read_df("export", "*.parquet", FileOrder::natural).num_rows(), 6u);
}

TEST_F(SftpReadDfTest, ManyFilesDecodedTogetherKeepTheFileAndRowOrder) {
  // Empty files, single rows and files of several row groups, numbered so
  // that natural order differs from both name and listing order.
  const std::size_t sizes[] = {3, 0, 130'000, 1, 7, 0, 50'000, 2, 1, 9, 40'000, 5};
  std::map<std::string, Table> tables;
  std::vector<Table> natural;
  std::int64_t first = 0;
  for (std::size_t k = 0; k < std::size(sizes); ++k) {
    const std::string name = "data_0_" + std::to_string(k + 1) + ".parquet";
    tables.emplace(name, numbered(name, first, sizes[k]));
    put(name, tables.at(name));
    natural.push_back(tables.at(name));
    // Advancing by the row count makes n run on without gaps in natural order: file 1 holds 0 to
    // 2, file 2 nothing, and file 3 starts at 3.
    first += static_cast<std::int64_t>(sizes[k]);
  }
  EXPECT_EQ(client_->read_df("export", "*.parquet", FileOrder::natural), Table::concat(natural));
  std::vector<Table> listed;
  for (const std::string& name : listing()) listed.push_back(tables.at(name));
  EXPECT_EQ(client_->read_df("export", "*.parquet"), Table::concat(listed));
}

TEST_F(SftpReadDfTest, AFileWhoseRowsCannotBeDecodedFailsInItsPlaceAndTheClientGoesOn) {
  put("part_1.parquet", numbered("a", 0, 2));
  put("part_2.parquet", numbered("b", 2, 5000));
  put("part_3.parquet", numbered("c", 5002, 2));
  // The footer is sound, the first page header after the leading magic is not.
  const std::string broken = at("export/part_2.parquet");
  {
    // Opening with both in and out keeps the existing content, where out alone would truncate the
    // file.
    std::fstream file(broken, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4);
    const std::string garbage(48, '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  // The local reader supplies the expected text, so the test does not depend on its wording.
  std::string expected;
  try {
    (void)frame::read_parquet(broken);
  } catch (const Exception& e) {
    expected = e.what();
  }
  ASSERT_FALSE(expected.empty()) << "the damaged file reads";
  try {
    (void)client_->read_df(at("export"), "*.parquet", FileOrder::natural);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // Reading through the absolute directory gives the remote file the same path as the local read
    // above.
    EXPECT_EQ(std::string(e.what()), expected);
  }
  put("part_2.parquet", numbered("b", 2, 5000));
  EXPECT_EQ(client_->read_df(at("export"), "*.parquet", FileOrder::natural),
            Table::concat({numbered("a", 0, 2), numbered("b", 2, 5000), numbered("c", 5002, 2)}));
}

TEST_F(SftpReadDfTest, ReadsFilesWiderThanTheReadWindow) {
  // Random digits compress badly, so the file spans many read requests.
  std::vector<std::string> texts;
  // A fixed, non-zero seed gives the same texts in each run. Zero would never leave zero under
  // these shifts and xors.
  std::uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 40000; ++i) {
    std::string text;
    for (int k = 0; k < 4; ++k) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      text += std::to_string(state);
    }
    texts.push_back(std::move(text));
  }
  const Table big({Column::from_texts("text", texts)});
  put("big.parquet", big);
  // Guards the premise of the test: if the written file shrank below 2 MiB, the read below would
  // no longer cover a long run of requests.
  ASSERT_GT(fs::file_size(at("export/big.parquet")), 2u * 1024 * 1024);
  EXPECT_EQ(client_->read_df("export", "big.parquet"), big);
}

}  // namespace
}  // namespace velmora::testing
