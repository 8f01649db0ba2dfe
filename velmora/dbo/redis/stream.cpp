/*
 * Reads consumer-group entries one at a time and sends the commands that add to, acknowledge,
 * position and empty a stream. A cursor holds a client of its own and moves from the consumer's
 * pending entries to new ones; asking it for an entry first acknowledges the one handed out
 * before. What it returns are views into the reply it holds, so that acknowledgement has to go out
 * before the reply is dropped for the next. The stream object's own commands share another client
 * under a mutex, while cursors get copies of the URL and the group name and take no lock.
 */
#include "velmora/dbo/redis_stream.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/redis/bulk_target.hpp"
#include "velmora/dbo/redis/client.hpp"
#include "velmora/protos/client_msg.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// A blocking read may wait `block` ms at the server before it answers.
constexpr std::chrono::milliseconds kBlockMargin{10'000};

// Attempts of `delete_` before it gives up on a stream that keeps changing.
constexpr int kDeleteAttempts = 10;

// Taken from the steady clock, so a change of the system time cannot distort the logged durations.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void unexpected_reply(std::string_view command) {
  throw RedisError("unexpected reply to " + std::string(command));
}

}  // namespace

// --- the read cursor -------------------------------------------------------------

namespace redis_stream {

// The phase only moves forward: not_started, pending, live, ended. The request lists hold views of
// the strings in this same object, so it must keep its address; Cursor holds it by pointer, and
// moving a Cursor leaves those views valid.
struct Cursor::State {
  enum class Phase { not_started, pending, live, ended };

  // One entry of the current reply: its stream key and the (id, fields) pair.
  struct Entry {
    // Both members point into `batch`, so an Entry is good only while that reply is held.
    std::string_view key;
    redis::ReplyView entry;
  };

  State(redis::Url url, std::string ident_text, std::vector<std::string> topics,
        ReadOptions read_options, std::shared_ptr<redis::BulkTarget> bulk_target)
      : target(std::move(bulk_target)),
        client(std::move(url)),
        ident(std::move(ident_text)),
        options(read_options),
        count_text(std::to_string(read_options.count)),
        block_text(std::to_string(read_options.block)) {
    // A topic given twice is requested once: {a, b, a} leaves the keys a, b.
    for (auto& topic : topics) {
      if (std::find(keys.begin(), keys.end(), topic) == keys.end())
        keys.push_back(std::move(topic));
    }
    pending_request = {"XREADGROUP", "GROUP", ident, ident, "COUNT", count_text, "STREAMS"};
    live_request = {"XREADGROUP", "GROUP", ident,      ident,    "COUNT",
                    count_text,   "BLOCK", block_text, "STREAMS"};
    // Runs only after `keys` is complete, because a later push_back could move the strings and
    // leave these views dangling.
    for (const auto& key : keys) {
      pending_request.emplace_back(key);
      live_request.emplace_back(key);
    }
    // XREADGROUP wants one id per key, after all the keys: for a and b the pending request ends in
    // "STREAMS a b 0 0". The id "0" asks for entries already delivered to this consumer but not
    // acknowledged, ">" for entries not yet delivered to the group.
    pending_request.insert(pending_request.end(), keys.size(), "0");
    live_request.insert(live_request.end(), keys.size(), ">");
    client.set_bulk_target(target.get());
    // The client must wait longer than the server does, or it would give up on a request that is
    // merely blocking: a block of 2000 ms gives a time-out of 12000 ms.
    if (options.block > 0) {
      live_timeout = std::chrono::milliseconds(options.block) + kBlockMargin;
    } else if (options.block < 0) {
      live_timeout = redis::kCommandTimeout;  // refused by the server at once
    }
  }

  std::optional<std::string_view> advance();
  void load(redis::Reply reply);
  std::string_view data_of(const Entry& entry) const;
  void acknowledge(std::string_view key, std::string_view id);
  // Every entry of the last reply was handed out and acknowledged: its memory
  // goes before the next reply arrives, not after.
  void release_batch() noexcept {
    // The entries go first because they view the batch. `next` may keep its old value here: with
    // no entries nothing is read through it, and load() sets it to 0.
    entries.clear();
    batch = redis::Reply();
    if (target) target->forget();
  }
  void end() noexcept;

