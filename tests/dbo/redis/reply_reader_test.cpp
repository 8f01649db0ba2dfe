// The reply reader against hiredis' reader on the same bytes, whole and cut at
// every point, what it refuses, and long strings handed to a target.
#include <gtest/gtest.h>
extern "C" {
#include <hiredis/sds.h>
}
#include <hiredis/hiredis.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "velmora/dbo/redis/reply_reader.hpp"

namespace {

using velmora::redis::Reply;
using velmora::redis::ReplyProtocolError;
using velmora::redis::ReplyReader;
using velmora::redis::ReplyView;

// The tree as text, the same for both readers' nodes.
std::string describe(const redisReply* node) {
  switch (node->type) {
    case REDIS_REPLY_STRING:
      return "$" + std::string(node->str, node->len);
    case REDIS_REPLY_STATUS:
      return "+" + std::string(node->str, node->len);
    case REDIS_REPLY_ERROR:
      return "-" + std::string(node->str, node->len);
    case REDIS_REPLY_INTEGER:
      return ":" + std::to_string(node->integer);
    case REDIS_REPLY_NIL:
      return "nil";
    case REDIS_REPLY_ARRAY: {
      std::string out = "[";
      for (std::size_t i = 0; i < node->elements; ++i) {
        out += (i > 0 ? "," : "") + describe(node->element[i]);
      }
      return out + "]";
    }
    default:
      return "?";
  }
}

std::string describe(ReplyView view) {
  switch (view.kind()) {
    case ReplyView::Kind::string:
      return "$" + std::string(view.bytes());
    case ReplyView::Kind::status:
      return "+" + std::string(view.bytes());
    case ReplyView::Kind::error:
      return "-" + std::string(view.bytes());
    case ReplyView::Kind::integer:
      return ":" + std::to_string(view.integer());
    case ReplyView::Kind::nil:
      return "nil";
    case ReplyView::Kind::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < view.size(); ++i) {
        out += (i > 0 ? "," : "") + describe(view[i]);
      }
      return out + "]";
    }
  }
  return "?";
}

std::vector<std::string> hiredis_replies(const std::string& bytes) {
  redisReader* reader = redisReaderCreate();
  redisReaderFeed(reader, bytes.data(), bytes.size());
  std::vector<std::string> out;
  for (;;) {
    void* reply = nullptr;
    if (redisReaderGetReply(reader, &reply) != REDIS_OK || reply == nullptr) break;
    out.push_back(describe(static_cast<redisReply*>(reply)));
    freeReplyObject(reply);
  }
  redisReaderFree(reader);
  return out;
}

// Feeds `bytes` in pieces of at most `step` bytes, as a socket would hand them
// over, and takes every reply that becomes whole.
std::vector<Reply> feed(ReplyReader& reader, const std::string& bytes, std::size_t step) {
  std::vector<Reply> kept;  // earlier replies stay valid while later ones are read
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    while (std::optional<Reply> reply = reader.received(n)) {
      kept.push_back(std::move(*reply));
      n = 0;
    }
  };
  take(0);
  while (at < bytes.size()) {
    const std::span<char> room = reader.room();
    const std::size_t n = std::min({room.size(), step, bytes.size() - at});
    std::memcpy(room.data(), bytes.data() + at, n);
    at += n;
    take(n);
  }
  return kept;
}

std::vector<std::string> our_replies(ReplyReader& reader, const std::string& bytes,
                                     std::size_t step) {
  std::vector<std::string> out;
  for (const Reply& reply : feed(reader, bytes, step)) out.push_back(describe(reply.view()));
  return out;
}

std::string bulk(const std::string& s) {
  return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n";
}

TEST(ReplyReader, MatchesHiredisWholeAndCutAnywhere) {
  const std::string binary("a\r\nb\0c\r", 7);
  const std::vector<std::string> cases = {
      "+OK\r\n",
      "-ERR unknown command\r\n",
      ":0\r\n:-42\r\n:9223372036854775807\r\n",
      "$-1\r\n*-1\r\n*0\r\n$0\r\n\r\n",
      bulk(binary),
      "*2\r\n" + bulk("key") + "*3\r\n:1\r\n$-1\r\n*1\r\n*1\r\n+deep\r\n",
      // XREADGROUP's shape: streams, entries, field lists.
      "*1\r\n*2\r\n" + bulk("topic") + "*2\r\n*2\r\n" + bulk("1-0") + "*2\r\n" + bulk("data") +
          bulk(std::string(300, 'x')) + "*2\r\n" + bulk("1-1") + "$-1\r\n",
      // Two replies in one read.
      "+first\r\n" + bulk("second"),
  };
  for (const std::string& bytes : cases) {
    const std::vector<std::string> expected = hiredis_replies(bytes);
    for (std::size_t step : {bytes.size(), std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
      ReplyReader reader;
      EXPECT_EQ(our_replies(reader, bytes, step), expected) << bytes << " in steps of " << step;
    }
  }
}

// Strings larger than a block, and a reply of many of them, arrive intact
// whatever the reads' sizes; the reader is reused from reply to reply.
TEST(ReplyReader, LargeStringsAcrossBlocks) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  std::string reply = "*4\r\n" + bulk(big) + bulk("small") + bulk(big.substr(1000)) + ":7\r\n";
  // A string whose header ends a block, and a reply after a large one.
  reply += "*2\r\n" + bulk(std::string(64 * 1024 - 20, 'y')) + bulk(std::string(70000, 'z'));
  const std::vector<std::string> expected = hiredis_replies(reply);
  ASSERT_EQ(expected.size(), 2u);
  ReplyReader reader;
  for (std::size_t step : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{4093}}) {
    EXPECT_EQ(our_replies(reader, reply, step), expected) << "steps of " << step;
  }
}

