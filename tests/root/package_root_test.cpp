// The package root: its export list, the aliases, what its include closure
// leaves out, and the logger's load-time environment step.
#include "velmora/velmora.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <type_traits>

namespace {

constexpr bool distinct(const std::array<std::string_view, 14>& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j)
      if (names[i] == names[j]) return false;
  return true;
}

static_assert(velmora::export_list.size() == 14);
static_assert(velmora::export_list.front() == "Velmora");
static_assert(velmora::export_list[8] == "logger");
static_assert(velmora::export_list.back() == "qorin_node");
static_assert(distinct(velmora::export_list));

static_assert(std::is_same_v<velmora::qorin_node::Node, velmora::qorin::node_sdk::Node>);
static_assert(
    std::is_same_v<velmora::qorin_node::NodeSetting, velmora::qorin::node_sdk::NodeSetting>);
static_assert(
    std::is_same_v<velmora::qorin_node::ManagerSqlLite, velmora::qorin::node_sdk::ManagerSqlLite>);
static_assert(
    std::is_same_v<velmora::qorin_client::BaseStrategy, velmora::qorin::client_sdk::BaseStrategy>);
static_assert(std::is_same_v<velmora::protos::client_msg::Ping, velmora::client_msg::Ping>);
static_assert(std::is_same_v<velmora::protos::node_msg::Ping, velmora::node_msg::Ping>);
static_assert(std::is_same_v<velmora::sftp::SFTPClient, velmora::SFTPClient>);

TEST(PackageRoot, ExportListInOrder) {
  const std::array<std::string_view, 14> expected = {"Velmora",
                                                     "Setting",
                                                     "StarRocksSetting",
                                                     "RedisSetting",
                                                     "PostgresSetting",
                                                     "BarDataMatrix",
                                                     "protos",
                                                     "sftp",
                                                     "logger",
                                                     "SftpSetting",
                                                     "CronServerSetting",
                                                     "CronTask",
                                                     "qorin_client",
                                                     "qorin_node"};
  EXPECT_EQ(velmora::export_list, expected);
}

// A child started without LOGURU_LEVEL finds "INFO" in its environment once main runs.
TEST(PackageRoot, LoadingWritesTheLogLevelBack) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("LOGURU_LEVEL");
    ::setenv("VELMORA_ROOT_CHILD_CHECK", "1", 1);
    const char* self = "/proc/self/exe";
    ::execl(self, self, "--gtest_filter=PackageRootChild.SeesInfo", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PackageRootChild, SeesInfo) {
  // A program that uses nothing of the library would not load it at all.
  (void)velmora::DateTime::now();
  const char* level = std::getenv("LOGURU_LEVEL");
  ASSERT_NE(level, nullptr) << "LOGURU_LEVEL is unset after loading";
  // Run directly by ctest the variable may hold any level; in the child it was unset.
  if (std::getenv("VELMORA_ROOT_CHILD_CHECK") != nullptr) {
    EXPECT_STREQ(level, "INFO");
  }
}

}  // namespace
