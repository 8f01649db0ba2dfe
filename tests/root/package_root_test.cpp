// The package root: its export list, the aliases, what its include closure
// leaves out, and the logger's load-time environment step.
#include "velmora/velmora.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <string>
#include <type_traits>

#include "tests/support/child_test.hpp"

namespace {

// Compares each pair of names once, since j starts at i + 1: 14 names give 14 * 13 / 2 = 91
// comparisons. Being constexpr, it can serve in a static_assert, so a duplicate stops the build.
constexpr bool distinct(const std::array<std::string_view, 14>& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j)
      if (names[i] == names[j]) return false;
  return true;
}

// Compile-time spot checks of size, ends and one middle entry; ExportListInOrder below compares
// the whole list and prints both sides when they differ.
static_assert(velmora::export_list.size() == 14);
static_assert(velmora::export_list.front() == "Velmora");
static_assert(velmora::export_list[8] == "logger");
static_assert(velmora::export_list.back() == "qorin_node");
static_assert(distinct(velmora::export_list));

// is_same_v holds only for the very same type, so a wrapper or a copied struct behind the shorter
// name would fail to compile here.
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

// What the child prints once its body has run to the end.
constexpr std::string_view kChildMarker = "package-root-child: LOGURU_LEVEL=";

// A child started without LOGURU_LEVEL finds "INFO" in its environment once main runs.
TEST(PackageRoot, LoadingWritesTheLogLevelBack) {
  // Created before the fork so that both processes share it: the child writes to out[1], the
  // parent reads from out[0].
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child replaces its image with execl because load-time code runs again only in a new
  // program; a bare fork would keep the parent's already loaded state. Both variables are changed
  // before that, since execl passes on the current environment.
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::unsetenv("LOGURU_LEVEL");
    ::setenv("VELMORA_ROOT_CHILD_CHECK", "1", 1);
    // This Linux path names the running binary whatever the working directory or argv[0]. The
    // _exit(127) below is reached only if execl fails, and it skips the exit handlers and stream
    // buffers copied from the parent.
    const char* self = "/proc/self/exe";
    ::execl(self, self, "--gtest_filter=PackageRootChild.SeesInfo", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string printed;
  char buffer[4096];
  // read returns 0 once no write end is open, which is why the parent has just closed its own
  // copy. Draining the pipe before waitpid also keeps a child with much output from blocking on a
  // full pipe while the parent waits for it.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // False when a signal killed the child; WEXITSTATUS has a meaning only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  // GoogleTest also exits 0 when the filter matches nothing.
  EXPECT_NE(printed.find(std::string(kChildMarker) + "INFO\n"), std::string::npos) << printed;
}

// Runs during static initialisation, before the tests start. In an ordinary run the flag is unset,
// so this yields false and registers nothing; in the child it adds the body that the filter
// selects.
[[maybe_unused]] const bool root_child = velmora::testing::register_child_test(
    "VELMORA_ROOT_CHILD_CHECK", "PackageRootChild", "SeesInfo", [] {
      // A program that uses nothing of the library would not load it at all.
      (void)velmora::DateTime::now();
      const char* level = std::getenv("LOGURU_LEVEL");
      ASSERT_NE(level, nullptr) << "LOGURU_LEVEL is unset after loading";
      // The line end is part of what the parent searches for, so a longer value that merely starts
      // with INFO does not match.
      std::cout << kChildMarker << level << std::endl;
    });

}  // namespace
