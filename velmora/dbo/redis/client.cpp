#include "velmora/dbo/redis/client.hpp"

// sds.h of hiredis 0.14 declares its functions without C linkage, and
// hiredis.h includes it, so it comes first.
extern "C" {
#include <hiredis/sds.h>
}
#include <hiredis/hiredis.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <climits>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/redact.hpp"
#include "velmora/core/text.hpp"
#include "velmora/core/url_parts.hpp"
#include "velmora/dbo/redis/reply_reader.hpp"

namespace velmora::redis {

namespace {

std::optional<int> parse_number(std::string_view text, long long max) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < 0 || value > max) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

int parse_db(std::string_view text) {
  const auto db = parse_number(text, 1'000'000);
  if (!db) throw ValueError("invalid database number in Redis URL: '" + std::string(text) + "'");
  return *db;
}

void parse_host_port(std::string_view authority, Url& url) {
  const auto parts = url_parts::split_host_port(authority);
  if (!parts) throw ValueError("unclosed '[' in Redis URL host");
  if (parts->trailing_text) throw ValueError("unexpected text after the Redis URL host");
  if (!parts->host.empty()) url.host = percent_decode(parts->host);
  if (parts->port) {
    const auto number = url_parts::parse_port(*parts->port);
    if (!number) throw ValueError("invalid port in Redis URL: '" + std::string(*parts->port) + "'");
    url.port = *number;
  }
}

timeval to_timeval(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// `text` with every occurrence of the password replaced, should a server ever echo it.
std::string scrub(std::string text, const std::optional<std::string>& password) {
  if (!password) return text;
  return redact_secret(std::move(text), *password, "***");
}

bool timed_out(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

std::string Url::endpoint() const {
  if (transport == Transport::unix_socket) return "unix:" + path;
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

Url parse_url(std::string_view text) {
  Url url;
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) {
    throw ValueError("a Redis URL begins with redis:// or unix://");
  }
  const std::string scheme = to_lower(text.substr(0, sep));
  if (scheme == "redis") {
    url.transport = Url::Transport::tcp;
  } else if (scheme == "unix") {
    url.transport = Url::Transport::unix_socket;
  } else if (scheme == "rediss") {
    throw ValueError("TLS Redis URLs (rediss://) are not supported");
  } else {
    throw ValueError("unsupported Redis URL scheme: '" + scheme + "'");
  }
  std::string_view rest = text.substr(sep + 3);

  // The last '@' ends the credentials, so a password may hold '@', ':' and '/'
  // even when they are not percent-encoded.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    auto [user, password] = url_parts::parse_userinfo(rest.substr(0, at));
    rest = rest.substr(at + 1);
    url.username = std::move(user);
    if (password && !password->empty()) url.password = std::move(password);
  }

  std::string_view query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  std::optional<int> path_db;
  if (url.transport == Url::Transport::tcp) {
    const auto slash = rest.find('/');
    parse_host_port(rest.substr(0, slash), url);
    if (slash != std::string_view::npos) {
      std::string_view db = rest.substr(slash + 1);
      if (!db.empty()) path_db = parse_db(db);
    }
  } else {
    url.path = percent_decode(rest);
    if (url.path.empty()) throw ValueError("a unix:// Redis URL needs a socket path");
  }

  url_parts::for_each_query_item(query, [&](std::string_view key, std::string_view value) {
    if (key != "db") throw ValueError("unknown Redis URL option: '" + std::string(key) + "'");
    url.db = parse_db(value);
  });
  if (path_db) url.db = *path_db;
  return url;
}

// --- replies -------------------------------------------------------------------

ReplyView::Kind ReplyView::kind() const noexcept {
  switch (node_->type) {
    case REDIS_REPLY_STRING:
      return Kind::string;
    case REDIS_REPLY_ARRAY:
      return Kind::array;
    case REDIS_REPLY_INTEGER:
      return Kind::integer;
    case REDIS_REPLY_STATUS:
      return Kind::status;
    case REDIS_REPLY_ERROR:
      return Kind::error;
    default:
      return Kind::nil;
  }
}

bool ReplyView::is_string() const noexcept {
  return node_->type == REDIS_REPLY_STRING || node_->type == REDIS_REPLY_STATUS;
}

std::string_view ReplyView::bytes() const {
  if (node_->type != REDIS_REPLY_STRING && node_->type != REDIS_REPLY_STATUS &&
      node_->type != REDIS_REPLY_ERROR) {
    throw RedisError("Redis reply is not a string");
  }
  return {node_->str, node_->len};
}

long long ReplyView::integer() const {
  if (node_->type != REDIS_REPLY_INTEGER) throw RedisError("Redis reply is not an integer");
  return node_->integer;
}

std::size_t ReplyView::size() const noexcept {
  return node_->type == REDIS_REPLY_ARRAY ? node_->elements : 0;
}

ReplyView ReplyView::operator[](std::size_t index) const {
  if (node_->type != REDIS_REPLY_ARRAY || index >= node_->elements) {
    throw RedisError("Redis reply has no element " + std::to_string(index));
  }
  return ReplyView(node_->element[index]);
}

Reply::Reply() noexcept : root_(nullptr) {}
Reply::Reply(::redisReply* root) noexcept : root_(root) {}
Reply::Reply(std::unique_ptr<ReplyStorage> storage) noexcept
    : root_(storage->root), storage_(std::move(storage)) {}
Reply::~Reply() {
  if (root_ != nullptr && !storage_) freeReplyObject(root_);
}
Reply::Reply(Reply&& other) noexcept
    : root_(std::exchange(other.root_, nullptr)), storage_(std::move(other.storage_)) {}
Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (root_ != nullptr && !storage_) freeReplyObject(root_);
    root_ = std::exchange(other.root_, nullptr);
    storage_ = std::move(other.storage_);
  }
  return *this;
}

