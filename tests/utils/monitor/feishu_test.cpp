/*
 * Drives the alert channel against a stub service and checks the requests it makes, the text it
 * builds and the state it is left in. A test chains a target and optional mentions, then calls a
 * level operation, which looks the target up in the user and chat tables, obtains a token and
 * posts the message with it. A refusal answered by the service is logged and the channel is
 * cleared. A failed connection, a timeout or an unreadable reply raises instead and leaves the
 * target set for another try.
 */
#include "velmora/utils/monitor/feishu.hpp"

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/feishu_stub.hpp"
#include "tests/support/log_capture.hpp"
#include "velmora/core/errors.hpp"

namespace {

using velmora::Feishu;
using velmora::testing::FeishuLogCapture;
using velmora::testing::FeishuStub;
using velmora::testing::LogCapture;

// The tables overlap on purpose: "both" is in each of them, so the id that gets sent shows which
// table was asked first. "desk" is a chat alone, which makes it a valid target but not a valid
// mention.
const Feishu::Table kUsers = {
    {"alice", "ou_alice"}, {"bob", "ou_bob"}, {"both", "ou_both"}, {"all", "all"}};
const Feishu::Table kChats = {{"ops", "oc_ops"}, {"both", "oc_both"}, {"desk", "oc_desk"}};

class FeishuTest : public ::testing::Test {
 protected:
  // Starts with no target and no mentions, so a test sets both through to() and at().
  Feishu channel() const {
    return Feishu("", {}, stub_.app_id(), stub_.app_secret(), kUsers, kChats, stub_.service());
  }
  // Nothing secret reached any of these texts.
  void expect_no_secrets(const std::vector<std::string>& texts) const {
    // The token list is read at the time of the call, so call this after the sends whose tokens it
    // should cover.
    std::vector<std::string> secrets = stub_.issued_tokens();
    secrets.push_back(stub_.app_secret());
    for (const std::string& text : texts) {
      for (const std::string& secret : secrets) {
        EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(secret)));
      }
    }
  }

  FeishuStub stub_;
};

TEST_F(FeishuTest, ResolvesTheTargetUsersFirstThenChats) {
  struct Case {
    const char* target;
    const char* type;
    const char* id;
  };
  // "both" has to give ou_both although oc_both exists too, and "all" passes through the user
  // table as an ordinary entry.
  const Case cases[] = {{"alice", "open_id", "ou_alice"},
                        {"ops", "chat_id", "oc_ops"},
                        {"both", "open_id", "ou_both"},
                        {"all", "open_id", "all"}};
  for (const Case& c : cases) {
    Feishu feishu = channel();
    const velmora::TARGET target = c.target;
    feishu.to(target).info("hello");
    // The stub keeps requests from earlier cases, so the newest one is at the back.
    const auto sent = stub_.message_requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().receive_id_type, c.type) << c.target;
    EXPECT_EQ(sent.back().json.at("receive_id"), c.id) << c.target;
  }
}

