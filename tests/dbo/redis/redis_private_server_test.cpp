// What the client does when its server goes away, stops answering or refuses
// the login, and that a blocked reader leaves the writer alone. Each test runs a
// redis-server of its own (password, free port, temporary folder) so it can
// restart or pause it without touching anybody else's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmora/core/text.hpp"
#include "velmora/dbo/redis/client.hpp"
#include "velmora/dbo/redis_stream.hpp"

namespace {

using namespace std::chrono_literals;
using velmora::redis::Client;
using velmora::redis::parse_url;

constexpr char kPassword[] = "p@ss:w/o%rd";

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A raw hiredis connection, logged in; null when the server does not answer yet.
struct RawConnection {
  explicit RawConnection(int port) {
    context = redisConnectWithTimeout("127.0.0.1", port, timeval{1, 0});
    if (context == nullptr || context->err != 0) {
      close();
      return;
    }
    auto* reply = static_cast<redisReply*>(redisCommand(context, "AUTH %s", kPassword));
    const bool ok = reply != nullptr && reply->type == REDIS_REPLY_STATUS;
    if (reply != nullptr) freeReplyObject(reply);
    if (!ok) close();
  }
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  void close() {
    if (context != nullptr) redisFree(context);
    context = nullptr;
  }
  // A bulk or status reply's text ("" for any other kind).
  std::string text(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    std::vector<std::size_t> lengths;
    for (const auto& a : argv) {
      args.push_back(a.data());
      lengths.push_back(a.size());
    }
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(context, static_cast<int>(args.size()), args.data(), lengths.data()));
    if (reply == nullptr) throw std::runtime_error("raw command failed");
    std::string out;
    if (reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_STATUS) {
      out.assign(reply->str, reply->len);
    } else if (reply->type == REDIS_REPLY_INTEGER) {
      out = std::to_string(reply->integer);
    }
    freeReplyObject(reply);
    return out;
  }
  redisContext* context = nullptr;
};

class PrivateRedis {
 public:
  PrivateRedis() : port_(free_port()) {
    char pattern[] = "/tmp/velmora-redis-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    start();
  }
  ~PrivateRedis() {
    stop(SIGKILL);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PrivateRedis(const PrivateRedis&) = delete;
  PrivateRedis& operator=(const PrivateRedis&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(int db) const {
    return "redis://:" + velmora::percent_encode(kPassword) +
           "@127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(db);
  }

  void restart() {
    stop(SIGTERM);
    start();
  }
  void pause() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }

  // Polls `condition` until it holds; fails the test after ten seconds.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  void start() {
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {"redis-server", "--port",        port,     "--bind",
                                     "127.0.0.1",    "--save",        "",       "--appendonly",
                                     "no",           "--dir",         dir_,     "--logfile",
                                     dir_ + "/log",  "--requirepass", kPassword};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::execvp("redis-server", argv.data());
      ::_exit(127);
    }
    const bool ready = eventually([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("redis-server died");
      RawConnection probe(port_);
      return probe.context != nullptr && probe.text({"PING"}) == "PONG";
    });
    if (!ready) throw std::runtime_error("redis-server did not start");
  }

  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int port_;
  std::string dir_;
  pid_t pid_ = -1;
};

TEST(RedisPrivateServer, ReconnectsAfterARestartWithoutResending) {
  PrivateRedis server;
  Client client(parse_url(server.url(3)));
  (void)client.command({"XADD", "s", "*", "data", "before"});

  server.restart();  // a fresh, empty server on the same port
  EXPECT_THROW((void)client.command({"XADD", "s", "*", "data", "failed"}),
               velmora::RedisConnectionError);
  EXPECT_FALSE(client.connected());
  // Logs in and selects database 3 again.
  (void)client.command({"XADD", "s", "*", "data", "after"});

  RawConnection raw(server.port());
  ASSERT_NE(raw.context, nullptr);
  EXPECT_EQ(raw.text({"EXISTS", "s"}), "0");  // not on database 0
  EXPECT_EQ(raw.text({"SELECT", "3"}), "OK");
  EXPECT_EQ(raw.text({"XLEN", "s"}), "1");  // the failed XADD was not sent again
}

TEST(RedisPrivateServer, StreamOperationsRecoverAfterARestart) {
  PrivateRedis server;
  velmora::RedisStream stream(velmora::RedisSetting{.url = server.url(0), .ident = "grp"});
  stream.ensure_group({"topic"});
  server.restart();
  EXPECT_THROW(stream.ensure_group({"topic"}), velmora::RedisConnectionError);
  stream.ensure_group({"topic"});  // the new server has no group yet: created afresh
  stream.write("topic", std::string("x"), [](const std::string& s) { return s; });
  auto range =
      stream.read({"topic"}, {.block = 100}, [](std::string_view b) { return std::string(b); });
  EXPECT_EQ(range.next(), "x");
}

TEST(RedisPrivateServer, TimeOutDropsTheConnectionAndItsLateReply) {
  PrivateRedis server;
  Client client(parse_url(server.url(0)));
  (void)client.command({"SET", "k", "late"});

  server.pause();
  EXPECT_THROW((void)client.command({"GET", "k"}, 200ms), velmora::RedisTimeoutError);
  EXPECT_FALSE(client.connected());
  server.resume();
  // A client that kept the connection would read "late" here.
  EXPECT_EQ(client.command({"ECHO", "fresh"}).view().bytes(), "fresh");
}

TEST(RedisPrivateServer, TimeOutNamesTheServerAndTheWait) {
  PrivateRedis server;
  Client client(parse_url(server.url(0)));
  (void)client.command({"PING"});
  server.pause();
  try {
    (void)client.command({"PING"}, 200ms);
    ADD_FAILURE() << "answered while paused";
  } catch (const velmora::RedisTimeoutError& error) {
    EXPECT_STREQ(error.what(), ("Redis at 127.0.0.1:" + std::to_string(server.port()) +
                                " did not answer within 200 ms")
                                   .c_str());
  }
  server.resume();
}

TEST(RedisPrivateServer, WrongPasswordIsRefusedWithoutRepeatingIt) {
  PrivateRedis server;
  Client client(parse_url("redis://:Wrong-Zq9@127.0.0.1:" + std::to_string(server.port())));
  try {
    (void)client.command({"PING"});
    ADD_FAILURE() << "logged in";
  } catch (const velmora::RedisReplyError& error) {
    EXPECT_EQ(std::string(error.what()).find("Wrong-Zq9"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(client.connected());

  Client no_password(parse_url("redis://127.0.0.1:" + std::to_string(server.port())));
  try {
    (void)no_password.command({"PING"});
    ADD_FAILURE() << "answered without a login";
  } catch (const velmora::RedisReplyError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("NOAUTH", 0), 0u) << error.what();
  }
}

TEST(RedisPrivateServer, BlockedReaderDoesNotHoldUpTheWriter) {
  PrivateRedis server;
  velmora::RedisStream stream(velmora::RedisSetting{.url = server.url(0), .ident = "grp"});
  stream.ensure_group({"topic"});
  auto range =
      stream.read({"topic"}, {.block = 0}, [](std::string_view b) { return std::string(b); });
  auto reader = std::async(std::launch::async, [&] { return range.next(); });

  RawConnection raw(server.port());
  ASSERT_NE(raw.context, nullptr);
  ASSERT_TRUE(PrivateRedis::eventually([&] {
    return raw.text({"INFO", "clients"}).find("blocked_clients:1") != std::string::npos;
  }));
  stream.write("topic", std::string("hello"), [](const std::string& s) { return s; });
  ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(reader.get(), "hello");
}

}  // namespace