  std::shared_ptr<redis::BulkTarget> target;  // outlives the client that shows it strings
  redis::Client client;
  std::string ident;
  std::vector<std::string> keys;  // distinct, in first-seen order
  ReadOptions options;
  std::string count_text;
  std::string block_text;
  std::vector<std::string_view> pending_request;
  std::vector<std::string_view> live_request;
  redis::Timeout live_timeout;  // none: block 0 waits for ever

  Phase phase = Phase::not_started;
  redis::Reply batch;
  std::vector<Entry> entries;
  std::size_t next = 0;
  bool cycle_open = false;  // entries of the current cycle were taken; its cost line is due
  Clock::time_point cycle_start;
  std::optional<std::pair<std::string_view, std::string_view>> unacked;  // key, id
};

// Flattens the reply, an array of (key, entries) pairs, into `entries` in reply order. A nil
// reply, or a stream with a nil list, adds nothing. With entries 1 and 2 on a and 5 on b, the
// result is (a,1), (a,2), (b,5).
void Cursor::State::load(redis::Reply reply) {
  entries.clear();
  next = 0;
  // The reply is stored before any view is taken, since the entries must point into the reply that
  // stays.
  batch = std::move(reply);
  const redis::ReplyView streams = batch.view();
  if (streams.is_nil()) return;
  if (!streams.is_array()) unexpected_reply("XREADGROUP");
  for (std::size_t s = 0; s < streams.size(); ++s) {
    const redis::ReplyView stream = streams[s];
    if (!stream.is_array() || stream.size() != 2 || !stream[0].is_string()) {
      unexpected_reply("XREADGROUP");
    }
    const std::string_view key = stream[0].bytes();
    const redis::ReplyView list = stream[1];
    if (list.is_nil()) continue;
    if (!list.is_array()) unexpected_reply("XREADGROUP");
    for (std::size_t e = 0; e < list.size(); ++e) {
      const redis::ReplyView entry = list[e];
      if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string()) {
        unexpected_reply("XREADGROUP");
      }
      entries.push_back(Entry{key, entry});
    }
  }
}

std::string_view Cursor::State::data_of(const Entry& entry) const {
  // The fields of an entry that was deleted while pending come back as nil.
  const redis::ReplyView fields = entry.entry[1];
  // Fields alternate name and value. Testing i + 1 also covers an empty list, where size() - 1
  // would wrap around, and skips a last name without a value.
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    const redis::ReplyView name = fields[i];
    if (name.is_string() && name.bytes() == "data" && fields[i + 1].is_string()) {
      return fields[i + 1].bytes();
    }
  }
  // The text copies the id and the key, because the reply they lie in is released by end() before
  // the caller sees the exception.
  throw KeyError("entry " + std::string(entry.entry[0].bytes()) + " of stream " +
                 std::string(entry.key) + " has no field 'data'");
}

void Cursor::State::acknowledge(std::string_view key, std::string_view id) {
  (void)client.command({"XACK", key, ident, id});
}

// Sends no XACK, so an entry handed out but not yet acknowledged stays pending at the server.
// `unacked` is cleared before the batch its views point into.
void Cursor::State::end() noexcept {
  phase = Phase::ended;
  unacked.reset();
  release_batch();
  client.disconnect();
}