TEST_F(FeishuTest, AnUnknownTargetRaisesBeforeAnythingIsSentAndKeepsTheChannel) {
  for (const char* target : {"nobody", "ou_alice", "oc_ops"}) {  // ids are not names
    Feishu feishu = channel();
    feishu.to(target).at("alice");
    try {
      feishu.error("x");
      FAIL() << target;
    } catch (const velmora::ValueError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Invalid user: ") + target);
    }
    // The lookup failed before the clean-up, so the caller can correct the target and keep the
    // mentions.
    EXPECT_EQ(feishu.target(), target);
    EXPECT_EQ(feishu.mentions(), std::vector<std::string>{"alice"});
  }
  // Not even a token was requested: the target is resolved before the first network call.
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(FeishuTest, MentionsKeepUserNamesAndIdsInOrderAndDropTheRest) {
  struct Case {
    std::vector<std::string> at;
    std::string text;
  };
  // In the first case "stranger" is in no table and "desk" is a chat, so both drop out. "ou_bob"
  // is accepted as a raw user id, and the second "alice" is kept, which leaves three tags. When
  // nothing survives, no trailing space follows the text.
  const Case cases[] = {
      {{"alice", "stranger", "ou_bob", "alice", "desk"},
       R"(ERROR: down <at user_id=\"ou_alice\"></at> <at user_id=\"ou_bob\"></at> )"
       R"(<at user_id=\"ou_alice\"></at>)"},
      {{"stranger", "desk", "oc_ops"}, "ERROR: down"},
      {{"all"}, R"(ERROR: down <at user_id=\"all\"></at>)"},
      {{}, "ERROR: down"},
  };
  for (const Case& c : cases) {
    Feishu feishu = channel();
    feishu.to("ops");
    for (const std::string& name : c.at) feishu.at(name);
    feishu.error("down");
    const auto sent = stub_.message_requests();
    ASSERT_FALSE(sent.empty());
    // The content field is itself JSON held in a string. Parsing the request removes the outer
    // encoding and leaves the inner escapes, so the raw literals above still contain the
    // backslashes.
    EXPECT_EQ(sent.back().json.at("content"), "{\"text\": \"" + c.text + "\"}");
  }
}

TEST_F(FeishuTest, SendsATokenRequestThenTheMessageWithThatToken) {
  Feishu feishu = channel();
  // The text mixes quotes, a backslash, braces, a newline, Chinese characters and an emoji, so one
  // alert covers the escaping rules and shows that {x} is not taken as a placeholder.
  feishu.to("alice").warning("行情 \"延迟\" \\ {x}\n😀");
  const auto requests = stub_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].path, "/open-apis/auth/v3/tenant_access_token/internal");
  EXPECT_EQ(requests[0].json,
            (nlohmann::json{{"app_id", stub_.app_id()}, {"app_secret", stub_.app_secret()}}));
  EXPECT_EQ(requests[1].path, "/open-apis/im/v1/messages");
  EXPECT_EQ(requests[1].receive_id_type, "open_id");
  // The message must carry the token issued by the request just before it.
  EXPECT_EQ(requests[1].authorization, "Bearer " + stub_.issued_tokens().at(0));
  EXPECT_THAT(requests[1].content_type, ::testing::StartsWith("application/json"));
  const nlohmann::json& body = requests[1].json;
  EXPECT_EQ(body.size(), 3U);
  EXPECT_EQ(body.at("receive_id"), "ou_alice");
  EXPECT_EQ(body.at("msg_type"), "text");
  EXPECT_EQ(body.at("content").get<std::string>(),
            R"({"text": "WARN: \u884c\u60c5 \"\u5ef6\u8fdf\" \\ {x}\n\ud83d\ude00"})");
  EXPECT_EQ(feishu.target(), "");
}

TEST(FeishuContent, IsOneTextMemberInAsciiJson) {
  EXPECT_EQ(velmora::feishu_text_content(""), R"({"text": ""})");
  EXPECT_EQ(velmora::feishu_text_content("a/b\t\x01\x7f é"),
            R"({"text": "a/b\t\u0001\u007f \u00e9"})");
  // Parsing the result gives the original text back, so the escaping loses nothing.
  const auto parsed = nlohmann::json::parse(velmora::feishu_text_content("中 \"q\""));
  EXPECT_EQ(parsed, (nlohmann::json{{"text", "中 \"q\""}}));
}

TEST_F(FeishuTest, EveryAlertBuildsANewClientWithANewToken) {
  Feishu feishu = channel();
  feishu.to("alice").info("one");
  feishu.to("bob").info("two");
  const auto tokens = stub_.issued_tokens();
  // Two alerts on one channel object take two tokens: none is kept from one alert for the next.
  ASSERT_EQ(tokens.size(), 2U);
  EXPECT_NE(tokens[0], tokens[1]);
  const auto messages = stub_.message_requests();
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(messages[1].authorization, "Bearer " + tokens[1]);
}

TEST_F(FeishuTest, ARefusedMessageIsLoggedByTheClientAndTheChannelCleared) {
  LogCapture capture;
  FeishuLogCapture client_log;
  stub_.refuse_next_message(230001, "invalid receive_id", "log-230001");
  Feishu feishu = channel();
  feishu.to("alice").at("bob").error("failed post");  // does not raise
  EXPECT_EQ(
      client_log.lines(),
      std::vector<std::string>{
          "error: send_msg failed, code: 230001, msg: invalid receive_id, log_id: log-230001"});
  // The general log holds the alert text alone; the refusal went to the client's own log, checked
  // above.
  EXPECT_EQ(capture.messages(), (std::vector<velmora::testing::LogLine>{{"ERROR", "failed post"}}));
  // A refusal counts as a finished send, so target and mentions are gone and a retry has to set
  // them again.
  EXPECT_EQ(feishu.target(), "");
  EXPECT_TRUE(feishu.mentions().empty());
  expect_no_secrets(client_log.lines());
}

TEST_F(FeishuTest, ARefusedTokenIsLoggedLikeARefusedMessageAndNothingIsSent) {
  FeishuLogCapture client_log;
  stub_.refuse_next_token(10003, "invalid param", "log-10003");
  Feishu feishu = channel();
  feishu.to("ops").info("x");
  EXPECT_EQ(client_log.lines(),
            std::vector<std::string>{
                "error: send_msg failed, code: 10003, msg: invalid param, log_id: log-10003"});
  // Without a token the operation ends before the message is posted.
  EXPECT_TRUE(stub_.message_requests().empty());
  EXPECT_EQ(feishu.target(), "");

  // A second channel with a wrong secret gets its refusal from the stub itself, not from a
  // prepared reply.
  Feishu wrong("", {}, stub_.app_id(), "not-the-secret", kUsers, kChats, stub_.service());
  wrong.to("ops").info("y");
  // The capture spans both channels, so the new line is the second one.
  ASSERT_EQ(client_log.lines().size(), 2U);
  EXPECT_THAT(client_log.lines()[1], ::testing::StartsWith("error: send_msg failed, code: 10014"));
  EXPECT_THAT(client_log.lines()[1], ::testing::Not(::testing::HasSubstr("not-the-secret")));
}

