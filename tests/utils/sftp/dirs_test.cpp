// ensure_dir and rmdir_recursive against the local sshd.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "tests/utils/sftp/sftp_fixture.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/utils/sftp.hpp"

namespace velmora::testing {
namespace {

// Gives each test a connected client whose home is the test's root, so relative paths in the tests
// resolve there.
class SftpDirsTest : public SftpTest {
 protected:
  void SetUp() override {
    SftpTest::SetUp();
    client_ = std::make_unique<SFTPClient>(sftp_setting(root_.string()));
    client_->connect();
  }
  void TearDown() override {
    // The client goes first, while the fixture it was set up from is still in place.
    client_.reset();
    SftpTest::TearDown();
  }
  std::unique_ptr<SFTPClient> client_;
};

TEST_F(SftpDirsTest, EnsureDirReportsExistingPaths) {
  write_file(at("file"), "x");
  // true means that the path was already there and nothing was created.
  EXPECT_TRUE(client_->ensure_dir("/"));
  EXPECT_TRUE(client_->ensure_dir(root_.string() + "///"));
  EXPECT_TRUE(client_->ensure_dir(at("file")));  // whatever kind of entry it is
  // An empty path and "." both stand for the working directory, which exists.
  EXPECT_TRUE(client_->ensure_dir(""));
  EXPECT_TRUE(client_->ensure_dir("."));
  EXPECT_TRUE(client_->ensure_dir("//"));
}

TEST_F(SftpDirsTest, EnsureDirCreatesMissingAncestorsWith775AndTheLeafWithItsMode) {
  // The trailing slash must not count as one more, empty, path part: the mode 0700 belongs to "r".
  EXPECT_FALSE(client_->ensure_dir(at("p/q/r") + "/", 0700));
  EXPECT_EQ(mode_of(at("p")), 0775);
  EXPECT_EQ(mode_of(at("p/q")), 0775);
  EXPECT_EQ(mode_of(at("p/q/r")), 0700);
  // An existing directory is left as it is: 0755 is asked for, but the mode stays 0700.
  EXPECT_TRUE(client_->ensure_dir(at("p/q/r"), 0755));
  EXPECT_EQ(mode_of(at("p/q/r")), 0700);

  // Relative paths are made under the working directory.
  EXPECT_FALSE(client_->ensure_dir("rel/sub"));
  // No mode was passed, so the last directory gets the default, 0775.
  EXPECT_EQ(mode_of(at("rel/sub")), 0775);
  EXPECT_TRUE(client_->ensure_dir("rel"));
}

TEST_F(SftpDirsTest, EnsureDirPropagatesARefusedMkdir) {
  // The account may look at /root's entry but not create anything inside it.
  const std::string path = "/root/velmora-sftp-" + std::to_string(::getpid());
  EXPECT_THROW((void)client_->ensure_dir(path), OSError);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SftpDirsTest, ClientsMakingTheSameFolderAtOnceAllSucceed) {
  constexpr int kClients = 4;
  // Each round uses a new path whose parent is missing too, so the clients race for both levels,
  // and five rounds give a collision more chances to occur.
  for (int round = 0; round < 5; ++round) {
    const std::string path = at("day" + std::to_string(round) + "/export");
    std::vector<std::unique_ptr<SFTPClient>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<SFTPClient>(sftp_setting(root_.string())));
      clients.back()->connect();
    }
    // The count has to equal the number of threads: they are all held until the last one arrives,
    // then start together.
    std::latch start(kClients);
    std::vector<std::future<bool>> made;
    for (auto& client : clients) {
      // The lambda refers to an element of clients. That vector outlives the threads, because the
      // results are collected before the round ends.
      made.push_back(std::async(std::launch::async, [&start, &client, &path] {
        start.arrive_and_wait();
        return client->ensure_dir(path, 0700);
      }));
    }
    // One client's mkdir made the folder and set its mode; to the others it existed.
    int makers = 0;
    // ensure_dir returns false to the client that created the folder, so each false adds one
    // maker. The sum must be exactly 1, and losing the race must not throw.
    for (auto& result : made) EXPECT_NO_THROW(makers += result.get() ? 0 : 1);
    EXPECT_EQ(makers, 1);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(mode_of(path), 0700);
  }
}

TEST_F(SftpDirsTest, RmdirRecursiveRemovesItsTreeAndNothingElse) {
  make_dir(at("t"));
  make_dir(at("t/a"));
  make_dir(at("t/a/b"));
  make_dir(at("t/empty"));
  write_file(at("t/a/x.txt"), "x");
  write_file(at("t/a/b/y"), "y");
  write_file(at("t/z"), "z");
  // "t2" begins with the name of the tree being removed, so a match on the bare prefix would
  // delete it too.
  make_dir(at("t2"));
  write_file(at("t2/keep"), "k");
  write_file(at("keep.txt"), "k");

  client_->rmdir_recursive(at("t"));
  EXPECT_FALSE(fs::exists(at("t")));
  EXPECT_TRUE(fs::exists(at("t2/keep")));
  EXPECT_TRUE(fs::exists(at("keep.txt")));

  // Relative, and with a trailing "/".
  make_dir(at("r"));
  make_dir(at("r/s"));
  write_file(at("r/s/f"), "f");
  client_->rmdir_recursive("r/");
  EXPECT_FALSE(fs::exists(at("r")));
  // The relative path must not take the working directory itself along.
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(SftpDirsTest, RmdirRecursiveOfWhatCannotBeListedDoesNothing) {
  write_file(at("file"), "x");
  // A missing path is accepted silently, so callers need not check for it first.
  client_->rmdir_recursive(at("missing"));
  client_->rmdir_recursive(at("file"));  // not a directory: left alone
  EXPECT_TRUE(fs::exists(at("file")));
}

TEST_F(SftpDirsTest, RmdirRecursiveFailsOnTheDirectoryThatKeepsARefusedFile) {
  make_dir(at("u"));
  // Root's directory: the account cannot remove the file inside it.
  fs::create_directory(at("u/locked"));
  ::chmod(at("u/locked").c_str(), 0755);
  std::ofstream(at("u/locked/f")) << "f";
  try {
    client_->rmdir_recursive(at("u"));
    FAIL() << "no error";
  } catch (const OSError& error) {
    // The message has to contain the path of the inner directory; an error that named just "u"
    // would not match.
    EXPECT_NE(std::string(error.what()).find(at("u/locked")), std::string::npos) << error.what();
  }
  // The file that could not be removed is still there after the error.
  EXPECT_TRUE(fs::exists(at("u/locked/f")));
}

}  // namespace
}  // namespace velmora::testing
