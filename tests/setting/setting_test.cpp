/*
 * Pins down how the configuration records are built: which fields have defaults, in which order
 * positional values land, and which fields a caller must supply. The records are filled by brace
 * initialisation and then read back field by field, without connecting to a server. The last test
 * works at compile time, through a concept that asks whether a given argument list can build a
 * type.
 */
#include "velmora/setting.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace velmora {
namespace {

// An absent back end is an empty optional, so code can tell "not configured" from a record with
// empty fields.
TEST(SettingTest, RootRecordDefaultsToNoBackEnds) {
  const Setting setting;
  EXPECT_FALSE(setting.redis.has_value());
  EXPECT_FALSE(setting.starrocks.has_value());
  EXPECT_FALSE(setting.postgres.has_value());
  EXPECT_FALSE(setting.sftp.has_value());
  EXPECT_FALSE(setting.cron_server.has_value());
  EXPECT_EQ(setting.timezone, "Asia/Shanghai");
}

TEST(SettingTest, StarRocksDefaultsAfterTheRequiredFields) {
  // Supplies just the five leading fields; the remaining four must take their defaults.
  const StarRocksSetting sr{"sr-host", 9030, 8030, "user", "secret"};
  EXPECT_EQ(sr.host, "sr-host");
  EXPECT_EQ(sr.db_port, 9030);
  EXPECT_EQ(sr.http_port, 8030);
  EXPECT_EQ(sr.username, "user");
  EXPECT_EQ(sr.password, "secret");
  EXPECT_EQ(sr.timezone, "Asia/Shanghai");
  EXPECT_FALSE(sr.force_query);
  EXPECT_FALSE(sr.sftp.has_value());
  EXPECT_EQ(sr.pool_size, 1);
}

TEST(SettingTest, PositionalOrderFollowsTheFieldTables) {
  const SftpSetting sftp{"sftp-host", 22, "u", "p", "/data"};
  // Distinct values expose swapped neighbours that share a type: the two ports are 1 and 2, and
  // pool_size is 4 where its default is 1.
  const StarRocksSetting sr{"h", 1, 2, "u", "p", "UTC", true, sftp, 4};
  EXPECT_EQ(sr.timezone, "UTC");
  EXPECT_TRUE(sr.force_query);
  ASSERT_TRUE(sr.sftp.has_value());
  EXPECT_EQ(sr.sftp->home_path, "/data");
  EXPECT_EQ(sr.pool_size, 4);

  // The nullopt in fourth place is sftp. The SFTP record inside sr belongs to the StarRocks
  // setting and must not appear at the root.
  const Setting setting{RedisSetting{"redis://r", "me"},       sr,
                        PostgresSetting{"pg", 5432, "u", "p"}, std::nullopt,
                        CronServerSetting{"cron", 8080},       "UTC"};
  EXPECT_EQ(setting.redis->url, "redis://r");
  EXPECT_EQ(setting.redis->ident, "me");
  EXPECT_EQ(setting.starrocks->pool_size, 4);
  EXPECT_EQ(setting.postgres->db_port, 5432);
  EXPECT_FALSE(setting.sftp.has_value());
  EXPECT_EQ(setting.cron_server->port, 8080);
  EXPECT_EQ(setting.timezone, "UTC");
}

TEST(SettingTest, DesignatedInitialisersLeaveDefaultsInPlace) {
  // Designators must follow declaration order in C++, so moving a field can break callers written
  // like this.
  const StarRocksSetting sr{
      .host = "h", .db_port = 1, .http_port = 2, .username = "u", .password = "p", .pool_size = 3};
  EXPECT_EQ(sr.pool_size, 3);
  EXPECT_EQ(sr.timezone, "Asia/Shanghai");
  const Setting setting{.sftp = SftpSetting{"h", 22, "u", "p", "/x"}};
  EXPECT_TRUE(setting.sftp.has_value());
  EXPECT_FALSE(setting.starrocks.has_value());
}

TEST(SettingTest, ValuesAreStoredUnchecked) {
  // Port -1 and empty strings are kept as given, so whoever uses a record has to validate it.
  const SftpSetting sftp{"", -1, "", "", ""};
  EXPECT_EQ(sftp.port, -1);
  EXPECT_TRUE(sftp.host.empty());
}

// Leaving out a required field must not compile; these traits are what makes
// the brace forms that omit one ill-formed.
template <class T, class... Args>
concept BraceBuildable = requires(Args&&... args) {
  // Inside a requires expression an ill-formed initialiser makes the concept false and does not
  // stop compilation.
  T{std::forward<Args>(args)...};
};

TEST(SettingTest, RequiredFieldsCannotBeLeftOut) {
  // Each negative case leaves out the last required field. The two-argument RedisSetting case
  // shows that the concept can also be true, without which the negative ones would prove little.
  static_assert(!std::is_default_constructible_v<RedisSetting>);
  static_assert(!BraceBuildable<RedisSetting, const char*>);
  static_assert(BraceBuildable<RedisSetting, const char*, const char*>);
  static_assert(!BraceBuildable<StarRocksSetting, const char*, int, int, const char*>);
  static_assert(!BraceBuildable<SftpSetting, const char*, int, const char*, const char*>);
  static_assert(!BraceBuildable<PostgresSetting, const char*, int, const char*>);
  static_assert(!BraceBuildable<CronServerSetting, const char*>);
  static_assert(std::is_default_constructible_v<Setting>);
}

}  // namespace
}  // namespace velmora
