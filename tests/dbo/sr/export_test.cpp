// The large-result road: export as Parquet files, read back over SFTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/dbo/sr/sr_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/warehouse_connections.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/sr.hpp"

namespace velmora::testing {
namespace {

// Drives large queries through a WarehouseStandIn and checks the trail they leave: statements,
// export directories and files, log lines, TCP connections and pauses. A client given home_path_
// exports below it and reads the files back, while one given std::nullopt runs plain queries and
// refuses query_with_cache. Tests fill table_, set export_script before the query where the shape
// of the export matters, and then compare the result. The clients' clock and pauses point back
// into the fixture, so a client must not outlive its test.
class ExportRoad : public WarehouseTest {
 protected:
  void SetUp() override {
    home_path_ = make_home();
    table_ = make_table(
        "id BIGINT, instrument_id VARCHAR(16), trade_time DATETIME(6), trade_date DATE, "
        "amount DECIMAL(20,4), big DECIMAL(38,0), value DOUBLE");
  }

  std::unique_ptr<WarehouseStandIn> client(StarRocks::Options options) {
    return std::make_unique<WarehouseStandIn>(warehouse_setting(1, home_path_), std::move(options));
  }
  std::unique_ptr<WarehouseStandIn> client() { return client(test_options()); }

  // `n` rows whose id is their position, so order is visible.
  void fill(int n) {
    // Needs n of at least 1: with 0 the statement would end after VALUES.
    std::string sql = "INSERT INTO `" + table_ + "` VALUES ";
    for (int i = 0; i < n; ++i) {
      if (i > 0) sql += ',';
      // The last digit of the position keeps instrument_id at eleven characters, within
      // VARCHAR(16): row 12 gets '600002.XSHG'.
      sql += "(" + std::to_string(i) + ",'60000" + std::to_string(i % 10) +
             ".XSHG','2024-01-05 09:30:00.000001',"
             "'2024-01-05',12.3456,1,0.5)";
    }
    db().execute(sql);
  }

  [[nodiscard]] std::string select_ids() const {
    return "SELECT id FROM `" + table_ + "` ORDER BY id";
  }

