// RedisStream against the Redis of scripts/services: groups, positions, the two
// phases of a read, acknowledgement timing, failures and delete_. Every test
// uses streams and a group name of its own.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "tests/support/log_capture.hpp"
#include "tests/support/service_env.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/redis/client.hpp"
#include "velmora/dbo/redis_stream.hpp"
#include "velmora/protos/client_msg.hpp"

namespace {

using velmora::ReadOptions;
using velmora::RedisSetting;
using velmora::RedisStream;
using velmora::redis::Client;
using velmora::redis::parse_url;
using velmora::testing::LogCapture;
using velmora::testing::service_env;
using Strings = std::vector<std::string>;

std::string as_bytes(std::string_view data) {
  return std::string(data);
}
std::string_view raw_encoder(const std::string& bytes) {
  return bytes;
}

std::string test_name() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class RedisStreamTest : public ::testing::Test {
 protected:
  RedisStreamTest()
      : raw_(parse_url(service_env("REDIS_URL"))),
        ident_("velmora-test-" + test_name() + "-" + std::to_string(::getpid())),
        stream_(RedisSetting{.url = service_env("REDIS_URL"), .ident = ident_}) {}

  ~RedisStreamTest() override {
    for (const auto& key : keys_) (void)raw_.command({"DEL", key});
  }

  // A stream key of this test alone, removed afterwards.
  std::string key(std::string_view what) {
    keys_.push_back("velmora-test:" + test_name() + ":" + std::string(what) + ":" +
                    std::to_string(::getpid()));
    return keys_.back();
  }

  // Appends an entry without RedisStream; returns its id.
  std::string add(const std::string& topic, std::string_view data, std::string_view id = "*",
                  std::string_view field = "data") {
    return std::string(raw_.command({"XADD", topic, id, field, data}).view().bytes());
  }

  // The ids in the consumer's pending list, oldest first.
  Strings pending(const std::string& topic) {
    const auto reply = raw_.command({"XPENDING", topic, ident_, "-", "+", "100"});
    Strings ids;
    for (std::size_t i = 0; i < reply.view().size(); ++i) {
      ids.emplace_back(reply.view()[i][0].bytes());
    }
    return ids;
  }

  // Every element a read gives until it ends.
  template <class Range>
  static Strings drain(Range& range) {
    Strings out;
    while (auto element = range.next()) out.push_back(*element);
    return out;
  }

  Client raw_;
  std::string ident_;
  RedisStream stream_;
  Strings keys_;
};

TEST_F(RedisStreamTest, EnsureGroupCreatesOnceAndThenFindsTheGroup) {
  const std::string topic = key("s");
  LogCapture capture;
  stream_.ensure_group({topic, topic});
  stream_.ensure_group({topic});
  const Strings expected = {"Create consume group " + ident_ + " success",
                            "Consume group " + ident_ + " already exists",
                            "Consume group " + ident_ + " already exists"};
  EXPECT_EQ(capture.messages_at("TRACE"), expected);

  // A missing stream is made, with the group before its first entry.
  EXPECT_EQ(raw_.command({"XLEN", topic}).view().integer(), 0);
  const auto groups = raw_.command({"XINFO", "GROUPS", topic});
  ASSERT_EQ(groups.view().size(), 1u);
  EXPECT_EQ(groups.view()[0][1].bytes(), ident_);
  EXPECT_EQ(groups.view()[0][7].bytes(), "0-0");
}

TEST_F(RedisStreamTest, EnsureGroupStopsAtAKeyOfAnotherType) {
  const std::string first = key("first");
  const std::string wrong = key("wrong");
  const std::string last = key("last");
  (void)raw_.command({"SET", wrong, "text"});
  LogCapture capture;
  try {
    stream_.ensure_group({first, wrong, last});
    ADD_FAILURE() << "no error";
  } catch (const velmora::RedisReplyError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("WRONGTYPE", 0), 0u) << error.what();
  }
  EXPECT_EQ(capture.messages_at("TRACE"), Strings{"Create consume group " + ident_ + " success"});
  EXPECT_EQ(raw_.command({"EXISTS", first}).view().integer(), 1);
  EXPECT_EQ(raw_.command({"EXISTS", last}).view().integer(), 0);
}

TEST_F(RedisStreamTest, RoundTripKeepsEveryByteInOrder) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  std::string big(300'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 1);
  const Strings payloads = {"", std::string("\0", 1), std::string("\xff\x00\xff", 3), big, "plain"};
  for (const auto& payload : payloads) stream_.write(topic, payload, raw_encoder);

  const auto entries = raw_.command({"XRANGE", topic, "-", "+"});
  ASSERT_EQ(entries.view().size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const auto fields = entries.view()[i][1];
    ASSERT_EQ(fields.size(), 2u);  // the one field "data"
    EXPECT_EQ(fields[0].bytes(), "data");
    EXPECT_EQ(fields[1].bytes(), payloads[i]);
  }

  auto range = stream_.read({topic}, {.block = 200}, as_bytes);
  EXPECT_EQ(drain(range), payloads);
  EXPECT_TRUE(pending(topic).empty());  // the last one too, before the empty request
}

