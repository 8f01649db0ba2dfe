// Shared set-up of the SFTP client tests: the local sshd's account and a
// directory of the test's own under its home.
//
// The sshd runs on this machine and serves the account's files without a
// chroot, so the remote path of a file is also its local path: fixtures are
// written here directly (as root, handed over to the account) and results are
// checked with a local stat.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/service_env.hpp"
#include "velmora/setting.hpp"
#include "velmora/utils/sftp.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

inline SftpSetting sftp_setting(const std::string& home_path) {
  return SftpSetting{service_env("SFTP_HOST"), service_port("SFTP_PORT"), service_env("SFTP_USER"),
                     service_env("SFTP_PASSWORD"), home_path};
}

// Permission bits of a local path.
inline int mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

class SftpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SFTPClient::set_default_known_hosts(service_env("SFTP_KNOWN_HOSTS"));
    const passwd* account = ::getpwnam(service_env("SFTP_USER").c_str());
    ASSERT_NE(account, nullptr) << "no SFTP account";
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    // Tests run in parallel: the services home is made here, not raced for by
    // the clients under test.
    const fs::path home = service_env("SFTP_HOME");
    make_dir(home);
    root_ = home / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    make_dir(root_);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    SFTPClient::set_default_known_hosts("");
  }

  // A directory owned by the account (ancestors must exist).
  void make_dir(const fs::path& path, int mode = 0775) const {
    fs::create_directory(path);
    hand_over(path);
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
  }

  void write_file(const fs::path& path, const std::string& bytes) const {
    std::ofstream(path, std::ios::binary) << bytes;
    hand_over(path);
  }

  void hand_over(const fs::path& path) const {
    ASSERT_EQ(::chown(path.c_str(), uid_, gid_), 0) << path;
  }

  // Remote and local path of an entry of the test's directory.
  [[nodiscard]] std::string at(const std::string& relative) const {
    return (root_ / relative).string();
  }

  // Options that record the pauses instead of sleeping.
  [[nodiscard]] SFTPClient::Options recording_options(std::string known_hosts = {}) {
    SFTPClient::Options options;
    options.known_hosts = std::move(known_hosts);
    options.pause = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
    return options;
  }

  fs::path root_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace velmora::testing