TEST(ReplyReader, RefusesBytesOutsideTheProtocol) {
  const std::vector<std::string> cases = {
      "?what\r\n",       "\r\n", ":12x\r\n", ":\r\n", "$-2\r\n", "$abc\r\n", "*-5\r\n",
      "$3\r\nabcde\r\n",  // the string's bytes do not end where its length says
      "*1\r\n!\r\n",
  };
  for (const std::string& bytes : cases) {
    ReplyReader reader;
    const std::span<char> room = reader.room();
    ASSERT_GE(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    EXPECT_THROW((void)reader.received(bytes.size()), ReplyProtocolError) << bytes;
    // After a reset the reader starts afresh.
    reader.reset();
    EXPECT_EQ(our_replies(reader, "+OK\r\n", 5), std::vector<std::string>{"+OK"});
  }
}

// A target that takes every string starting with "take:" once `kept` bytes
// of it are there, into memory of its own; it declines the others.
class TakingTarget : public velmora::redis::BulkTarget {
 public:
  explicit TakingTarget(std::size_t kept) : kept_(kept) {}

  Decision place(std::string_view head, std::size_t length) override {
    ++shown_;
    if (head.size() < 5) return {Decision::Kind::wait};
    if (head.substr(0, 5) != "take:") return {Decision::Kind::decline};
    if (head.size() < kept_) return {Decision::Kind::wait};
    taken_.push_back({head.data(), std::string(length - kept_, '\0')});
    return {Decision::Kind::take, kept_, taken_.back().rest.data()};
  }
  void forget() noexcept override { taken_.clear(); }

  // The whole string the reply shows as `kept`: the kept bytes and the rest.
  std::string whole(std::string_view kept) const {
    for (const Taken& taken : taken_) {
      if (taken.head == kept.data()) return std::string(kept) + taken.rest;
    }
    return std::string(kept);
  }

  std::size_t shown_ = 0;

 private:
  struct Taken {
    const char* head;
    std::string rest;
  };
  std::size_t kept_;
  std::deque<Taken> taken_;  // each one's memory stays put
};

// The tree as text, with taken strings whole again.
std::string describe(ReplyView view, const TakingTarget& target) {
  if (view.kind() == ReplyView::Kind::string) return "$" + target.whole(view.bytes());
  if (view.kind() != ReplyView::Kind::array) return describe(view);
  std::string out = "[";
  for (std::size_t i = 0; i < view.size(); ++i) {
    out += (i > 0 ? "," : "") + describe(view[i], target);
  }
  return out + "]";
}

std::string patterned(std::string prefix, std::size_t size) {
  prefix.resize(size);
  for (std::size_t i = 5; i < size; ++i) prefix[i] = static_cast<char>(i * 131 + 7);
  return prefix;
}

// Taken strings reach the target's memory and their kept bytes stay in the
// reply, whatever the reads' sizes; declined, short and later strings read as
// without a target.
TEST(ReplyReader, HandsLongStringsToATarget) {
  constexpr std::size_t kLong = velmora::redis::BulkTarget::kMinLength;
  const std::string taken = patterned("take:", 3 * kLong + 11);
  const std::string declined = patterned("keep:", kLong);
  const std::string reply = "*5\r\n" + bulk(taken) + bulk("take:short") + bulk(declined) +
                            bulk(patterned("take:", kLong + 1)) + ":3\r\n" + "+next\r\n";
  const std::vector<std::string> expected = hiredis_replies(reply);
  ASSERT_EQ(expected.size(), 2u);
  for (const std::size_t kept : {std::size_t{5}, std::size_t{1000}, kLong}) {
    for (std::size_t step : {reply.size(), std::size_t{65536}, std::size_t{4093}, std::size_t{7}}) {
      TakingTarget target(kept);
      ReplyReader reader;
      reader.set_target(&target);
      const std::vector<Reply> kept_replies = feed(reader, reply, step);
      std::vector<std::string> got;
      for (const Reply& whole : kept_replies) got.push_back(describe(whole.view(), target));
      EXPECT_EQ(got, expected) << "kept " << kept << ", steps of " << step;
      // The kept bytes alone stand in the reply.
      ASSERT_EQ(kept_replies.size(), 2u);
      EXPECT_EQ(kept_replies[0].view()[0].bytes(), std::string_view(taken).substr(0, kept));
      EXPECT_EQ(kept_replies[0].view()[2].bytes(), declined);
      EXPECT_GE(target.shown_, 3u);  // the long strings, some more than once
    }
  }
}

// A taken string whose bytes are not followed by CRLF still breaks the protocol.
TEST(ReplyReader, ATakenStringMustEndInCrlf) {
  const std::string taken = patterned("take:", velmora::redis::BulkTarget::kMinLength);
  for (const std::string& bytes :
       {"$" + std::to_string(taken.size()) + "\r\n" + taken + "xy",
        "$" + std::to_string(taken.size() - 1) + "\r\n" + taken + "\r\n"}) {
    TakingTarget target(16);
    ReplyReader reader;
    reader.set_target(&target);
    EXPECT_THROW((void)feed(reader, bytes, bytes.size()), ReplyProtocolError);
  }
}

}  // namespace
