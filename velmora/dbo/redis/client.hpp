// A small blocking Redis client over hiredis: one connection, argv commands,
// replies as bytes.
//
// Connection URLs, parsed here (hiredis has no parser of its own):
//
//   redis://[[user]:password@]host[:port][/db][?db=N]   TCP, port 6379, db 0 by default
//   unix://[[user]:password@]/path/to/redis.sock[?db=N]  a local socket
//
// The user name, password and socket path are percent-decoded; a host in
// brackets is an IPv6 address. After connecting the client sends AUTH (with the
// user name when there is one) when the URL has a password, and SELECT when the
// database is not 0.
//
// Every argument travels with its length, so keys and values may hold any bytes,
// and every string in a reply is handed back as the bytes the server sent.
//
// Failures: an error reply raises RedisReplyError with the server's text and
// leaves the connection usable. A failed connect, an I/O error, a malformed
// reply or a time-out raises RedisConnectionError (RedisTimeoutError for the
// time-out) and drops the connection: a late reply to the failed command can
// never be taken for the reply of the next one. The next command connects
// afresh (AUTH and SELECT again); the failed command is not sent again. No error
// text holds the password.
//
// Time-outs: connecting and handing a command to the socket take at most 30 s
// each; the reply is awaited at most the command's read time-out (30 s unless
// the caller gives another, or none at all). TCP connections have keep-alive
// on, so a peer that vanishes is noticed even by a command that waits without
// limit. Unix sockets have no keep-alive.
//
// Not synchronised: one thread at a time per client. Movable, not copyable.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/dbo/redis/errors.hpp"
#include "velmora/dbo/redis/url.hpp"

struct redisContext;
struct redisReply;

namespace velmora {

namespace redis {

// Throws ValueError for a scheme other than redis:// and unix://, a bad port or
// database number, an empty socket path or an unknown query option. The error
// texts never repeat the password.
[[nodiscard]] Url parse_url(std::string_view url);

// A read time-out; nullopt waits without limit.
using Timeout = std::optional<std::chrono::milliseconds>;
inline constexpr std::chrono::milliseconds kCommandTimeout{30'000};

// A read-only view of one reply node, valid while the Reply that holds it lives.
class ReplyView {
 public:
  enum class Kind { string, array, integer, nil, status, error };

  explicit ReplyView(const ::redisReply* node) noexcept : node_(node) {}

  [[nodiscard]] Kind kind() const noexcept;
  [[nodiscard]] bool is_nil() const noexcept { return kind() == Kind::nil; }
  [[nodiscard]] bool is_array() const noexcept { return kind() == Kind::array; }
  // A bulk string or a status; error replies count as neither.
  [[nodiscard]] bool is_string() const noexcept;

  // The bytes of a bulk string, status or error; RedisError for other kinds.
  [[nodiscard]] std::string_view bytes() const;
  // RedisError unless the reply is an integer.
  [[nodiscard]] long long integer() const;
  // Elements of an array; 0 for every other kind.
  [[nodiscard]] std::size_t size() const noexcept;
  // RedisError when `index` is out of range or the reply is no array.
  [[nodiscard]] ReplyView operator[](std::size_t index) const;

 private:
  const ::redisReply* node_;
};

// The memory of a reply read by ReplyReader: its bytes and its nodes.
struct ReplyStorage;

// One whole reply tree, owned: a tree of hiredis' own or one that ReplyReader read.
class Reply {
 public:
  Reply() noexcept;
  explicit Reply(::redisReply* root) noexcept;
  explicit Reply(std::unique_ptr<ReplyStorage> storage) noexcept;
  ~Reply();
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  [[nodiscard]] bool empty() const noexcept { return root_ == nullptr; }
  // The root; RedisError on an empty Reply.
  [[nodiscard]] ReplyView view() const;

 private:
  ::redisReply* root_;
  std::unique_ptr<ReplyStorage> storage_;  // when set, it holds root_
};

class ReplyReader;
class BulkTarget;

class Client {
 public:
  // Connects nothing yet: the first command does.
  explicit Client(Url url);
  ~Client();
  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one command and waits for its reply, connecting first when needed.
  // An error reply raises RedisReplyError; see the top of this file for the rest.
  [[nodiscard]] Reply command(std::span<const std::string_view> argv,
                              Timeout read_timeout = kCommandTimeout);
  [[nodiscard]] Reply command(std::initializer_list<std::string_view> argv,
                              Timeout read_timeout = kCommandTimeout);
  // The same with one more argument after `argv`, given as pieces that are
  // sent one after the other, each large one from where it lies.
  [[nodiscard]] Reply command_with_pieces(std::span<const std::string_view> argv,
                                          std::span<const std::string_view> last_argument,
                                          Timeout read_timeout = kCommandTimeout);

  // Whether a live connection is held (the next command will not reconnect).
  [[nodiscard]] bool connected() const noexcept { return context_ != nullptr; }
  // Drops the connection, if any.
  void disconnect() noexcept;

  [[nodiscard]] const Url& url() const noexcept { return url_; }

  // Long bulk strings of later replies are shown to `target` (bulk_target.hpp),
  // which must outlive the client or be unset first; null shows none.
  void set_bulk_target(BulkTarget* target);

 private:
  void connect();
  [[noreturn]] void fail_connection(std::string_view action);
  void set_socket_timeout(int option, Timeout timeout);
  void apply_timeout(Timeout timeout);
  void send_command(std::span<const std::string_view> argv,
                    const std::span<const std::string_view>* last_argument);
  [[nodiscard]] Reply read_reply();
  [[noreturn]] void fail_io(std::string_view action, int error);
  Reply exchange(std::span<const std::string_view> argv, Timeout read_timeout,
                 const std::span<const std::string_view>* last_argument = nullptr);

  Url url_;
  ::redisContext* context_ = nullptr;
  Timeout applied_timeout_;  // the socket's current time-out, while connected
  // Reused between commands: the protocol text around the arguments, and the
  // reader that replies arrive in.
  std::string frame_;
  std::unique_ptr<ReplyReader> reader_;
};

}  // namespace redis
}  // namespace velmora
