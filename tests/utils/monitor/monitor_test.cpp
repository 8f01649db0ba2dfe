/*
 * Tests the base alert channel through subclasses that replace its transport. A level operation
 * needs a target; it logs the plain text, passes the prefixed text to _send_msg, and clears target
 * and mentions once that returns. If the transport throws, the log line stays and so does the
 * channel's state. The recording subclass keeps what the transport saw, and the blocking one holds
 * an operation open to show that a second thread has to wait.
 */
#include "velmora/utils/monitor/base.hpp"

#include <future>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"

namespace {

using velmora::LogLevel;
using velmora::Monitor;
using velmora::testing::LogCapture;
using velmora::testing::LogLine;
using velmora::testing::ScopedMinLevel;

// Holds copies, because the channel wipes its target and mentions after a successful send, before
// a test can look.
struct Sent {
  std::string text;
  std::string to;
  std::vector<std::string> at;
};

// Records each send with the state the transport saw; can be made to fail.
class RecordingMonitor : public Monitor {
 public:
  using Monitor::Monitor;
  std::vector<Sent> sent;
  bool fail = false;

 protected:
  void _send_msg(const std::string& msg) override {
    // Recorded before the throw, so a failed attempt counts as well: the retry test finds two
    // entries.
    sent.push_back({msg, _to, _at});
    if (fail) throw velmora::OSError("connection refused");
  }
};

const std::string kNoTarget = "Not set target chat_id, using 'def to(who)' first";

TEST(Monitor, LevelOperationsLogTheTextAndSendItPrefixed) {
  struct Case {
    void (Monitor::*operation)(std::string_view);
    const char* level;
    const char* prefix;
  };
  // For a warning the two names differ: the log level is WARNING, but the sent prefix is "WARN: ".
  const Case cases[] = {{&Monitor::info, "INFO", "INFO: "},
                        {&Monitor::error, "ERROR", "ERROR: "},
                        {&Monitor::warning, "WARNING", "WARN: "},
                        {&Monitor::debug, "DEBUG", "DEBUG: "}};
  for (const Case& c : cases) {
    LogCapture capture;
    RecordingMonitor channel;
    channel.to("ops").at("alice");
    (channel.*c.operation)("disk {0} full");
    // The text is data, not a format string: "{0}" has to come through unchanged in both the log
    // and the message.
    EXPECT_EQ(capture.messages(), (std::vector<LogLine>{{c.level, "disk {0} full"}}));
    ASSERT_EQ(channel.sent.size(), 1U);
    EXPECT_EQ(channel.sent[0].text, std::string(c.prefix) + "disk {0} full");
    EXPECT_EQ(channel.sent[0].to, "ops");
    EXPECT_EQ(channel.sent[0].at, std::vector<std::string>{"alice"});
    EXPECT_EQ(channel.target(), "");  // cleared after the send
    EXPECT_TRUE(channel.mentions().empty());
  }
}

TEST(Monitor, ChainsOnOneChannelAndTheLastTargetWins) {
  LogCapture capture;
  RecordingMonitor channel;
  // to() replaces the earlier target, while at() appends and keeps duplicates.
  Monitor& same = channel.to("first").at("bob").at("bob").to("second");
  EXPECT_EQ(&same, &channel);
  EXPECT_EQ(channel.mentions(), (std::vector<std::string>{"bob", "bob"}));
  // An empty text is still logged and sent; the message is then just the prefix.
  channel.info("");
  ASSERT_EQ(channel.sent.size(), 1U);
  EXPECT_EQ(channel.sent[0].to, "second");
  EXPECT_EQ(channel.sent[0].text, "INFO: ");
  EXPECT_EQ(capture.messages(), (std::vector<LogLine>{{"INFO", ""}}));
}

TEST(Monitor, WithoutATargetRaisesAndChangesNothing) {
  LogCapture capture;
  RecordingMonitor channel;
  channel.at("carol");
  // Setting an empty target is the same as setting none.
  channel.to("");
  try {
    channel.error("lost");
    FAIL() << "no error";
  } catch (const velmora::ValueError& error) {
    EXPECT_EQ(error.what(), kNoTarget);
  }
  // The target is checked first, so a rejected alert leaves neither a log line nor a send, and the
  // mention survives.
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_TRUE(channel.sent.empty());
  EXPECT_EQ(channel.mentions(), std::vector<std::string>{"carol"});

  channel.to("ops").error("found");  // the earlier mention is still there
  ASSERT_EQ(channel.sent.size(), 1U);
  EXPECT_EQ(channel.sent[0].text, "ERROR: found");
  EXPECT_EQ(channel.sent[0].at, std::vector<std::string>{"carol"});

  // The successful send above cleared the target, so the next alert needs a new one.
  EXPECT_THROW(channel.info("again without a target"), velmora::ValueError);
}

TEST(Monitor, AFailedSendKeepsTargetAndMentionsAfterLogging) {
  LogCapture capture;
  RecordingMonitor channel;
  channel.fail = true;
  channel.to("ops").at("dave");
  EXPECT_THROW(channel.warning("slow"), velmora::OSError);
  EXPECT_EQ(capture.messages(), (std::vector<LogLine>{{"WARNING", "slow"}}));
  EXPECT_EQ(channel.target(), "ops");
  EXPECT_EQ(channel.mentions(), std::vector<std::string>{"dave"});

  channel.fail = false;
  channel.error("retry");  // same target and mentions without a new `to`
  // Index 0 is the failed attempt; index 1 is the retry with the state that was kept.
  ASSERT_EQ(channel.sent.size(), 2U);
  EXPECT_EQ(channel.sent[1].to, "ops");
  EXPECT_EQ(channel.sent[1].at, std::vector<std::string>{"dave"});
}

TEST(Monitor, ADebugAlertIsSentEvenWhenTheLoggerDropsDebug) {
  // The log threshold applies to the log line alone: debug() must reach the transport even when
  // its line is dropped.
  ScopedMinLevel info(LogLevel::INFO);
  LogCapture capture(LogLevel::INFO);
  RecordingMonitor channel;
  channel.to("ops").debug("detail");
  EXPECT_TRUE(capture.messages().empty());
  ASSERT_EQ(channel.sent.size(), 1U);
  EXPECT_EQ(channel.sent[0].text, "DEBUG: detail");
}

TEST(Monitor, WithoutATransportLogsThenRaisesNotImplemented) {
  LogCapture capture;
  // The base class can be created directly, here with its target and mention given up front, but
  // its own _send_msg raises.
  Monitor channel("ops", {"erin"});
  try {
    channel.info("nowhere");
    FAIL() << "no error";
  } catch (const velmora::NotImplementedError& error) {
    EXPECT_STREQ(error.what(), "");
  }
  EXPECT_EQ(capture.messages(), (std::vector<LogLine>{{"INFO", "nowhere"}}));
  EXPECT_EQ(channel.target(), "ops");
  EXPECT_EQ(channel.mentions(), std::vector<std::string>{"erin"});
}

// The transport waits inside the level operation until released.
class BlockingMonitor : public Monitor {
 public:
  // A promise can be set once, so an object of this type supports a single send.
  std::promise<void> entered;
  std::shared_future<void> release;
  std::vector<std::string> seen_targets;

