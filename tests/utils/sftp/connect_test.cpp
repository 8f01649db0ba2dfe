// Connecting, the retry loop, host-key checking, closing and the scope.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/log_capture.hpp"
#include "tests/utils/sftp/sftp_fixture.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/utils/sftp.hpp"

namespace velmora::testing {
namespace {

using std::chrono::milliseconds;

// The ERROR lines of a connect that failed three times: the first two errors,
// each followed by its "Try n/3".
void expect_two_logged_failures(const LogCapture& capture, const std::string& secret) {
  std::vector<std::string> errors;
  // The secret is looked for in each captured line, not just in those with an error text.
  for (const auto& [level, message] : capture.messages()) {
    EXPECT_EQ(level, "ERROR") << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << "the password was logged";
    errors.push_back(message);
  }
  // Three attempts give four lines: error, "Try 1/3", error, "Try 2/3". The third error is thrown
  // to the caller and not logged. A failed ASSERT leaves this helper but not the calling test.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[1], "Try 1/3");
  EXPECT_EQ(errors[3], "Try 2/3");
  EXPECT_NE(errors[0], "");
  EXPECT_EQ(errors[0], errors[2]);
}

class SftpConnectTest : public SftpTest {};

TEST_F(SftpConnectTest, CreatesTheMissingHomePathWithItsModesAndEntersIt) {
  const std::string home = at("a/b/home");
  // The mode given here is for the last directory of the home path; missing parents get 0775
  // instead. Constructing the client does not connect it.
  SFTPClient client(sftp_setting(home), 0750);
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.cwd(), "");

  EXPECT_EQ(&client.connect(), &client);
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.cwd(), fs::canonical(home).string());
  EXPECT_EQ(mode_of(at("a")), 0775);
  EXPECT_EQ(mode_of(at("a/b")), 0775);
  EXPECT_EQ(mode_of(home), 0750);

  // An open client goes to the server no more: the removed home stays removed.
  fs::remove(home);
  LogCapture capture;
  EXPECT_EQ(&client.connect(), &client);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_FALSE(fs::exists(home));
  EXPECT_TRUE(client.connected());
}

TEST_F(SftpConnectTest, AnExistingHomeKeepsItsModeAndRelativePathsFollowIt) {
  make_dir(at("home"), 0700);
  // The trailing slashes must be gone from cwd(), and 0750 must not be applied, because the
  // directory already exists with 0700.
  SFTPClient client(sftp_setting(at("home") + "//"), 0750);
  client.connect();
  EXPECT_EQ(mode_of(at("home")), 0700);
  EXPECT_EQ(client.cwd(), at("home"));
  // false means that the directory was missing and has been created. The relative name lands under
  // the home path.
  EXPECT_FALSE(client.ensure_dir("sub"));
  EXPECT_TRUE(fs::is_directory(at("home/sub")));
}

TEST_F(SftpConnectTest, ARelativeHomeWhoseFirstPartIsMissingIsMadeUnderTheAccountHome) {
  // Before the channel has a working directory the ancestors run out at the
  // empty path, which must count as existing instead of recursing.
  const fs::path account_home = ::getpwnam(service_env("SFTP_USER").c_str())->pw_dir;
  // This directory lies outside the test's own root, so the process id keeps its name apart from
  // other runs, and the test has to delete it itself, also when connect() throws.
  const std::string top = "velmora-sftp-relative-" + std::to_string(::getpid());
  fs::remove_all(account_home / top);
  SFTPClient client(sftp_setting(top + "/inner"), 0750);
  try {
    client.connect();
  } catch (...) {
    fs::remove_all(account_home / top);
    throw;
  }
  EXPECT_EQ(client.cwd(), (account_home / top / "inner").string());
  EXPECT_EQ(mode_of(account_home / top), 0775);
  EXPECT_EQ(mode_of(account_home / top / "inner"), 0750);
  fs::remove_all(account_home / top);
}