ReplyView Reply::view() const {
  if (root_ == nullptr) throw RedisError("empty Redis reply");
  return ReplyView(root_);
}

// --- client --------------------------------------------------------------------

Client::Client(Url url) : url_(std::move(url)) {}

Client::~Client() {
  disconnect();
}

Client::Client(Client&& other) noexcept
    : url_(std::move(other.url_)),
      context_(std::exchange(other.context_, nullptr)),
      applied_timeout_(other.applied_timeout_),
      reader_(std::move(other.reader_)) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    disconnect();
    url_ = std::move(other.url_);
    context_ = std::exchange(other.context_, nullptr);
    applied_timeout_ = other.applied_timeout_;
    reader_ = std::move(other.reader_);
  }
  return *this;
}

void Client::disconnect() noexcept {
  if (context_ != nullptr) redisFree(context_);
  context_ = nullptr;
  // A reply cut short must not be taken for the start of the next one.
  if (reader_) reader_->reset();
}

void Client::set_bulk_target(BulkTarget* target) {
  if (!reader_) reader_ = std::make_unique<ReplyReader>();
  reader_->set_target(target);
}

Reply Client::command(std::initializer_list<std::string_view> argv, Timeout read_timeout) {
  return command(std::span<const std::string_view>(argv.begin(), argv.size()), read_timeout);
}

Reply Client::command(std::span<const std::string_view> argv, Timeout read_timeout) {
  if (context_ == nullptr) connect();
  return exchange(argv, read_timeout);
}

Reply Client::command_with_pieces(std::span<const std::string_view> argv,
                                  std::span<const std::string_view> last_argument,
                                  Timeout read_timeout) {
  if (context_ == nullptr) connect();
  return exchange(argv, read_timeout, &last_argument);
}