TEST_F(FeishuTest, AFailedConnectionRaisesAndKeepsTheChannel) {
  LogCapture capture;
  // The service settings are taken while the stub still runs, then used once it has stopped.
  velmora::FeishuService service = stub_.service();
  stub_.stop();
  Feishu feishu("", {}, stub_.app_id(), stub_.app_secret(), kUsers, kChats, service);
  feishu.to("ops").at("alice");
  try {
    feishu.error("unreachable");
    FAIL() << "no error";
  } catch (const velmora::OSError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("Feishu request failed: "));
    expect_no_secrets({error.what()});
  }
  // The alert is logged before the send is tried, so it is on record even when the service cannot
  // be reached.
  EXPECT_TRUE(capture.contains("ERROR", "unreachable"));
  EXPECT_EQ(feishu.target(), "ops");
  EXPECT_EQ(feishu.mentions(), std::vector<std::string>{"alice"});
}

TEST_F(FeishuTest, AHungServiceTimesOutLikeAFailedConnection) {
  std::promise<void> release;
  std::promise<void> arrived;
  // The message request hangs until release is set, so the 300 ms total timeout has to end the
  // call.
  stub_.hold_messages(release.get_future().share(), &arrived);
  velmora::FeishuService service = stub_.service();
  service.total_timeout = std::chrono::milliseconds(300);
  Feishu feishu("", {}, stub_.app_id(), stub_.app_secret(), kUsers, kChats, service);
  feishu.to("alice");
  std::string text;
  // No FAIL here: if nothing is thrown, text stays empty and the prefix check below fails. Leaving
  // early would skip release.set_value() and keep the held request waiting.
  try {
    feishu.info("stuck");
  } catch (const velmora::OSError& error) {
    text = error.what();
  }
  release.set_value();
  arrived.get_future().wait();  // the message did reach the service
  EXPECT_THAT(text, ::testing::StartsWith("Feishu request failed: "));
  expect_no_secrets({text});
  EXPECT_EQ(feishu.target(), "alice");
}

TEST_F(FeishuTest, AnUnreadableReplyRaises) {
  // An HTML body cannot be read as the expected JSON reply, so this raises instead of being logged
  // as a refusal.
  stub_.reply_next_message_raw(502, "<html>bad gateway</html>");
  Feishu feishu = channel();
  feishu.to("alice");
  EXPECT_THROW(feishu.info("x"), velmora::OSError);
  EXPECT_EQ(feishu.target(), "alice");
}

TEST(FeishuDefaults, CopiesTheConfiguredRecordAndAlwaysKnowsAll) {
  const Feishu unconfigured;
  EXPECT_EQ(unconfigured.users, (Feishu::Table{{"all", "all"}}));
  EXPECT_TRUE(unconfigured.chats.empty());
  EXPECT_EQ(unconfigured.service.base_url, "https://open.feishu.cn");
  EXPECT_EQ(unconfigured.service.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(unconfigured.service.total_timeout, std::chrono::seconds(30));

  velmora::FeishuSetting setting;
  setting.app_id = "cli_0123456789abcdef";
  setting.app_secret = "abc";
  // The configured value for "all" is deliberately different: the channel must replace "someone"
  // with "all".
  setting.users = {{"alice", "ou_alice"}, {"all", "someone"}};
  setting.chats = {{"ops", "oc_ops"}};
  velmora::configure_feishu(setting);
  Feishu first;
  const Feishu second;
  // Resets the process-wide setting before the checks. This keeps it from leaking into other tests
  // and proves that both channels hold copies of their own.
  velmora::configure_feishu({});

  EXPECT_EQ(first.app_id, "cli_0123456789abcdef");
  EXPECT_EQ(first.app_secret, "abc");
  EXPECT_EQ(first.users, (Feishu::Table{{"alice", "ou_alice"}, {"all", "all"}}));
  EXPECT_EQ(first.chats, (Feishu::Table{{"ops", "oc_ops"}}));
  // Changing one channel's table must not show up in the other, although both came from the same
  // setting.
  first.users["eve"] = "ou_eve";
  EXPECT_EQ(second.users.count("eve"), 0U);
  EXPECT_EQ(velmora::configured_feishu().users, (Feishu::Table{{"all", "all"}}));
}

}  // namespace
