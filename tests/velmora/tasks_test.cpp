// CronTask records and Velmora::post_task against a scheduling-server stand-in,
// with and without an alert channel (a Feishu stand-in) behind the logger.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <type_traits>

#include "tests/support/feishu_stub.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scheduling_server.hpp"
#include "velmora/core/errors.hpp"
#include "velmora/velmora/velmora.hpp"

namespace {

using nlohmann::ordered_json;
using velmora::CronServerSetting;
using velmora::CronTask;
using velmora::DateTime;
using velmora::Logger;
using velmora::Setting;
using velmora::Velmora;
using velmora::VelmoraError;
using velmora::testing::FeishuStub;
using velmora::testing::LogCapture;
using velmora::testing::SchedulingServer;

// The required fields cannot be left out, and params take no default.
static_assert(!std::is_default_constructible_v<CronTask>);
static_assert(!std::is_default_constructible_v<velmora::TaskParams>);

// Leaves out task_id, so each call draws a new id, and also the optional result and times. Tests
// that compare a posted body have to keep the task they sent.
CronTask required_only() {
  return CronTask{.task_type = "factor",
                  .task_name = "daily update",
                  .task_status = "running",
                  .task_params = {{"date", "20240105"}, {"n", 3}}};
}

// ---- records ----

TEST(CronTaskTest, GeneratedIdsHaveTheirShapeAndRange) {
  // The fixed parts add up to 29 characters: 8 for the date, 1 for the T, 8 for the time, 6 for
  // the microseconds, 4 for the draw and 2 underscores. The group captures the draw.
  const std::regex shape(R"(\d{8}T\d{2}:\d{2}:\d{2}_\d{6}_(\d{4}))");
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    const CronTask task = required_only();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(task.task_id, match, shape)) << task.task_id;
    EXPECT_EQ(task.task_id.size(), 29u);
    // stoi reads base 10 unless told otherwise, so the padded "0042" is 42 and not an octal
    // number.
    const int draw = std::stoi(match[1]);
    EXPECT_GE(draw, 1);
    EXPECT_LE(draw, 1000);
    ids.insert(task.task_id);
  }
  EXPECT_GT(ids.size(), 150u);  // clock and draw rarely both repeat

  const DateTime time = DateTime::from_parts(2024, 1, 5, 9, 30, 0, 12345);
  // Both numbers are padded with zeros, 12345 to six digits and 42 to four, which keeps the length
  // the same for any draw up to 1000.
  EXPECT_EQ(CronTask::make_task_id(time, 42), "20240105T09:30:00_012345_0042");
  EXPECT_EQ(CronTask::make_task_id(time, 1000), "20240105T09:30:00_012345_1000");
  EXPECT_EQ(CronTask::make_task_id(time, 1), "20240105T09:30:00_012345_0001");
}

TEST(CronTaskTest, KeepsGivenFieldsAndExportsAllEightInOrder) {
  CronTask task{.task_id = "my-id",
                .task_type = "t",
                .task_name = "n",
                .task_status = "paused",  // any text
                .task_params = ordered_json::object(),
                .end_time = "2024-01-05 15:00:00"};
  const ordered_json json = task.to_json();
  // The fields that were not given, result and create_time, are written as null rather than left
  // out, and the given id is not replaced by a generated one.
  EXPECT_EQ(
      json.dump(),
      R"({"task_id":"my-id","task_type":"t","task_name":"n","task_status":"paused",)"
      R"("task_params":{},"result":null,"create_time":null,"end_time":"2024-01-05 15:00:00"})");
  // The table counts from 0 in the order of the exported keys, so index 3 is the fourth one.
  EXPECT_EQ(CronTask::fields[3].name, "task_status");
  EXPECT_NE(CronTask::fields[3].description.find("running"), std::string_view::npos);
}

TEST(CronTaskTest, ParamsMustBeAnObject) {
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside would split the macro's arguments.
  EXPECT_THROW((CronTask{.task_type = "t",
                         .task_name = "n",
                         .task_status = "s",
                         .task_params = ordered_json::array({1, 2})}),
               velmora::TypeError);
  EXPECT_THROW(
      (CronTask{
          .task_type = "t", .task_name = "n", .task_status = "s", .task_params = ordered_json(5)}),
      velmora::TypeError);
  CronTask task = required_only();
  EXPECT_THROW(task.task_params = ordered_json("text"), velmora::TypeError);
  // The assignment is refused before anything is stored, so the old params are still there.
  EXPECT_EQ(task.task_params["n"], 3);
}

// ---- posts ----

class PostTaskTest : public ::testing::Test {
 protected:
  PostTaskTest() {
    setting_.cron_server = CronServerSetting{.host = "127.0.0.1", .port = server_.port()};
  }