TEST_F(RedisStreamTest, RangeForLoopTakesElementsLazily) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  add(topic, "a");
  add(topic, "b");
  Strings seen;
  auto range = stream_.read({topic}, {.block = 200}, as_bytes);
  for (const std::string& element : range) seen.push_back(element);
  EXPECT_EQ(seen, (Strings{"a", "b"}));
}

TEST_F(RedisStreamTest, EntryTakenAndDroppedIsDeliveredAgainFirst) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  const std::string one = add(topic, "one");
  const std::string two = add(topic, "two");
  {
    auto range = stream_.read({topic}, {.block = 200}, as_bytes);
    EXPECT_EQ(range.next(), "one");
    EXPECT_EQ(pending(topic), Strings{one});
  }  // dropped: nothing is acknowledged on its behalf
  EXPECT_EQ(pending(topic), Strings{one});

  auto range = stream_.read({topic}, {.block = 200}, as_bytes);
  EXPECT_EQ(range.next(), "one");  // from the pending list
  EXPECT_EQ(range.next(), "two");  // new; "one" was acknowledged on the way
  EXPECT_EQ(pending(topic), Strings{two});
  EXPECT_EQ(range.next(), std::nullopt);
  EXPECT_TRUE(pending(topic).empty());
}

TEST_F(RedisStreamTest, AckRemovesAnEntryFromThePendingList) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  const std::string id = add(topic, "x");
  auto range = stream_.read({topic}, {.block = 200}, as_bytes);
  EXPECT_EQ(range.next(), "x");
  stream_.ack(topic, id);
  EXPECT_TRUE(pending(topic).empty());
}

TEST_F(RedisStreamTest, DiscardPendingAcknowledgesWithoutDelivering) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  add(topic, "a");
  add(topic, "b");
  add(topic, "c");
  {
    auto range = stream_.read({topic}, {.count = 2}, as_bytes);
    EXPECT_EQ(range.next(), "a");  // "b" came in the same reply, never produced
  }
  EXPECT_EQ(pending(topic).size(), 2u);
  add(topic, "d");

  Strings decoded;
  auto range =
      stream_.read({topic}, {.discard_pending = true, .block = 200}, [&](std::string_view data) {
        decoded.emplace_back(data);
        return std::string(data);
      });
  EXPECT_EQ(drain(range), (Strings{"c", "d"}));
  EXPECT_EQ(decoded, (Strings{"c", "d"}));  // "a" and "b" were never decoded
  EXPECT_TRUE(pending(topic).empty());
}

TEST_F(RedisStreamTest, BlockEndsAnIdleLivePhaseQuietly) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  LogCapture capture;
  auto range = stream_.read({topic}, {.block = 200}, as_bytes);
  EXPECT_EQ(range.next(), std::nullopt);
  EXPECT_EQ(range.next(), std::nullopt);  // ended for good, nothing more sent or logged
  EXPECT_EQ(capture.messages_at("TRACE"), (Strings{"reading pending msg", "reading latest msg"}));
}

TEST_F(RedisStreamTest, TraceLinesOfBothPhases) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  add(topic, "old");
  {
    auto range = stream_.read({topic}, {}, as_bytes);
    ASSERT_EQ(range.next(), "old");
  }
  add(topic, "new");

  LogCapture capture;
  auto range = stream_.read({topic}, {.block = 200}, as_bytes);
  EXPECT_EQ(drain(range), (Strings{"old", "new"}));
  const Strings lines = capture.messages_at("TRACE");
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "reading pending msg");
  EXPECT_EQ(lines[2], "reading pending msg");
  EXPECT_EQ(lines[3], "reading latest msg");
  EXPECT_EQ(lines[5], "reading latest msg");
  // The elapsed seconds in their shortest round-trip form, then "s".
  for (const auto& [line, prefix] : {std::pair{lines[1], "read pending msg cost: "},
                                     std::pair{lines[4], "read latest time: "}}) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(velmora::starts_with(line, prefix));
    ASSERT_TRUE(velmora::ends_with(line, "s"));
    const std::string number = line.substr(std::string_view(prefix).size(),
                                           line.size() - std::string_view(prefix).size() - 1);
    const double seconds = std::stod(number);
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 60.0);
    EXPECT_EQ(velmora::format_float(seconds), number);
  }
}

