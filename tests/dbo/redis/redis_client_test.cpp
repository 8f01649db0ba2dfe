// The Redis client: URL forms, binary-safe commands and replies, and what an
// error reply does to the connection. Runs against the Redis of scripts/services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/service_env.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/dbo/redis/bulk_target.hpp"
#include "velmora/dbo/redis/client.hpp"

namespace {

using velmora::redis::Client;
using velmora::redis::parse_url;
using velmora::redis::ReplyView;
using velmora::redis::Url;
using velmora::testing::service_env;

std::string unique_key(std::string_view what) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return "velmora-test:" + std::string(test->name()) + ":" + std::string(what) + ":" +
         std::to_string(::getpid());
}

struct UrlCase {
  std::string url;
  Url::Transport transport;
  std::string host;
  int port;
  std::string path;
  std::string username;
  std::optional<std::string> password;
  int db;
};

TEST(RedisUrl, ParsesEveryForm) {
  using T = Url::Transport;
  const std::vector<UrlCase> cases = {
      {"redis://127.0.0.1:6380/0", T::tcp, "127.0.0.1", 6380, "", "", std::nullopt, 0},
      {"redis://cache", T::tcp, "cache", 6379, "", "", std::nullopt, 0},
      {"redis://", T::tcp, "localhost", 6379, "", "", std::nullopt, 0},
      {"REDIS://cache/", T::tcp, "cache", 6379, "", "", std::nullopt, 0},
      {"redis://:s3cret@cache:7000/3", T::tcp, "cache", 7000, "", "", "s3cret", 3},
      {"redis://reader:s3cret@cache/15", T::tcp, "cache", 6379, "", "reader", "s3cret", 15},
      // Percent-encoded and raw "@:/%" in a password.
      {"redis://:p%40ss%3Aw%2Fo%25rd@cache:7000/2", T::tcp, "cache", 7000, "", "", "p@ss:w/o%rd",
       2},
      {"redis://:p@ss:w/o%rd@cache:7000/2", T::tcp, "cache", 7000, "", "", "p@ss:w/o%rd", 2},
      {"redis://user@cache", T::tcp, "cache", 6379, "", "user", std::nullopt, 0},
      {"redis://user:@cache", T::tcp, "cache", 6379, "", "user", std::nullopt, 0},
      {"redis://[::1]:7001/4", T::tcp, "::1", 7001, "", "", std::nullopt, 4},
      {"redis://cache?db=6", T::tcp, "cache", 6379, "", "", std::nullopt, 6},
      {"redis://cache/7?db=6", T::tcp, "cache", 6379, "", "", std::nullopt, 7},
      {"unix:///run/redis/redis.sock", T::unix_socket, "localhost", 6379, "/run/redis/redis.sock",
       "", std::nullopt, 0},
      {"unix:///run/redis/redis.sock?db=9", T::unix_socket, "localhost", 6379,
       "/run/redis/redis.sock", "", std::nullopt, 9},
      {"unix://:s3cret@/tmp/my%20dir/redis.sock?db=1", T::unix_socket, "localhost", 6379,
       "/tmp/my dir/redis.sock", "", "s3cret", 1},
      {"unix://reader:s3cret@/tmp/r.sock", T::unix_socket, "localhost", 6379, "/tmp/r.sock",
       "reader", "s3cret", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Url url = parse_url(c.url);
    EXPECT_EQ(url.transport, c.transport);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.username, c.username);
    EXPECT_EQ(url.password, c.password);
    EXPECT_EQ(url.db, c.db);
  }
}

TEST(RedisUrl, RefusesMalformedUrlsWithoutShowingThePassword) {
  const std::vector<std::string> bad = {
      "localhost:6379",
      "http://:Zq9secret@cache",
      "rediss://:Zq9secret@cache",
      "redis://:Zq9secret@cache:0",
      "redis://:Zq9secret@cache:65536",
      "redis://:Zq9secret@cache:63x",
      "redis://:Zq9secret@cache/x",
      "redis://:Zq9secret@cache/-1",
      "redis://:Zq9secret@[::1",
      "redis://:Zq9secret@cache?timeout=3",
      "unix://:Zq9secret@",
      "unix://:Zq9secret@/tmp/r.sock?db=",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    try {
      (void)parse_url(text);
      ADD_FAILURE() << "accepted";
    } catch (const velmora::ValueError& error) {
      EXPECT_EQ(std::string(error.what()).find("Zq9secret"), std::string::npos) << error.what();
    }
  }
}

