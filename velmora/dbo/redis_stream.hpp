// RedisStream: appends encoded messages to Redis streams and reads them back
// through a consumer group, acknowledging each entry when the caller asks for
// the next one (delivery at least once).
//
// A stream entry has one field, "data", holding the encoder's bytes (by default
// the message envelope of `client_msg::serialize`). The setting's `ident` names
// both the consumer group and the consumer on every stream, so objects built
// with the same `ident`, in any process, share one pending list per stream.
//
//   RedisStream stream(RedisSetting{.url = "redis://127.0.0.1:6379/0", .ident = "research"});
//   stream.ensure_group({"factor:5min"});
//   stream.write("factor:5min", matrix_message);
//   for (auto& message : stream.read({"factor:5min"}, {.block = 2000})) use(*message);
//
// Failures are not caught or logged here: error replies (RedisReplyError),
// connection failures and time-outs (RedisConnectionError, RedisTimeoutError)
// and the encoder's or decoder's exceptions reach the caller. The one exception
// is a consumer group that already exists, which `ensure_group` counts as
// success.
//
// Threads: the object's own operations (`ensure_group`, `set_position`,
// `write`, `ack`, `delete_`) share one connection and take turns on it, so any
// thread may call them at any time. Every range that `read` returns opens a
// connection of its own on its first element, so a reader blocked waiting for
// new entries never holds up a writer. A range is used by one thread at a time;
// it keeps copies of what it needs and may outlive the object.
#pragma once

#include <google/protobuf/message.h>

#include <concepts>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/core/pull_range.hpp"
#include "velmora/dbo/redis/errors.hpp"
#include "velmora/dbo/redis/url.hpp"
#include "velmora/setting.hpp"

namespace velmora {

namespace redis {
class BulkTarget;
}

// How `RedisStream::read` reads.
struct ReadOptions {
  int count = 1;                 // the most entries one request takes from each stream
  bool discard_pending = false;  // acknowledge old pending entries without delivering them
  int block = 0;                 // ms one request for new entries waits; 0 waits for ever
};

namespace redis_stream {

// The part of a read that talks to the server, independent of the element type.
class Cursor {
 public:
  // A `target` sees the long strings of every reply (redis/bulk_target.hpp);
  // what it took of one reply is dropped before the next is read.
  Cursor(redis::Url url, std::string ident, std::vector<std::string> topics, ReadOptions options,
         std::shared_ptr<redis::BulkTarget> target = nullptr);
  ~Cursor();
  Cursor(Cursor&& other) noexcept;
  Cursor& operator=(Cursor&& other) noexcept;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Acknowledges the entry handed out last, then finds the next entry to hand
  // out and returns its "data" bytes, valid until the next call; nothing when
  // the read has ended. A failure ends the read and propagates.
  std::optional<std::string_view> advance();
  // The entry handed out last could not be decoded: end the read and leave the
  // entry pending.
  void abandon() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// For the library's own writers whose entries lie in several pieces (the
// facade's matrices): the pieces go to the server one after the other, as one
// "data" field, without being gathered first.
struct PieceAppender;
// For the library's own readers that take an entry's long "data" in pieces:
// the head in the reply, the rest where a BulkTarget put it.
struct PieceReader;

}  // namespace redis_stream

// The lazy sequence of `RedisStream::read`: an input range of decoded elements.
// Nothing is sent before the first element is asked for (`next()` or `begin()`);
// call `begin()` at most once. Move-only. Dropping it sends nothing: the element
// taken last stays pending for the next read with the same `ident`.
template <class T>
class ReadRange : public PullRange<ReadRange<T>, T> {
 public:
  using Decoder = std::function<T(std::string_view)>;

  ReadRange(redis_stream::Cursor cursor, Decoder decode_func)
      : cursor_(std::move(cursor)), decode_(std::move(decode_func)) {}
  ReadRange(ReadRange&&) noexcept = default;
  ReadRange& operator=(ReadRange&&) noexcept = default;
  ReadRange(const ReadRange&) = delete;
  ReadRange& operator=(const ReadRange&) = delete;

