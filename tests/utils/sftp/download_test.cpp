// The pipelined whole-file reader under read_df, on a plain libssh channel:
// sizes around the request length, wrong size hints, replies shorter than
// asked for, and a refused read that must leave the channel usable.
#include "velmora/utils/sftp_download.hpp"

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/utils/sftp/sftp_fixture.hpp"
#include "velmora/core/errors.hpp"

namespace velmora::testing {
namespace {

struct SessionFree {
  void operator()(ssh_session session) const {
    ssh_disconnect(session);
    ssh_free(session);
  }
};
struct SftpFree {
  void operator()(sftp_session sftp) const { sftp_free(sftp); }
};

class SftpDownloadTest : public SftpTest {
 protected:
  void SetUp() override {
    SftpTest::SetUp();
    session_.reset(ssh_new());
    const std::string host = service_env("SFTP_HOST");
    const std::string user = service_env("SFTP_USER");
    const std::string known = service_env("SFTP_KNOWN_HOSTS");
    const int port = service_port("SFTP_PORT");
    const bool no_config = false;
    ssh_options_set(session_.get(), SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(session_.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session_.get(), SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session_.get(), SSH_OPTIONS_PROCESS_CONFIG, &no_config);
    ssh_options_set(session_.get(), SSH_OPTIONS_KNOWNHOSTS, known.c_str());
    ASSERT_EQ(ssh_connect(session_.get()), SSH_OK) << ssh_get_error(session_.get());
    ASSERT_EQ(ssh_session_is_known_server(session_.get()), SSH_KNOWN_HOSTS_OK);
    ASSERT_EQ(ssh_userauth_password(session_.get(), nullptr, service_env("SFTP_PASSWORD").c_str()),
              SSH_AUTH_SUCCESS);
    sftp_.reset(sftp_new(session_.get()));
    ASSERT_NE(sftp_, nullptr);
    ASSERT_EQ(sftp_init(sftp_.get()), SSH_OK);
  }
  void TearDown() override {
    sftp_.reset();
    session_.reset();
    SftpTest::TearDown();
  }

  std::unique_ptr<ssh_session_struct, SessionFree> session_;
  std::unique_ptr<sftp_session_struct, SftpFree> sftp_;
};

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

TEST_F(SftpDownloadTest, ReadsEveryByteWhateverTheSizeHint) {
  constexpr std::size_t chunk = 64 * 1024;
  const std::size_t sizes[] = {0, 1, chunk - 1, chunk, chunk + 1, 5 * chunk + 7, 3 << 20};
  const sftp::ReadWindow windows[] = {
      {},             // the default
      {4096, 1},      // one request at a time
      {1u << 20, 8},  // longer than the server answers: every reply is short
  };
  for (const std::size_t size : sizes) {
    const std::string bytes = pattern_bytes(size);
    const std::string path = at("f" + std::to_string(size));
    write_file(path, bytes);
    const std::uint64_t hints[] = {size, 0, size / 2, size * 2 + 100};
    for (const std::uint64_t hint : hints) {
      for (const sftp::ReadWindow& window : windows) {
        SCOPED_TRACE("size " + std::to_string(size) + " hint " + std::to_string(hint) + " chunk " +
                     std::to_string(window.chunk_bytes));
        const frame::ParquetBuffer got = sftp::download(sftp_.get(), path, hint, window);
        ASSERT_EQ(got.size(), size);
        EXPECT_TRUE(got.view() == bytes);
      }
    }
  }
}

TEST_F(SftpDownloadTest, ARefusedReadRaisesOSErrorAndLeavesTheChannelUsable) {
  EXPECT_THROW((void)sftp::download(sftp_.get(), at("missing"), 0), FileNotFoundError);
  // A directory opens but every read is answered with a failure status, also
  // those already sent ahead.
  make_dir(at("dir"));
  EXPECT_THROW((void)sftp::download(sftp_.get(), at("dir"), 1 << 20), OSError);
  const std::string bytes = pattern_bytes(300000);
  write_file(at("after"), bytes);
  EXPECT_TRUE(sftp::download(sftp_.get(), at("after"), bytes.size()).view() == bytes);
}

TEST_F(SftpDownloadTest, ALostConnectionIsNotAServerStatus) {
  write_file(at("f"), pattern_bytes(1000));
  // The connection dies under the channel, as when the network goes away.
  ASSERT_EQ(::shutdown(ssh_get_fd(session_.get()), SHUT_RDWR), 0);
  try {
    (void)sftp::download(sftp_.get(), at("f"), 1000);
    FAIL() << "no error";
  } catch (const OSError& error) {
    FAIL() << "reported as a server status: " << error.what();
  } catch (const SSHError&) {
  }
}

}  // namespace
}  // namespace velmora::testing