TEST_F(RedisStreamTest, CountTwoOverTwoTopicsAcknowledgesBeforeTheNextRequest) {
  const std::string a = key("a");
  const std::string b = key("b");
  stream_.ensure_group({a, b});
  Strings ids;
  for (const char* data : {"a1", "a2", "a3"}) ids.push_back(add(a, data));
  for (const char* data : {"b1", "b2", "b3"}) ids.push_back(add(b, data));

  LogCapture capture;
  auto range = stream_.read({a, b}, {.count = 2, .block = 200}, as_bytes);
  Strings first_request;
  for (int i = 0; i < 4; ++i) first_request.push_back(range.next().value());
  EXPECT_EQ(capture.count("TRACE", "reading latest msg"), 1u);
  std::sort(first_request.begin(), first_request.end());
  EXPECT_EQ(first_request, (Strings{"a1", "a2", "b1", "b2"}));

  const std::string fifth = range.next().value();
  EXPECT_EQ(capture.count("TRACE", "reading latest msg"), 2u);
  // The four of the first reply were acknowledged; left are the two of the second
  // reply, one of them just produced.
  EXPECT_EQ(pending(a), Strings{ids[2]});
  EXPECT_EQ(pending(b), Strings{ids[5]});
  Strings second_request = {fifth, range.next().value()};
  std::sort(second_request.begin(), second_request.end());
  EXPECT_EQ(second_request, (Strings{"a3", "b3"}));
  EXPECT_EQ(range.next(), std::nullopt);
}

TEST_F(RedisStreamTest, TopicListedTwiceIsReadOnce) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  add(topic, "1");
  add(topic, "2");
  LogCapture capture;
  auto range = stream_.read({topic, topic}, {.block = 200}, as_bytes);
  EXPECT_EQ(range.next(), "1");
  // Sent twice, the key would bring a second entry in the same reply.
  EXPECT_EQ(range.next(), "2");
  EXPECT_EQ(capture.count("TRACE", "reading latest msg"), 2u);
}

TEST_F(RedisStreamTest, SetPositionSkipsTheEntryAtTheMarker) {
  const std::string topic = key("s");
  add(topic, "m0", "1000-0");
  add(topic, "m1", "1000-1");
  add(topic, "m2", "2000-0");
  stream_.ensure_group({topic});
  LogCapture capture;
  stream_.set_position(topic, "1000-0");
  EXPECT_EQ(capture.messages_at("INFO"), Strings{"Set " + topic + " to 1000-0"});

  auto range = stream_.read({topic}, {.discard_pending = true, .block = 200}, as_bytes);
  EXPECT_EQ(drain(range), (Strings{"m1", "m2"}));

  const std::string without_group = key("nogroup");
  add(without_group, "x");
  EXPECT_THROW(stream_.set_position(without_group, "1000-0"), velmora::RedisReplyError);
  EXPECT_EQ(capture.messages_at("INFO").size(), 1u);  // no line for the failure
}

TEST_F(RedisStreamTest, StreamWithoutTheGroupFailsAtTheFirstElement) {
  const std::string topic = key("s");
  add(topic, "x");
  auto range = stream_.read({topic}, {.block = 200}, as_bytes);
  try {
    (void)range.next();
    ADD_FAILURE() << "no error";
  } catch (const velmora::RedisReplyError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("NOGROUP", 0), 0u) << error.what();
  }
  EXPECT_EQ(range.next(), std::nullopt);  // a failed read has ended

  auto no_topics = stream_.read({}, {.block = 200}, as_bytes);
  EXPECT_THROW((void)no_topics.next(), velmora::RedisReplyError);
}

TEST_F(RedisStreamTest, NothingIsSentBeforeTheFirstElement) {
  const std::string topic = key("s");
  // Made before the group exists: a request sent now would fail with NOGROUP.
  auto range = stream_.read({topic}, {.block = 200}, as_bytes);
  stream_.ensure_group({topic});
  add(topic, "x");
  EXPECT_EQ(range.next(), "x");

  RedisStream unreachable(RedisSetting{.url = "redis://127.0.0.1:1/0", .ident = ident_});
  auto never = unreachable.read({topic});
  EXPECT_THROW((void)never.next(), velmora::RedisConnectionError);
}

TEST_F(RedisStreamTest, DecoderFailureEndsTheReadAndLeavesTheEntryPending) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  add(topic, "good");
  const std::string bad = add(topic, "bad");
  add(topic, "after");
  auto picky = [](std::string_view data) {
    if (data == "bad") throw std::runtime_error("cannot decode");
    return std::string(data);
  };
  auto range = stream_.read({topic}, {.block = 200}, picky);
  EXPECT_EQ(range.next(), "good");
  EXPECT_THROW((void)range.next(), std::runtime_error);
  EXPECT_EQ(pending(topic), Strings{bad});  // "good" acknowledged, "bad" not
  EXPECT_EQ(range.next(), std::nullopt);

  auto again = stream_.read({topic}, {.block = 200}, as_bytes);
  EXPECT_EQ(drain(again), (Strings{"bad", "after"}));
}