// Hands out the rest of the current batch, then requests another. Pending entries are requested
// from "0" every time; this gets ahead only because the entries of the last batch have been
// acknowledged by then. With count 1, one topic and three pending entries, four pending requests
// are sent, and the empty fourth switches to the live phase.
std::optional<std::string_view> Cursor::State::advance() {
  if (phase == Phase::ended) return std::nullopt;
  // The key and id still point into the current batch, which is released only further down.
  if (unacked) {
    acknowledge(unacked->first, unacked->second);
    unacked.reset();
  }
  for (;;) {
    while (next < entries.size()) {
      const Entry& entry = entries[next++];
      // Acknowledged before its fields are looked at, so an entry without "data" is dropped here
      // instead of ending the read.
      if (phase == Phase::pending && options.discard_pending) {
        acknowledge(entry.key, entry.entry[0].bytes());
        continue;
      }
      // Comes before `unacked` is set: if the entry has no "data" and this throws, the entry is
      // not marked for acknowledgement.
      const std::string_view data = data_of(entry);
      unacked.emplace(entry.key, entry.entry[0].bytes());
      return data;
    }

    // Logged when the batch is used up, so the time includes what the caller spent between its
    // calls as well as the request.
    if (cycle_open) {
      cycle_open = false;
      if (logger.enabled(LogLevel::TRACE)) {
        const std::string elapsed = format_float(seconds_since(cycle_start));
        if (phase == Phase::pending) {
          logger.trace("read pending msg cost: {}s", elapsed);
        } else {
          logger.trace("read latest time: {}s", elapsed);
        }
      }
    }

    if (phase == Phase::not_started) phase = Phase::pending;
    if (phase == Phase::pending) {
      cycle_start = Clock::now();
      logger.trace("reading pending msg");
      release_batch();
      load(client.command(pending_request));
      if (!entries.empty()) {
        cycle_open = true;
        continue;
      }
      phase = Phase::live;
    }

    logger.trace("reading latest msg");
    cycle_start = Clock::now();
    release_batch();
    load(client.command(live_request, live_timeout));
    // No new entries within the wait ends the read for good; later calls return nothing without
    // contacting the server.
    if (entries.empty()) {
      end();
      return std::nullopt;
    }
    cycle_open = true;
  }
}

Cursor::Cursor(redis::Url url, std::string ident, std::vector<std::string> topics,
               ReadOptions options, std::shared_ptr<redis::BulkTarget> target)
    : state_(std::make_unique<State>(std::move(url), std::move(ident), std::move(topics), options,
                                     std::move(target))) {}

Cursor::~Cursor() = default;
Cursor::Cursor(Cursor&& other) noexcept = default;
Cursor& Cursor::operator=(Cursor&& other) noexcept = default;

std::optional<std::string_view> Cursor::advance() {
  // A cursor that was moved from has no state and reads as ended.
  if (!state_) return std::nullopt;
  try {
    return state_->advance();
  } catch (...) {
    // Ending before the rethrow makes the failure final: the next call returns nothing instead of
    // retrying on a half-finished exchange.
    state_->end();
    throw;
  }
}

void Cursor::abandon() noexcept {
  if (state_) state_->end();
}

}  // namespace redis_stream

// --- the stream object -------------------------------------------------------------

struct RedisStream::Connection {
  // Held by pointer in RedisStream, since a mutex cannot be moved and the stream object can.
  explicit Connection(redis::Url url) : client(std::move(url)) {}
  std::mutex mutex;
  redis::Client client;
};

RedisStream::RedisStream(const RedisSetting& setting)
    : url_(redis::parse_url(setting.url.get())),
      ident_(setting.ident.get()),
      client_(std::make_unique<Connection>(url_)) {}

RedisStream::~RedisStream() = default;
RedisStream::RedisStream(RedisStream&& other) noexcept = default;
RedisStream& RedisStream::operator=(RedisStream&& other) noexcept = default;

void RedisStream::ensure_group(const std::vector<std::string>& topics) {
  const std::lock_guard lock(client_->mutex);
  for (const auto& topic : topics) {
    try {
      (void)client_->client.command({"XGROUP", "CREATE", topic, ident_, "0", "MKSTREAM"});
      logger.trace("Create consume group {} success", ident_);
    } catch (const RedisReplyError& error) {
      // The error text is the only thing that tells an existing group from other error replies.
      // The try block sits inside the loop so that an existing group does not keep the later
      // topics from getting theirs.
      if (std::string_view(error.what()).find("BUSYGROUP") == std::string_view::npos) throw;
      logger.trace("Consume group {} already exists", ident_);
    }
  }
}

void RedisStream::set_position(std::string_view topic, std::string_view posi) {
  {
    const std::lock_guard lock(client_->mutex);
    (void)client_->client.command({"XGROUP", "SETID", topic, ident_, posi});
  }
  logger.info("Set {} to {}", topic, posi);
}

void RedisStream::write(std::string_view topic, const Message& proto_msg) {
  // The message is encoded before append() takes the lock, so a slow encoding does not hold up
  // other threads.
  append(topic, client_msg::serialize(proto_msg));
}