 protected:
  void _send_msg(const std::string&) override {
    // The target is noted before and after the wait; a change made by another thread in between
    // would make the two entries differ.
    seen_targets.push_back(_to);
    entered.set_value();
    release.wait();
    seen_targets.push_back(_to);
  }
};

TEST(Monitor, AnotherThreadWaitsForTheWholeLevelOperation) {
  BlockingMonitor channel;
  std::promise<void> go;
  channel.release = go.get_future().share();
  channel.to("ops");
  auto sending = std::async(std::launch::async, [&] { channel.error("first"); });
  // Wait until the first alert is inside the transport, so that the second thread's call falls
  // into the middle of that operation.
  channel.entered.get_future().wait();

  std::promise<void> about_to_call;
  auto retarget = std::async(std::launch::async, [&] {
    // This signals just before to() is called, so the thread may or may not be blocked yet when go
    // is set. The expected result is the same either way.
    about_to_call.set_value();
    channel.to("other").at("frank");
  });
  about_to_call.get_future().wait();
  go.set_value();
  // get() rethrows whatever the thread threw, so a failed alert would fail the test here.
  sending.get();
  retarget.get();

  // The send saw its own target throughout, and the other thread's chain was
  // neither mixed into it nor wiped by its clean-up.
  EXPECT_EQ(channel.seen_targets, (std::vector<std::string>{"ops", "ops"}));
  EXPECT_EQ(channel.target(), "other");
  EXPECT_EQ(channel.mentions(), std::vector<std::string>{"frank"});
}

}  // namespace
