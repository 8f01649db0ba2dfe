// Shared set-up of the warehouse client tests: names of the test's own, the
// test MariaDB, the local sshd's account and a home directory of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/service_env.hpp"
#include "tests/support/warehouse_mariadb.hpp"
#include "tests/support/warehouse_standin.hpp"
#include "velmora/core/date_time.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

// A name of the running test that no parallel test shares: letters, digits and
// "_" only, so it works as a table name and as a path component.
inline std::string unique_name(std::string_view tag = "") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  if (!tag.empty()) name += "_" + std::string(tag);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // MariaDB names end at 64 characters: long ones keep a head and a hash.
  constexpr std::size_t kKeep = 32;
  if (name.size() > kKeep) {
    std::uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char digits[9];
    std::snprintf(digits, sizeof(digits), "%08x", hash);
    name = name.substr(0, kKeep) + "_" + digits;
  }
  return name + "_" + std::to_string(::getpid());
}

class WarehouseTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& table : tables_) db().execute("DROP TABLE IF EXISTS `" + table + "`");
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
  }

  MariaDb& db() {
    if (!db_) db_ = std::make_unique<MariaDb>();
    return *db_;
  }

  // Creates a table of the test's own (dropped at the end) and returns its name.
  std::string make_table(const std::string& columns, std::string_view tag = "") {
    const std::string name = unique_name(tag);
    db().execute("DROP TABLE IF EXISTS `" + name + "`");
    db().execute("CREATE TABLE `" + name + "` (" + columns + ")");
    tables_.push_back(name);
    return name;
  }

  // A home directory for exports, under the services' SFTP home and owned by
  // its account; removed at the end.
  std::string make_home() {
    const passwd* account = ::getpwnam(service_env("SFTP_USER").c_str());
    if (account == nullptr) throw std::runtime_error("no SFTP account");
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
    const fs::path base = service_env("SFTP_HOME");
    if (!fs::exists(base)) {
      fs::create_directories(base);
      hand_over(base);
    }
    home_ = base / unique_name();
    fs::remove_all(home_);
    fs::create_directory(home_);
    hand_over(home_);
    return home_.string();
  }

  void hand_over(const fs::path& path) const {
    ASSERT_EQ(::chown(path.c_str(), uid_, gid_), 0) << path;
    ::chmod(path.c_str(), 0775);
  }

  // Options with a clock that reads `now_` and pauses that are only counted.
  StarRocks::Options test_options() {
    StarRocks::Options options;
    options.clock = [this] { return now_; };
    options.pause = [this](std::chrono::seconds pause) { pauses_.push_back(pause); };
    options.sftp.known_hosts = service_env("SFTP_KNOWN_HOSTS");
    options.sftp.pause = [this](std::chrono::milliseconds pause) { sftp_pauses_.push_back(pause); };
    return options;
  }

  DateTime now_ = DateTime::from_parts(2024, 1, 5, 9, 30, 0);
  std::vector<std::chrono::seconds> pauses_;
  std::vector<std::chrono::milliseconds> sftp_pauses_;
  fs::path home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;

 private:
  std::unique_ptr<MariaDb> db_;
  std::vector<std::string> tables_;
};

}  // namespace velmora::testing