  // The address as the hub is expected to build it from host and port. The reports quote it, so
  // the tests look for it in log lines and error texts.
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + "/update_task/";
  }

  // A logger whose alert channel goes to the Feishu stand-in.
  std::shared_ptr<Logger> alerting_logger() {
    auto logger = std::make_shared<Logger>("post-task-test", std::nullopt, 5, "Feishu");
    logger->monitor->app_id = feishu_.app_id();
    logger->monitor->app_secret = feishu_.app_secret();
    // Targets are given by name and looked up here: "ops" is a user with the id ou_ops,
    // "research-alerts" a chat with the id oc_alerts. A name in neither map is refused.
    logger->monitor->users = {{"ops", "ou_ops"}};
    logger->monitor->chats = {{"research-alerts", "oc_alerts"}};
    logger->monitor->service = feishu_.service();
    return logger;
  }

  // An empty send_error_to stands for no configured target.
  Velmora::Options options(std::string send_error_to = "research-alerts") {
    Velmora::Options options;
    options.send_error_to = std::move(send_error_to);
    // Short, because the held reply makes the client wait out the whole timeout in both rounds.
    options.task_timeout = std::chrono::milliseconds(300);
    return options;
  }

  SchedulingServer server_;
  FeishuStub feishu_;
  Setting setting_;
};

TEST_F(PostTaskTest, PostsTheRecordAndReturnsTheReplyAsIs) {
  server_.push_reply({.body = R"({"z": 1, "code": 0, "a": [true]})"});
  Velmora hub(setting_);
  const CronTask task = required_only();
  const ordered_json reply = hub.post_task(task);
  // The keys keep the order of the reply, z before code before a. Only the spaces go, as dump()
  // writes the compact form.
  EXPECT_EQ(reply.dump(), R"({"z":1,"code":0,"a":[true]})");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/update_task/");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  // One header in total: the JSON type must not be sent next to a default Accept.
  EXPECT_EQ(requests[0].header_count("Accept"), 1u);
  // With an Expect header a client may wait for an interim reply before it sends the body.
  EXPECT_EQ(requests[0].header_count("Expect"), 0u);
  // The id is generated, so it is spliced into the expected text from the task that was sent.
  EXPECT_EQ(requests[0].body, R"({"task_id":")" + task.task_id +
                                  R"(","task_type":"factor","task_name":"daily update",)"
                                  R"("task_status":"running","task_params":{"date":"20240105",)"
                                  R"("n":3},"result":null,"create_time":null,"end_time":null})");
}

TEST_F(PostTaskTest, WithoutASchedulingServerNothingIsSent) {
  const Setting bare;
  LogCapture capture;
  // The alert channel is working here, so the empty lists below mean that a missing setting is not
  // reported. It goes to the caller as an exception instead.
  Velmora hub(bare, alerting_logger(), options());
  try {
    (void)hub.post_task(required_only());
    FAIL() << "no error";
  } catch (const VelmoraError& error) {
    EXPECT_STREQ(error.what(), "cron_server url is not set");
  }
  EXPECT_TRUE(capture.messages_at("ERROR").empty());
  EXPECT_TRUE(feishu_.message_requests().empty());
}