TEST_F(RedisStreamTest, EntryWithoutDataFailsUnlessPendingIsDiscarded) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  add(topic, "x", "*", "other");
  add(topic, "next");
  auto range = stream_.read({topic}, {.block = 200}, as_bytes);
  EXPECT_THROW((void)range.next(), velmora::KeyError);

  auto failing_again = stream_.read({topic}, {.block = 200}, as_bytes);
  EXPECT_THROW((void)failing_again.next(), velmora::KeyError);  // met first in the pending phase

  auto discarding = stream_.read({topic}, {.discard_pending = true, .block = 200}, as_bytes);
  EXPECT_EQ(drain(discarding), Strings{"next"});
  EXPECT_TRUE(pending(topic).empty());
}

TEST_F(RedisStreamTest, JsonDecoderGivesParsedValues) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  add(topic, R"({"trade_date":"20240105","broker":"b","account_id":"1","status":1,"version":3})");
  add(topic, "[1, 2]");
  auto range = stream_.read({topic}, {.block = 200},
                            [](std::string_view data) { return nlohmann::json::parse(data); });
  const auto notice = range.next().value();
  EXPECT_EQ(notice.at("status"), 1);
  EXPECT_EQ(notice.at("trade_date"), "20240105");
  EXPECT_EQ(range.next().value(), nlohmann::json::array({1, 2}));
}

TEST_F(RedisStreamTest, DefaultCodecRoundTrip) {
  namespace client_msg = velmora::client_msg;
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  client_msg::Ping ping;
  ping.set_msg_type(client_msg::MsgType::ping);
  ping.set_msg_sequence(5);
  stream_.write(topic, ping);

  const auto entries = raw_.command({"XRANGE", topic, "-", "+"});
  ASSERT_EQ(entries.view().size(), 1u);
  EXPECT_EQ(entries.view()[0][1][1].bytes(), client_msg::serialize(ping));

  auto range = stream_.read({topic}, {.block = 200});
  const auto message = range.next();
  ASSERT_TRUE(message.has_value());
  ASSERT_EQ(typeid(**message), typeid(client_msg::Ping));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(**message, ping));
  EXPECT_FALSE(range.next().has_value());
}

TEST_F(RedisStreamTest, DeleteEmptiesTheStreamAndKeepsItsGroups) {
  const std::string topic = key("s");
  stream_.ensure_group({topic});
  (void)raw_.command({"XGROUP", "CREATE", topic, "other-group", "$"});
  add(topic, "old1");
  add(topic, "old2");
  {
    auto range = stream_.read({topic}, {}, as_bytes);
    ASSERT_EQ(range.next(), "old1");  // left pending
  }

  stream_.delete_(topic);
  EXPECT_EQ(raw_.command({"XLEN", topic}).view().integer(), 0);
  const auto groups = raw_.command({"XINFO", "GROUPS", topic});
  Strings names;
  for (std::size_t i = 0; i < groups.view().size(); ++i) {
    const auto group = groups.view()[i];
    names.emplace_back(group[1].bytes());
    EXPECT_EQ(group[5].integer(), 0);    // pending
    EXPECT_EQ(group[7].bytes(), "0-0");  // last-delivered-id
  }
  std::sort(names.begin(), names.end());
  Strings expected = {ident_, "other-group"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  stream_.write(topic, std::string("fresh"), raw_encoder);
  auto range = stream_.read({topic}, {.block = 200}, as_bytes);
  EXPECT_EQ(drain(range), Strings{"fresh"});
}

TEST_F(RedisStreamTest, DeleteOfAMissingOrWrongKey) {
  const std::string missing = key("missing");
  stream_.delete_(missing);
  EXPECT_EQ(raw_.command({"EXISTS", missing}).view().integer(), 0);

  const std::string wrong = key("wrong");
  (void)raw_.command({"SET", wrong, "text"});
  EXPECT_THROW(stream_.delete_(wrong), velmora::RedisReplyError);
  // The shared connection is left with no transaction or watch.
  const std::string topic = key("s");
  stream_.write(topic, std::string("x"), raw_encoder);
  EXPECT_EQ(raw_.command({"XLEN", topic}).view().integer(), 1);
  EXPECT_EQ(raw_.command({"GET", wrong}).view().bytes(), "text");
}

}  // namespace