TEST_F(SftpConnectTest, AWrongPasswordFailsThreeTimesAndNeverShowsThePassword) {
  SftpSetting setting = sftp_setting(root_.string());
  // The process id makes the password distinctive, so finding it in a message means that it was
  // leaked.
  const std::string wrong = "wrong@:/%" + std::to_string(::getpid());
  setting.password = wrong;
  SFTPClient client(setting, SFTPClient::kDefaultMode, recording_options());
  LogCapture capture;
  try {
    client.connect();
    FAIL() << "connected with a wrong password";
  } catch (const SSHError& error) {
    EXPECT_EQ(std::string(error.what()).find(wrong), std::string::npos);
  }
  expect_two_logged_failures(capture, wrong);
  // Three attempts have two gaps of 3000 ms; there is no pause after the last failure.
  EXPECT_EQ(pauses_, (std::vector<milliseconds>{milliseconds(3000), milliseconds(3000)}));
  EXPECT_FALSE(client.connected());
  // Closing a client that never got a connection has to be harmless.
  client.close();
  EXPECT_FALSE(client.connected());
  EXPECT_THROW((void)client.ensure_dir("/"), AssertionError);
}

TEST_F(SftpConnectTest, AHostKeyNotListedOrDifferentIsRefused) {
  const std::string port = service_env("SFTP_PORT");
  const std::string other_key =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDYWVm4uCJeSPUTprjwi/HOXiTHFJ2vHTR3fFLqvlGbB";
  std::string real_key;
  {
    // A known-hosts line holds host, key type and key. The host is read and dropped, and the other
    // two are joined again so that a case can list the real key under a different port.
    std::ifstream in(service_env("SFTP_KNOWN_HOSTS"));
    std::string host;
    in >> host >> real_key;
    std::string blob;
    in >> blob;
    real_key += " " + blob;
  }
  struct Case {
    const char* what;
    std::string lines;
  };
  // The second case has the right host and port with a wrong key, the third the right key with a
  // wrong port. Both parts have to match, and a host that is not listed is refused and not added.
  const Case cases[] = {
      {"an empty file", ""},
      {"another key for the host", "[127.0.0.1]:" + port + " " + other_key + "\n"},
      {"the key for another port", "[127.0.0.1]:1 " + real_key + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = at("known_hosts");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // client reads it.
    std::ofstream(file) << c.lines;
    // The fixture collects pauses across the whole test, so without this the count of 2 below
    // would hold for the first case alone.
    pauses_.clear();
    SFTPClient client(sftp_setting(root_.string()), SFTPClient::kDefaultMode,
                      recording_options(file));
    LogCapture capture;
    try {
      client.connect();
      // ADD_FAILURE records the problem and goes on, so the remaining cases still run.
      ADD_FAILURE() << "connected";
    } catch (const SSHError& error) {
      EXPECT_NE(std::string(error.what()).find("refusing to connect"), std::string::npos)
          << error.what();
    }
    // Here the password is the correct one, and it must stay out of the log as well.
    expect_two_logged_failures(capture, service_env("SFTP_PASSWORD"));
    EXPECT_EQ(pauses_.size(), 2u);
    EXPECT_FALSE(client.connected());
  }
}

TEST_F(SftpConnectTest, TheProcessDefaultKnownHostsServeClientsWithoutTheirOwn) {
  const std::string empty = at("empty_known_hosts");
  std::ofstream(empty) << "";
  // This default belongs to the process, not to a client, and stays in force until it is set again
  // further down.
  SFTPClient::set_default_known_hosts(empty);

  // The options name no file, so the client falls back to the empty default and finds no key for
  // the host.
  SFTPClient refused(sftp_setting(root_.string()), SFTPClient::kDefaultMode, recording_options());
  LogCapture capture;
  EXPECT_THROW(refused.connect(), SSHError);

  // A client's own file wins while the default is still the empty one.
  SFTPClient own(sftp_setting(root_.string()), SFTPClient::kDefaultMode,
                 recording_options(service_env("SFTP_KNOWN_HOSTS")));
  own.connect();
  EXPECT_TRUE(own.connected());

  // Puts the usable file back, for the last client here and for tests that run later in this
  // process.
  SFTPClient::set_default_known_hosts(service_env("SFTP_KNOWN_HOSTS"));
  SFTPClient plain(sftp_setting(root_.string()));
  plain.connect();
  EXPECT_TRUE(plain.connected());
}

TEST_F(SftpConnectTest, WithoutAChannelEveryOperationRaisesAnEmptyAssertionError) {
  SFTPClient client(sftp_setting(root_.string()));
  const auto expect_no_channel = [&](const char* when) {
    SCOPED_TRACE(when);
    const auto check = [](auto&& operation) {
      try {
        operation();
        ADD_FAILURE() << "no AssertionError";
      } catch (const AssertionError& error) {
        EXPECT_STREQ(error.what(), "");
      }
    };
    // The check for a channel comes before any look at the path: even "/", which exists on the
    // server, raises.
    check([&] { (void)client.ensure_dir("/"); });
    check([&] { (void)client.ensure_dir(at("never")); });
    check([&] { client.rmdir_recursive(at("never")); });
    check([&] { (void)client.read_df(root_.string(), "*.parquet"); });
  };
  expect_no_channel("before connect");
  client.connect();
  client.close();
  // close() must bring the client back to the same state as before the first connect().
  expect_no_channel("after close");
  EXPECT_FALSE(fs::exists(at("never")));
}

TEST_F(SftpConnectTest, AHomePathThatIsAFileLeavesTheClientHalfOpen) {
  write_file(at("home"), "not a directory");
  SFTPClient client(sftp_setting(at("home")));
  LogCapture capture;
  // The login works, but the home path cannot be entered. The error is thrown at once, because the
  // retry loop covers the login and not the steps after it.
  EXPECT_THROW(client.connect(), OSError);
  EXPECT_TRUE(capture.messages().empty());  // no retry for the steps after login
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.cwd(), "");
  // The channel is there: absolute paths work, relative ones go to the server as given.
  EXPECT_FALSE(client.ensure_dir(at("made")));
  EXPECT_TRUE(fs::is_directory(at("made")));
  // The client does not count as connected, so connect() tries again and meets the same file
  // instead of returning early.
  EXPECT_THROW(client.connect(), OSError);
  // close() has to drop the channel even though connected() is false; otherwise the next call
  // would still work.
  client.close();
  EXPECT_THROW((void)client.ensure_dir(at("made")), AssertionError);
}