TEST(RedisClient, CarriesAnyBytesBothWays) {
  Client client(parse_url(service_env("REDIS_URL")));
  EXPECT_FALSE(client.connected());  // nothing happens before the first command
  const std::string key = unique_key(std::string("k\0\xff", 3));
  std::string value("\0\xff\x01 data \r\n$3\r\n", 16);
  value += std::string(70'000, '\xff');  // beyond hiredis's 16 KB read chunk
  EXPECT_EQ(client.command({"SET", key, value}).view().bytes(), "OK");
  EXPECT_TRUE(client.connected());
  const auto reply = client.command({"GET", key});
  EXPECT_EQ(reply.view().kind(), ReplyView::Kind::string);
  EXPECT_EQ(reply.view().bytes(), value);

  const auto keys = client.command({"KEYS", key});
  ASSERT_EQ(keys.view().size(), 1u);
  EXPECT_EQ(keys.view()[0].bytes(), key);
  EXPECT_THROW((void)keys.view()[1], velmora::RedisError);
  EXPECT_TRUE(client.command({"GET", key + "-missing"}).view().is_nil());

  // An argument in pieces, short ones and one sent from where it lies, is their
  // concatenation.
  const std::string large(9'000, 'L');
  const std::string_view argv[] = {"SET", key};
  const std::string_view pieces[] = {"head|", large, "", "|tail"};
  EXPECT_EQ(client.command_with_pieces(argv, pieces).view().bytes(), "OK");
  EXPECT_EQ(client.command({"GET", key}).view().bytes(), "head|" + large + "|tail");
  EXPECT_EQ(client.command({"DEL", key}).view().integer(), 1);
}

TEST(RedisClient, ErrorReplyKeepsTheConnection) {
  Client client(parse_url(service_env("REDIS_URL")));
  const std::string key = unique_key("list");
  (void)client.command({"RPUSH", key, "a"});
  try {
    (void)client.command({"XADD", key, "*", "data", "x"});
    ADD_FAILURE() << "no error";
  } catch (const velmora::RedisReplyError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("WRONGTYPE", 0), 0u) << error.what();
  }
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.command({"LLEN", key}).view().integer(), 1);
  (void)client.command({"DEL", key});
}

// A bulk target that fails leaves its reply half read: the connection goes, and
// the next command reads its own reply, not the rest of that one.
TEST(RedisClient, ATargetThatFailsDropsTheConnection) {
  struct Failing : velmora::redis::BulkTarget {
    Decision place(std::string_view, std::size_t) override { throw std::runtime_error("no room"); }
    void forget() noexcept override {}
  } failing;
  Client client(parse_url(service_env("REDIS_URL")));
  const std::string key = unique_key("long");
  (void)client.command({"SET", key, std::string(300'000, 'v')});
  client.set_bulk_target(&failing);
  EXPECT_THROW((void)client.command({"GET", key}), std::runtime_error);
  EXPECT_FALSE(client.connected());
  client.set_bulk_target(nullptr);
  EXPECT_EQ(client.command({"ECHO", "after"}).view().bytes(), "after");
  (void)client.command({"DEL", key});
}

TEST(RedisClient, ManyArgumentsInOneCommand) {
  Client client(parse_url(service_env("REDIS_URL")));
  const std::string key = unique_key("set");
  std::vector<std::string> members;
  for (int i = 0; i < 40; ++i) members.push_back("m" + std::to_string(i));
  std::vector<std::string_view> argv = {"SADD", key};
  argv.insert(argv.end(), members.begin(), members.end());
  EXPECT_EQ(client.command(argv).view().integer(), 40);
  (void)client.command({"DEL", key});
}

TEST(RedisClient, UnixSocketWithDatabase) {
  const std::string key = unique_key("db");
  Client over_socket(parse_url("unix://" + service_env("REDIS_SOCKET") + "?db=5"));
  (void)over_socket.command({"SET", key, "on five"});

  Client tcp_five(
      parse_url("redis://" + service_env("REDIS_HOST") + ":" + service_env("REDIS_PORT") + "/5"));
  Client tcp_zero(parse_url(service_env("REDIS_URL")));
  EXPECT_EQ(tcp_five.command({"GET", key}).view().bytes(), "on five");
  EXPECT_TRUE(tcp_zero.command({"GET", key}).view().is_nil());
  (void)over_socket.command({"DEL", key});
}

TEST(RedisClient, UnreachableServerFailsEachCommand) {
  // Nothing listens on port 1 of the loopback interface.
  Client client(parse_url("redis://127.0.0.1:1/0"));
  EXPECT_THROW((void)client.command({"PING"}), velmora::RedisConnectionError);
  EXPECT_FALSE(client.connected());
  EXPECT_THROW((void)client.command({"PING"}), velmora::RedisConnectionError);
}

}  // namespace