TEST_F(PostTaskTest, FailuresAreReportedAndGiveAnEmptyObject) {
  // Keeps the held reply back until the end of the test. It is a shared future, so the copies made
  // for both rounds wait on the same promise.
  std::promise<void> release;
  struct Case {
    const char* what;
    SchedulingServer::Reply reply;
    std::function<CronTask()> task;
    std::string kind;      // the report names the error's kind ...
    std::string fragment;  // ... and this part of its text
    // False for the tasks that cannot be written as JSON: they fail before a request is made.
    bool reaches_server;
  };
  const Case cases[] = {
      {"error status",
       {.status = 500, .body = "{}"},
       required_only,
       "OSError",
       "HTTP status 500 from " + url(),
       true},
      {"held reply",
       {.hold = release.get_future().share()},
       required_only,
       "TimeoutError",
       "POST " + url() + " failed",
       true},
      {"invalid UTF-8",
       {},
       [] {
         CronTask task = required_only();
         // These bytes cannot occur in UTF-8. The JSON value accepts them as they are, so building
         // the task succeeds and the failure comes when it is posted.
         task.task_params["name"] = std::string("\xff\xfe");
         return task;
       },
       "TypeError",
       "not UTF-8",
       false},
      {"NaN",
       {},
       [] {
         CronTask task = required_only();
         // Becomes the array [1.0, NaN]. The JSON library by itself would write NaN as null, so
         // the refusal has to come from the posting side.
         task.task_params["x"] = {1.0, std::numeric_limits<double>::quiet_NaN()};
         return task;
       },
       "TypeError",
       "nan",
       false},
  };
  for (const bool with_monitor : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (with_monitor ? " with a monitor" : " without"));
      const std::size_t before_requests = server_.requests().size();
      const std::size_t before_alerts = feishu_.message_requests().size();
      // A reply queued for a task that is never sent would be left over and answer a later case.
      if (c.reaches_server) server_.push_reply(c.reply);
      LogCapture capture;
      Velmora hub(setting_, with_monitor ? alerting_logger() : nullptr, options());
      EXPECT_EQ(hub.post_task(c.task()), ordered_json::object());
      EXPECT_EQ(server_.requests().size() - before_requests, c.reaches_server ? 1u : 0u);

      const auto errors = capture.messages_at("ERROR");
      ASSERT_EQ(errors.size(), 1u);
      // The report gives the kind of error, then a colon and the text, as in "OSError: HTTP status
      // 500 from ...".
      EXPECT_NE(errors[0].find(c.kind + ": "), std::string::npos) << errors[0];
      EXPECT_NE(errors[0].find(c.fragment), std::string::npos) << errors[0];
      const auto alerts = feishu_.message_requests();
      ASSERT_EQ(alerts.size() - before_alerts, with_monitor ? 1u : 0u);
      if (with_monitor) {
        EXPECT_EQ(alerts.back().json["receive_id"], "oc_alerts");
        EXPECT_NE(alerts.back().body.find(c.fragment), std::string::npos);
      }
    }
  }
  // Lets the held replies finish. If an ASSERT returns earlier, destroying the promise makes the
  // future ready as well.
  release.set_value();
}

TEST_F(PostTaskTest, AReplyThatIsNotJsonRaisesUnreported) {
  // The request itself succeeds; it is the body that cannot be parsed. Unlike an error status,
  // this goes to the caller as a ValueError that names the address, with no log line and no alert.
  server_.push_reply({.body = "ok", .content_type = "text/plain"});
  LogCapture capture;
  Velmora hub(setting_, alerting_logger(), options());
  try {
    (void)hub.post_task(required_only());
    FAIL() << "no error";
  } catch (const velmora::ValueError& error) {
    EXPECT_NE(std::string(error.what()).find(url()), std::string::npos) << error.what();
  }
  EXPECT_TRUE(capture.messages_at("ERROR").empty());
  EXPECT_TRUE(feishu_.message_requests().empty());
}

TEST_F(PostTaskTest, AlertTargetsTheChannelRefusesReachTheCaller) {
  Velmora hub(setting_, alerting_logger(), options(""));
  // The error status is what makes post_task turn to the alert channel; a good reply would never
  // look up the target.
  server_.push_reply({.status = 503});
  try {
    (void)hub.post_task(required_only());  // the configured target: empty
    FAIL() << "no error";
  } catch (const velmora::ValueError& error) {
    EXPECT_STREQ(error.what(), "Not set target chat_id, using 'def to(who)' first");
  }
  server_.push_reply({.status = 503});
  try {
    (void)hub.post_task(required_only(), "nobody");
    FAIL() << "no error";
  } catch (const velmora::ValueError& error) {
    // The name passed with the call is used in place of the configured one. It is in neither map,
    // so the channel refuses it before sending.
    EXPECT_STREQ(error.what(), "Invalid user: nobody");
  }
  // A refusal by the messaging service is only logged.
  server_.push_reply({.status = 503});
  feishu_.refuse_next_message(230001, "invalid receive_id", "log-1");
  EXPECT_EQ(hub.post_task(required_only(), "ops"), ordered_json::object());
  // "ops" was found among the users and the message was sent. The refusal came from the service
  // afterwards, so post_task still returned its empty object.
  EXPECT_TRUE(feishu_.message_requests().back().json["receive_id"] == "ou_ops");
}

TEST_F(PostTaskTest, AnUnreachableServerIsReported) {
  Setting setting;
  {
    // The server takes a free port and is closed at the end of the block, which leaves an address
    // where nobody listens.
    SchedulingServer gone;
    setting.cron_server = CronServerSetting{.host = "127.0.0.1", .port = gone.port()};
  }
  LogCapture capture;
  Velmora hub(setting, nullptr, options());
  EXPECT_EQ(hub.post_task(required_only()), ordered_json::object());
  ASSERT_EQ(capture.messages_at("ERROR").size(), 1u);
  // The text stops before the port, which differs from run to run.
  EXPECT_NE(capture.messages_at("ERROR")[0].find("OSError: POST http://127.0.0.1:"),
            std::string::npos);
}

}  // namespace