TEST_F(SftpConnectTest, CloseIsIdempotentAndReconnectWorks) {
  SFTPClient client(sftp_setting(root_.string()));
  // Closing before the first connect, and twice in a row below, must do nothing harmful.
  client.close();
  client.connect();
  client.close();
  client.close();
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.cwd(), "");
  client.connect();
  EXPECT_TRUE(client.connected());
  EXPECT_TRUE(client.ensure_dir(root_.string()));
}

TEST_F(SftpConnectTest, TheScopeClosesAlsoWhenItsBodyFails) {
  SFTPClient client(sftp_setting(root_.string()));
  {
    // Creating the scope connects the client; leaving the block closes it.
    SFTPClient::Scope scope(client);
    EXPECT_TRUE(scope.client().connected());
    EXPECT_FALSE(scope->ensure_dir("inside"));
  }
  EXPECT_FALSE(client.connected());

  try {
    // The same client is opened a second time. The scope is destroyed while the exception unwinds,
    // so the client is already closed when the handler runs.
    SFTPClient::Scope scope(client);
    throw std::logic_error("body failed");
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "body failed");
  }
  EXPECT_FALSE(client.connected());
  EXPECT_THROW((void)client.ensure_dir("/"), AssertionError);
}

}  // namespace
}  // namespace velmora::testing