void Client::connect() {
  const timeval tv = to_timeval(kCommandTimeout);
  redisContext* context = url_.transport == Url::Transport::tcp
                              ? redisConnectWithTimeout(url_.host.c_str(), url_.port, tv)
                              : redisConnectUnixWithTimeout(url_.path.c_str(), tv);
  if (context == nullptr) throw RedisConnectionError("cannot allocate a Redis connection");
  if (context->err != 0) {
    std::string reason = context->errstr;
    redisFree(context);
    throw RedisConnectionError("Error connecting to Redis at " + url_.endpoint() + ": " + reason);
  }
  context_ = context;
  // hiredis 0.14 refuses keep-alive on unix sockets (it sets TCP options).
  if (url_.transport == Url::Transport::tcp && redisEnableKeepAlive(context_) != REDIS_OK) {
    fail_connection("enabling keep-alive");
  }
  // Sending never waits for the server's work, so its limit is fixed; the read
  // limit follows each command.
  set_socket_timeout(SO_SNDTIMEO, kCommandTimeout);
  set_socket_timeout(SO_RCVTIMEO, kCommandTimeout);
  applied_timeout_ = kCommandTimeout;
  try {
    if (url_.password) {
      if (url_.username.empty()) {
        (void)exchange(std::initializer_list<std::string_view>{"AUTH", *url_.password},
                       kCommandTimeout);
      } else {
        (void)exchange(
            std::initializer_list<std::string_view>{"AUTH", url_.username, *url_.password},
            kCommandTimeout);
      }
    }
    if (url_.db != 0) {
      const std::string db = std::to_string(url_.db);
      (void)exchange(std::initializer_list<std::string_view>{"SELECT", db}, kCommandTimeout);
    }
  } catch (const RedisReplyError& error) {
    // A connection that is not logged in or not on its database is no use.
    disconnect();
    throw RedisReplyError(scrub(error.what(), url_.password));
  }
}

namespace {

// The texts of a dropped connection, the same wherever the failure is noticed.
RedisTimeoutError no_answer(const Url& url, Timeout waited) {
  return RedisTimeoutError("Redis at " + url.endpoint() + " did not answer within " +
                           (waited ? std::to_string(waited->count()) + " ms" : "its time-out"));
}

RedisConnectionError connection_failed(const Url& url, std::string_view action,
                                       std::string_view reason) {
  return RedisConnectionError("Redis connection to " + url.endpoint() + " failed while " +
                              std::string(action) + ": " + std::string(reason));
}

}  // namespace

void Client::fail_connection(std::string_view action) {
  const int error = errno;
  std::string reason = context_ != nullptr ? context_->errstr : "";
  const bool timeout = context_ != nullptr && context_->err == REDIS_ERR_IO &&
                       (timed_out(error) || reason == std::strerror(EAGAIN));
  const Timeout waited = applied_timeout_;
  disconnect();
  if (timeout) throw no_answer(url_, waited);
  throw connection_failed(url_, action, reason);
}

void Client::set_socket_timeout(int option, Timeout timeout) {
  const timeval tv = timeout ? to_timeval(*timeout) : timeval{0, 0};  // 0: no limit
  if (::setsockopt(context_->fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    const int error = errno;
    disconnect();
    throw connection_failed(url_, "setting a time-out", std::strerror(error));
  }
}

// One system call, and only when the limit changes: a read alternates between
// XREADGROUP and XACK, whose limits differ.
void Client::apply_timeout(Timeout timeout) {
  if (timeout == applied_timeout_) return;
  set_socket_timeout(SO_RCVTIMEO, timeout);
  applied_timeout_ = timeout;
}

namespace {

// Arguments from this size go to the socket from where they lie; shorter ones
// are copied into the frame, so that a command is a few pieces at most.
constexpr std::size_t kInPlace = 4096;

void append_length(std::string& out, char marker, std::size_t n) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), n);
  out += marker;
  out.append(digits, end);
  out += "\r\n";
}

}  // namespace