  // The next element, or nothing once the read has ended (an empty reply to a
  // request for new entries, or after a failure).
  std::optional<T> next() {
    const std::optional<std::string_view> data = cursor_.advance();
    if (!data) return std::nullopt;
    try {
      return std::optional<T>(decode_(*data));
    } catch (...) {
      cursor_.abandon();
      throw;
    }
  }

 private:
  redis_stream::Cursor cursor_;
  Decoder decode_;
};

class RedisStream {
 public:
  using Message = google::protobuf::Message;
  using MessagePtr = std::unique_ptr<Message>;

  // Parses `setting.url` (ValueError for a bad one) and copies `setting.ident`;
  // connects nothing and sends no command.
  explicit RedisStream(const RedisSetting& setting);
  ~RedisStream();
  RedisStream(RedisStream&& other) noexcept;
  RedisStream& operator=(RedisStream&& other) noexcept;
  RedisStream(const RedisStream&) = delete;
  RedisStream& operator=(const RedisStream&) = delete;

  // The consumer-group and consumer name.
  [[nodiscard]] const std::string& ident() const noexcept { return ident_; }

  // Creates the group `ident` at "0" on each topic, in order and duplicates
  // included, creating missing streams; a group that already exists is success.
  // Any other failure stops at that topic; the groups made before it stay.
  void ensure_group(const std::vector<std::string>& topics);

  // Moves the group's last-delivered id on `topic` to `posi` ("<ms>-<seq>");
  // the pending list is left alone.
  void set_position(std::string_view topic, std::string_view posi);

  // Appends one entry whose field "data" holds `client_msg::serialize(proto_msg)`.
  void write(std::string_view topic, const Message& proto_msg);

  // Appends one entry whose field "data" holds `encode_func(proto_msg)` (any
  // result that converts to std::string_view). A failing encoder sends nothing.
  template <class M, class Encode>
  requires std::invocable<Encode&, const M&>
  void write(std::string_view topic, const M& proto_msg, Encode&& encode_func) {
    const auto bytes = std::invoke(encode_func, proto_msg);
    append(topic, std::string_view(bytes));
  }

  // Acknowledges one entry of `topic` for the group.
  void ack(std::string_view topic, std::string_view message_id);

  // Empties `topic` and keeps it readable: the stream is removed with all its
  // entries and pending lists, and every consumer group it had is created again
  // at "0" on a new empty stream, all in one transaction. A missing stream stays
  // missing.
  void delete_(std::string_view topic);

  // Reads the distinct `topics` through the group: first the consumer's pending
  // entries (acknowledged unread with `discard_pending`), then new entries
  // until a request waits `block` ms in vain. Elements are the messages that
  // `client_msg::deserialize` makes of each entry's "data".
  [[nodiscard]] ReadRange<MessagePtr> read(std::vector<std::string> topics,
                                           ReadOptions options = {}) const;

  // The same with elements made by `decode_func(data)`. A decoder that throws
  // ends the range and leaves that entry pending.
  template <class Decode>
  requires std::invocable<Decode&, std::string_view>
  [[nodiscard]] auto read(std::vector<std::string> topics, ReadOptions options,
                          Decode decode_func) const
      -> ReadRange<std::decay_t<std::invoke_result_t<Decode&, std::string_view>>> {
    using T = std::decay_t<std::invoke_result_t<Decode&, std::string_view>>;
    return ReadRange<T>(cursor(std::move(topics), options),
                        typename ReadRange<T>::Decoder(std::move(decode_func)));
  }

 private:
  struct Connection;
  friend struct redis_stream::PieceAppender;
  friend struct redis_stream::PieceReader;

  void append(std::string_view topic, std::string_view data);
  void append_pieces(std::string_view topic, std::span<const std::string_view> data);
  [[nodiscard]] redis_stream::Cursor cursor(
      std::vector<std::string> topics, ReadOptions options,
      std::shared_ptr<redis::BulkTarget> target = nullptr) const;

  redis::Url url_;
  std::string ident_;
  std::unique_ptr<Connection> client_;
};

}  // namespace velmora