void RedisStream::append(std::string_view topic, std::string_view data) {
  const std::lock_guard lock(client_->mutex);
  (void)client_->client.command({"XADD", topic, "*", "data", data});
}

void RedisStream::append_pieces(std::string_view topic, std::span<const std::string_view> data) {
  const std::lock_guard lock(client_->mutex);
  const std::string_view argv[] = {"XADD", topic, "*", "data"};
  (void)client_->client.command_with_pieces(argv, data);
}

void RedisStream::ack(std::string_view topic, std::string_view message_id) {
  const std::lock_guard lock(client_->mutex);
  (void)client_->client.command({"XACK", topic, ident_, message_id});
}

void RedisStream::delete_(std::string_view topic) {
  // Held over all attempts: WATCH and MULTI are state of the connection, and another thread's
  // command sent in between would be queued into this transaction.
  const std::lock_guard lock(client_->mutex);
  redis::Client& client = client_->client;
  for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
    // WATCH makes EXEC refuse to run when a group was added (or anything else
    // changed) between reading the groups and the transaction.
    (void)client.command({"WATCH", topic});
    bool in_multi = false;
    try {
      redis::Reply groups;
      try {
        groups = client.command({"XINFO", "GROUPS", topic});
      } catch (const RedisReplyError& error) {
        // Without the stream there is nothing to empty, but the WATCH is still in force on the
        // shared connection and has to be lifted before returning.
        if (std::string_view(error.what()).find("no such key") == std::string_view::npos) throw;
        (void)client.command({"UNWATCH"});
        return;
      }
      // The group names read below are views into `groups`, which therefore lives until the
      // transaction is done.
      const redis::ReplyView list = groups.view();
      if (!list.is_array()) unexpected_reply("XINFO GROUPS");

      (void)client.command({"MULTI"});
      // Set only once MULTI has succeeded, so that the handler below picks DISCARD for an open
      // transaction and UNWATCH otherwise.
      in_multi = true;
      (void)client.command({"DEL", topic});
      // These commands are only queued until EXEC. For two groups the transaction holds three: the
      // DEL and two XGROUP CREATE, the first of which makes the stream anew through MKSTREAM.
      for (std::size_t g = 0; g < list.size(); ++g) {
        const redis::ReplyView group = list[g];
        std::optional<std::string_view> name;
        for (std::size_t i = 0; i + 1 < group.size(); i += 2) {
          if (group[i].is_string() && group[i].bytes() == "name") name = group[i + 1].bytes();
        }
        if (!name) unexpected_reply("XINFO GROUPS");
        (void)client.command({"XGROUP", "CREATE", topic, *name, "0", "MKSTREAM"});
      }
      redis::Reply results = client.command({"EXEC"});
      in_multi = false;
      const redis::ReplyView done = results.view();
      if (done.is_nil()) continue;  // the stream changed meanwhile: read its groups again
      // A command that fails inside a transaction does not make EXEC itself fail; its error is one
      // element of the result array and would go unnoticed without this loop. Redis does not roll
      // back the other commands.
      for (std::size_t i = 0; i < done.size(); ++i) {
        if (done[i].kind() == redis::ReplyView::Kind::error) {
          throw RedisReplyError(std::string(done[i].bytes()));
        }
      }
      return;
    } catch (...) {
      // Leave the shared connection as it was: no open transaction, no watch.
      if (client.connected()) {
        // An error reply or connection failure during the clean-up is swallowed so that the caller
        // gets the original exception.
        try {
          (void)client.command({in_multi ? "DISCARD" : "UNWATCH"});
        } catch (const RedisError&) {
        }
      }
      throw;
    }
  }
  throw RuntimeError("stream " + std::string(topic) + " kept changing while it was being deleted");
}

redis_stream::Cursor RedisStream::cursor(std::vector<std::string> topics, ReadOptions options,
                                         std::shared_ptr<redis::BulkTarget> target) const {
  return redis_stream::Cursor(url_, ident_, std::move(topics), options, std::move(target));
}

ReadRange<RedisStream::MessagePtr> RedisStream::read(std::vector<std::string> topics,
                                                     ReadOptions options) const {
  return ReadRange<MessagePtr>(cursor(std::move(topics), options),
                               [](std::string_view data) { return client_msg::deserialize(data); });
}

}  // namespace velmora
