// StarRocks construction, the plain query road and close.
#include <gtest/gtest.h>

#include "tests/dbo/sr/sr_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/dbo/database/engine.hpp"
#include "velmora/dbo/sr.hpp"

namespace velmora::testing {
namespace {

constexpr std::string_view kNoSftpWarning =
    "Querying large amounts of data may take a long time. Consider adding SFTP settings to speed "
    "up.";

StarRocksSetting offline_setting() {
  // Nothing listens here: construction must not connect.
  return StarRocksSetting{"127.0.0.1", 1, 8030, "user", "secret"};
}

TEST(StarRocksConstruction, WithoutSftpWarnsExactlyOnceAndConnectsNothing) {
  LogCapture capture;
  StarRocks client(offline_setting());
  EXPECT_EQ(capture.messages_at("WARNING"), std::vector<std::string>{std::string(kNoSftpWarning)});
  EXPECT_EQ(client.home_path, "");
  EXPECT_FALSE(client.sftp_setting.has_value());
  EXPECT_EQ(client.sftp_client, nullptr);
  EXPECT_EQ(client.engine->open_connections(), 0);
}

TEST(StarRocksConstruction, WithSftpKeepsItsHomeAndDoesNotWarn) {
  StarRocksSetting setting = offline_setting();
  setting.sftp = SftpSetting{"127.0.0.1", 22, "u", "p", "/data/exports"};
  LogCapture capture;
  StarRocks client(setting);
  EXPECT_TRUE(capture.messages_at("WARNING").empty());
  EXPECT_EQ(client.home_path, "/data/exports");
  ASSERT_TRUE(client.sftp_setting.has_value());
  EXPECT_EQ(client.sftp_setting->home_path.get(), "/data/exports");
  EXPECT_EQ(client.sftp_client, nullptr);
}

TEST(StarRocksConstruction, UrlsAndCopiedFields) {
  StarRocksSetting setting{"wh.example", 9030, 8040, "us@r:x", "p@:/%~-._ é"};
  setting.pool_size = 3;
  setting.force_query = true;
  StarRocks client(setting);
  EXPECT_EQ(client.db_url,
            "starrocks://us%40r%3Ax:p%40%3A%2F%25~-._%20%C3%A9@wh.example:9030/research");
  EXPECT_EQ(client.http_url, "http://wh.example:8040");
  EXPECT_EQ(client.username, "us@r:x");
  EXPECT_EQ(client.password, "p@:/%~-._ é");
  EXPECT_TRUE(client.force_query);
  EXPECT_EQ(client.engine->options().pool_size, 3);
  EXPECT_EQ(client.engine->dialect_name(), "starrocks");
  EXPECT_FALSE(client._factor_info.has_value());

  StarRocks defaults(offline_setting());
  EXPECT_EQ(defaults.engine->options().pool_size, 1);
  EXPECT_FALSE(defaults.force_query);
}

class StarRocksQuery : public WarehouseTest {};

// The services' password holds "@:/%": a login proves the URL carries it intact.
TEST_F(StarRocksQuery, ReturnsTableByDefaultRecordsOnRequestAndNoneWithoutRows) {
  const std::string table = make_table("id INT, name VARCHAR(16)");
  StarRocks client(warehouse_setting(1, std::nullopt));

  EXPECT_FALSE(client.query("INSERT INTO `" + table + "` VALUES (1, 'a'), (2, NULL)").has_value());

  const QueryResult as_table = client.query("SELECT id, name FROM `" + table + "` ORDER BY id");
  ASSERT_TRUE(as_table.is_table());
  EXPECT_EQ(as_table.table().column_names(), (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(as_table.table().num_rows(), 2u);

  const QueryResult records =
      client.query("SELECT id, name FROM `" + table + "` ORDER BY id", ReturnFormat::records);
  ASSERT_TRUE(records.is_records());
  ASSERT_EQ(records.records().size(), 2u);
  EXPECT_EQ(row_get(records.records()[1], "id"), Value(2));
  EXPECT_TRUE(row_get(records.records()[1], "name").is_null());

  const QueryResult empty = client.query("SELECT id FROM `" + table + "` WHERE id > 5");
  ASSERT_TRUE(empty.is_table());
  EXPECT_EQ(empty.table().num_columns(), 0u);
}

TEST_F(StarRocksQuery, CloseTwiceLeavesTheClientUsable) {
  StarRocks client(warehouse_setting(1, std::nullopt));
  EXPECT_EQ(client.query("SELECT 1 AS one").table().num_rows(), 1u);
  client.close();
  EXPECT_EQ(client.engine->open_connections(), 0);
  client.close();
  EXPECT_EQ(client.query("SELECT 2 AS two").table().column(0).at(0), Value(2));
}

}  // namespace
}  // namespace velmora::testing
