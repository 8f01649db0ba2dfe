// A local stand-in of the Feishu open platform (tenant token and message
// create) on 127.0.0.1 at a free port, recording requests and replying as
// scripted. Without a script, a token request with the stub's app id and
// secret gets a new token and a message carrying a token it issued succeeds.
//
//   FeishuStub stub;
//   velmora::Feishu channel("", {}, stub.app_id(), stub.app_secret(), users, chats,
//   stub.service()); stub.refuse_next_message(230001, "invalid receive_id", "log-1");
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/utils/monitor/feishu.hpp"

namespace spdlog::sinks {
class sink;
}

namespace velmora::testing {

class FeishuStub {
 public:
  struct Request {
    std::string path;             // without the query
    std::string receive_id_type;  // query parameter of a message request
    std::string authorization;    // the Authorization header, empty when absent
    std::string content_type;
    std::string body;
    nlohmann::json json;  // the body parsed, null when it is not JSON
  };

  FeishuStub();
  ~FeishuStub();
  FeishuStub(const FeishuStub&) = delete;
  FeishuStub& operator=(const FeishuStub&) = delete;

  [[nodiscard]] const std::string& app_id() const noexcept { return app_id_; }
  [[nodiscard]] const std::string& app_secret() const noexcept { return app_secret_; }
  [[nodiscard]] std::string base_url() const;
  // The service record pointing at the stub (default time-outs unless changed).
  [[nodiscard]] FeishuService service() const;

  // The next token request (or message request) gets this refusal: HTTP 400
  // with {"code": code, "msg": msg} and the log id in the X-Tt-Logid header.
  void refuse_next_token(int code, std::string msg, std::string log_id);
  void refuse_next_message(int code, std::string msg, std::string log_id);
  // The next message request is answered with this raw body and status.
  void reply_next_message_raw(int status, std::string body);
  // Message requests wait for `release` before they are answered; `arrived` is
  // set when one is waiting.
  void hold_messages(std::shared_future<void> release, std::promise<void>* arrived);

  [[nodiscard]] std::vector<Request> requests() const;
  [[nodiscard]] std::vector<Request> token_requests() const;
  [[nodiscard]] std::vector<Request> message_requests() const;
  // Tokens issued so far, in order.
  [[nodiscard]] std::vector<std::string> issued_tokens() const;

  // Stops serving; held requests are released first.
  void stop();

 private:
  struct State;
  std::string app_id_;
  std::string app_secret_;
  std::shared_ptr<State> state_;
};

// Lines of the messaging client's own log while it lives ("error: text").
class FeishuLogCapture {
 public:
  FeishuLogCapture();
  ~FeishuLogCapture();
  FeishuLogCapture(const FeishuLogCapture&) = delete;
  FeishuLogCapture& operator=(const FeishuLogCapture&) = delete;

  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace velmora::testing