  std::string home_path_;
  std::string table_;
};

TEST_F(ExportRoad, WithoutSftpTheRoadIsAPlainQueryAndTheExportIsRefused) {
  fill(3);
  WarehouseStandIn plain(warehouse_setting(1, std::nullopt), test_options());
  const Table table = plain.query_large_data(select_ids());
  EXPECT_EQ(table.column("id").values<std::int64_t>().size(), 3u);
  // The caller's SQL arrives as it was given, with no INSERT INTO FILES in front.
  EXPECT_EQ(plain.statements, std::vector<std::string>{select_ids()});

  try {
    (void)plain.query_with_cache(select_ids());
    FAIL() << "expected NotImplementedError";
  } catch (const NotImplementedError& error) {
    EXPECT_STREQ(error.what(), "");
  }
  // The count has not moved, so the refusal came before another statement was sent.
  EXPECT_EQ(plain.statements.size(), 1u);
  EXPECT_EQ(plain.sftp_client, nullptr);

  WarehouseStandIn none(warehouse_setting(1, std::nullopt), test_options());
  // fill() starts the ids at 0, so no row matches; the result then lacks even the id column.
  EXPECT_EQ(none.query_large_data("SELECT id FROM `" + table_ + "` WHERE id < 0").num_columns(),
            0u);
}

// The warehouse's types as its file writer stores them: microsecond DATETIME,
// DATE, DECIMAL, LARGEINT (a 38-digit decimal) and nulls.
TEST_F(ExportRoad, ReadsTheWarehouseTypesBackAndRecordsMatchTheTable) {
  db().execute("INSERT INTO `" + table_ +
               "` VALUES (1,'600000.XSHG','2024-01-05 09:30:00.123456','2024-01-05',"
               "12.3456,170141183460469231,0.25),"
               "(2,NULL,NULL,NULL,NULL,NULL,NULL)");
  auto sr = client();
  const std::string sql = "SELECT * FROM `" + table_ + "` ORDER BY id";
  LogCapture capture;
  const Table table = sr->query_large_data(sql);

  // The statement that reached the warehouse: the caller's SQL right after ")".
  ASSERT_EQ(sr->export_directories.size(), 1u);
  EXPECT_EQ(sr->statements.back(), "INSERT INTO FILES('path' = 'file://" +
                                       sr->export_directories[0] + "','format' = 'parquet')" + sql);
  EXPECT_TRUE(capture.contains("TRACE", "Not found cache file, start creating"));

  ASSERT_EQ(table.num_rows(), 2u);
  EXPECT_EQ(table.column_names(),
            (std::vector<std::string>{"id", "instrument_id", "trade_time", "trade_date", "amount",
                                      "big", "value"}));
  EXPECT_EQ(table.column("trade_time").dtype(), DataType::DateTime);
  EXPECT_EQ(table.column("trade_time").at(0),
            Value(DateTime::from_parts(2024, 1, 5, 9, 30, 0, 123456)));
  EXPECT_EQ(table.column("trade_date").at(0), Value(Date::from_ymd(2024, 1, 5)));
  EXPECT_DOUBLE_EQ(table.column("amount").at(0).to_double(), 12.3456);
  // The value is above 2^53, where a double can no longer hold every integer, so this compares
  // doubles and not digit for digit.
  EXPECT_DOUBLE_EQ(table.column("big").at(0).to_double(), 170141183460469231.0);
  for (const std::string& name : table.column_names()) {
    if (name != "id") {
      EXPECT_TRUE(table.column(name).is_null(1)) << name;
    }
  }

  const QueryResult records = sr->query_with_cache(sql, ReturnFormat::records);
  ASSERT_TRUE(records.is_records());
  EXPECT_EQ(records.records(), table.to_records());
}

TEST_F(ExportRoad, StacksNumberedFilesInNumberOrderAndIgnoresTheMarker) {
  fill(60);
  auto sr = client();
  // Twelve files need numbers of two digits, and as text 10 sorts before 2, so stacking by plain
  // name order could go wrong here.
  sr->export_script = {.files = 12, .marker = true};
  const Table table = sr->query_large_data(select_ids());
  ASSERT_EQ(sr->export_files.size(), 1u);
  EXPECT_EQ(sr->export_files[0].size(), 13u);  // twelve parts and the marker
  ASSERT_EQ(table.num_rows(), 60u);
  const auto ids = table.column("id").values<std::int64_t>();
  // Each id equals its position, so two parts in the wrong order show up as a mismatch.
  for (std::int64_t i = 0; i < 60; ++i) EXPECT_EQ(ids[static_cast<std::size_t>(i)], i);
}

TEST_F(ExportRoad, NoFileGivesNoColumns) {
  fill(2);
  auto sr = client();
  // The marker is still written, so the directory is not empty and the reader has to see that it
  // holds no data.
  sr->export_script = {.files = 0, .marker = true};
  EXPECT_EQ(sr->query_large_data(select_ids()).num_columns(), 0u);
  const QueryResult records = sr->query_with_cache(select_ids(), ReturnFormat::records);
  ASSERT_TRUE(records.is_records());
  EXPECT_TRUE(records.records().empty());
}

TEST_F(ExportRoad, DirectoriesAreDistinctDatedAndLeftInPlace) {
  fill(1);
  auto sr = client();
  LogCapture capture;
  (void)sr->query_large_data(select_ids());
  (void)sr->query_large_data(select_ids());             // the same second
  // The client's clock reads now_ whenever it is asked, so this assignment moves the existing
  // client to the next day.
  now_ = DateTime::from_parts(2024, 1, 6, 0, 0, 0, 1);  // just after midnight
  (void)sr->query_large_data(select_ids());

  ASSERT_EQ(sr->export_directories.size(), 3u);
  const auto& dirs = sr->export_directories;
  // Both calls read the same now_, so the time alone cannot tell these two directories apart.
  EXPECT_NE(dirs[0], dirs[1]);
  EXPECT_TRUE(starts_with(dirs[0], home_path_ + "/20240105/"));
  EXPECT_TRUE(starts_with(dirs[1], home_path_ + "/20240105/"));
  EXPECT_TRUE(starts_with(dirs[2], home_path_ + "/20240106/"));
  for (const std::string& dir : dirs) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_FALSE(fs::is_empty(dir)) << dir;
  }
  EXPECT_EQ(capture.count("TRACE", "Not found cache file, start creating"), 3u);
}

TEST_F(ExportRoad, AFailurePartWayReachesTheCallerAndLeavesWhatWasWritten) {
  fill(10);
  auto sr = client();
  // The first of three files is written and then the export fails, which is why one name is
  // expected below.
  sr->export_script = {.files = 3, .fail_after = 1};
  EXPECT_THROW((void)sr->query_large_data(select_ids()), DatabaseError);
  ASSERT_EQ(sr->export_directories.size(), 1u);
  EXPECT_EQ(sr->export_files[0].size(), 1u);
  EXPECT_TRUE(fs::exists(fs::path(sr->export_directories[0]) / sr->export_files[0][0]));
}

TEST_F(ExportRoad, OneSshConnectionPerClientAndANewOneAfterClose) {
  fill(1);
  auto sr = client();
  const int port = service_port("SFTP_PORT");
  // Building a client opens no connection; the first export does.
  EXPECT_TRUE(tcp_connections_to(port).empty());
  (void)sr->query_large_data(select_ids());
  const std::vector<unsigned long> first = tcp_connections_to(port);
  ASSERT_EQ(first.size(), 1u);
  (void)sr->query_large_data(select_ids());
  // An equal list means the same connection was used again, which a count of one would not show.
  EXPECT_EQ(tcp_connections_to(port), first);

  sr->close();
  EXPECT_EQ(sr->sftp_client, nullptr);
  EXPECT_TRUE(tcp_connections_to(port).empty());
  (void)sr->query_large_data(select_ids());
  const std::vector<unsigned long> second = tcp_connections_to(port);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
}

// A first connection that fails (here: the host key is not yet known) does not
// disable exports for the client's life.
TEST_F(ExportRoad, AFailedFirstConnectionIsTriedAgainByTheNextExport) {
  fill(2);
  const fs::path known = fs::path(home_path_) / "known_hosts";
  // The temporary stream leaves an empty file behind, so the path exists but holds no host key.
  std::ofstream{known};
  StarRocks::Options options = test_options();
  options.sftp.known_hosts = known.string();
  auto sr = client(std::move(options));

  EXPECT_THROW((void)sr->query_large_data(select_ids()), SSHError);
  // Pauses fall between attempts, so three attempts make two; test_options() records them without
  // waiting.
  EXPECT_EQ(sftp_pauses_.size(), 2u);  // three attempts
  // The connection is made before the export statement goes out, so its failure leaves no
  // directory.
  EXPECT_TRUE(sr->export_directories.empty());

  // The same client reads this path again on its next try. Without overwrite_existing the copy
  // would throw, because the empty file is already there.
  fs::copy_file(service_env("SFTP_KNOWN_HOSTS"), known, fs::copy_options::overwrite_existing);
  EXPECT_EQ(sr->query_large_data(select_ids()).num_rows(), 2u);
}

}  // namespace
}  // namespace velmora::testing