// The command goes out as its protocol text with large arguments in place:
// hiredis would copy every argument into its output buffer first. Sent with
// MSG_NOSIGNAL, since a write to a connection the server has closed must not
// raise SIGPIPE in the host.
void Client::send_command(std::span<const std::string_view> argv,
                          const std::span<const std::string_view>* last_argument) {
  frame_.clear();
  // Pieces of the frame by their end in frame_, or arguments in place.
  struct Piece {
    std::size_t frame_end;
    std::string_view in_place;
  };
  std::vector<Piece> pieces;
  const auto append_bytes = [&](std::string_view bytes) {
    if (bytes.size() >= kInPlace) {
      pieces.push_back({frame_.size(), bytes});
    } else {
      frame_.append(bytes);
    }
  };
  append_length(frame_, '*', argv.size() + (last_argument != nullptr ? 1 : 0));
  for (const std::string_view arg : argv) {
    append_length(frame_, '$', arg.size());
    append_bytes(arg);
    frame_ += "\r\n";
  }
  if (last_argument != nullptr) {
    std::size_t size = 0;
    for (const std::string_view piece : *last_argument) size += piece.size();
    append_length(frame_, '$', size);
    for (const std::string_view piece : *last_argument) append_bytes(piece);
    frame_ += "\r\n";
  }
  std::vector<iovec> iov;
  iov.reserve(pieces.size() * 2 + 1);
  std::size_t from = 0;
  for (const Piece& p : pieces) {
    iov.push_back({frame_.data() + from, p.frame_end - from});
    iov.push_back({const_cast<char*>(p.in_place.data()), p.in_place.size()});
    from = p.frame_end;
  }
  iov.push_back({frame_.data() + from, frame_.size() - from});
  std::size_t first = 0;
  while (first < iov.size()) {
    msghdr message{};
    message.msg_iov = iov.data() + first;
    message.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
    const ssize_t n = ::sendmsg(context_->fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      disconnect();
      if (timed_out(error)) {
        throw RedisTimeoutError("Redis at " + url_.endpoint() + " did not take a command in time");
      }
      throw connection_failed(url_, "sending a command", std::strerror(error));
    }
    auto left = static_cast<std::size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (left > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
}

void Client::fail_io(std::string_view action, int error) {
  const Timeout waited = applied_timeout_;
  disconnect();
  if (timed_out(error)) throw no_answer(url_, waited);
  throw connection_failed(url_, action,
                          error == 0 ? "Server closed the connection" : std::strerror(error));
}

// Our own reader parses: the bytes go from the socket to where the reply keeps
// them, a bulk string of any size in one piece without being copied again.
Reply Client::read_reply() {
  if (!reader_) reader_ = std::make_unique<ReplyReader>();
  try {
    for (std::size_t n = 0;;) {
      if (std::optional<Reply> reply = reader_->received(n)) return std::move(*reply);
      const std::span<char> room = reader_->room();
      const ssize_t got = ::recv(context_->fd, room.data(), room.size(), 0);
      if (got < 0 && errno == EINTR) {
        n = 0;
        continue;
      }
      if (got <= 0) fail_io("reading a reply", got == 0 ? 0 : errno);
      n = static_cast<std::size_t>(got);
    }
  } catch (const ReplyProtocolError& error) {
    disconnect();
    throw connection_failed(url_, "reading a reply", error.what());
  } catch (...) {
    // A bulk target's failure (or no memory) leaves the reply half read.
    disconnect();
    throw;
  }
}

Reply Client::exchange(std::span<const std::string_view> argv, Timeout read_timeout,
                       const std::span<const std::string_view>* last_argument) {
  apply_timeout(read_timeout);
  send_command(argv, last_argument);
  Reply reply = read_reply();
  const ReplyView view = reply.view();
  if (view.kind() == ReplyView::Kind::error) throw RedisReplyError(std::string(view.bytes()));
  return reply;
}

}  // namespace velmora::redis
