#include "tests/support/feishu_stub.hpp"

#include <httplib.h>

#include <deque>
#include <stdexcept>
#include <thread>
#include <utility>

#include <spdlog/sinks/base_sink.h>

namespace velmora::testing {

namespace {

constexpr const char* kTokenPath = "/open-apis/auth/v3/tenant_access_token/internal";
constexpr const char* kMessagePath = "/open-apis/im/v1/messages";

struct Reply {
  int status = 200;
  std::string body;
  std::string log_id;
};

Reply refusal(int code, const std::string& msg, std::string log_id) {
  return {400, nlohmann::json{{"code", code}, {"msg", msg}}.dump(), std::move(log_id)};
}

void send(httplib::Response& response, const Reply& reply) {
  response.status = reply.status;
  if (!reply.log_id.empty()) response.set_header("X-Tt-Logid", reply.log_id);
  response.set_content(reply.body, "application/json; charset=utf-8");
}

}  // namespace

struct FeishuStub::State {
  std::string app_id;
  std::string app_secret;
  httplib::Server server;
  int port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::vector<Request> requests;
  std::vector<std::string> tokens;
  std::deque<Reply> token_script;
  std::deque<Reply> message_script;
  std::optional<std::shared_future<void>> hold;
  std::promise<void>* arrived = nullptr;
  int messages_sent = 0;

  Request record(const httplib::Request& request) {
    Request seen;
    seen.path = request.path;
    seen.receive_id_type = request.get_param_value("receive_id_type");
    seen.authorization = request.get_header_value("Authorization");
    seen.content_type = request.get_header_value("Content-Type");
    seen.body = request.body;
    seen.json = nlohmann::json::parse(request.body, nullptr, false);
    if (seen.json.is_discarded()) seen.json = nullptr;
    std::lock_guard lock(mutex);
    requests.push_back(seen);
    return seen;
  }

  void on_token(const httplib::Request& request, httplib::Response& response) {
    const Request seen = record(request);
    std::unique_lock lock(mutex);
    if (!token_script.empty()) {
      const Reply reply = token_script.front();
      token_script.pop_front();
      lock.unlock();
      send(response, reply);
      return;
    }
    const bool known = seen.json.is_object() && seen.json.value("app_id", "") == app_id &&
                       seen.json.value("app_secret", "") == app_secret;
    if (!known) {
      lock.unlock();
      send(response, refusal(10014, "app secret invalid", "stub-token-refused"));
      return;
    }
    const std::string token = "t-stub-" + std::to_string(tokens.size() + 1);
    tokens.push_back(token);
    lock.unlock();
    send(response,
         {200,
          nlohmann::json{
              {"code", 0}, {"msg", "ok"}, {"tenant_access_token", token}, {"expire", 7200}}
              .dump(),
          "stub-token-log"});
  }

  void on_message(const httplib::Request& request, httplib::Response& response) {
    const Request seen = record(request);
    std::unique_lock lock(mutex);
    if (hold) {
      const std::shared_future<void> release = *hold;
      if (arrived != nullptr) std::exchange(arrived, nullptr)->set_value();
      lock.unlock();
      release.wait();
      lock.lock();
    }
    if (!message_script.empty()) {
      const Reply reply = message_script.front();
      message_script.pop_front();
      lock.unlock();
      send(response, reply);
      return;
    }
    bool authorised = false;
    for (const std::string& token : tokens) authorised |= seen.authorization == "Bearer " + token;
    if (!authorised) {
      lock.unlock();
      send(response, refusal(99991663, "Invalid access token for authorization", "stub-auth"));
      return;
    }
    const std::string id = "om_stub_" + std::to_string(++messages_sent);
    lock.unlock();
    send(response,
         {200,
          nlohmann::json{{"code", 0}, {"msg", "success"}, {"data", {{"message_id", id}}}}.dump(),
          "stub-message-log"});
  }
};

FeishuStub::FeishuStub()
    : app_id_("cli_0123456789abcdef"),
      app_secret_("S3cretS3cretS3cretS3cretS3cret42"),
      state_(std::make_shared<State>()) {
  State& state = *state_;
  state.app_id = app_id_;
  state.app_secret = app_secret_;
  state.server.Post(kTokenPath,
                    [&state](const httplib::Request& request, httplib::Response& response) {
                      state.on_token(request, response);
                    });
  state.server.Post(kMessagePath,
                    [&state](const httplib::Request& request, httplib::Response& response) {
                      state.on_message(request, response);
                    });
  state.port = state.server.bind_to_any_port("127.0.0.1");
  if (state.port <= 0) throw std::runtime_error("FeishuStub: cannot bind 127.0.0.1");
  // The socket listens already; requests wait in its backlog until the loop runs.
  state.thread = std::thread([&state] { state.server.listen_after_bind(); });
  // `stop` only works on a running server, so let the loop start first.
  while (!state.server.is_running()) std::this_thread::yield();
}

FeishuStub::~FeishuStub() {
  stop();
}

void FeishuStub::stop() {
  if (!state_->thread.joinable()) return;
  state_->server.stop();
  state_->thread.join();
}

std::string FeishuStub::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

FeishuService FeishuStub::service() const {
  FeishuService service;
  service.base_url = base_url();
  return service;
}

void FeishuStub::refuse_next_token(int code, std::string msg, std::string log_id) {
  std::lock_guard lock(state_->mutex);
  state_->token_script.push_back(refusal(code, msg, std::move(log_id)));
}

void FeishuStub::refuse_next_message(int code, std::string msg, std::string log_id) {
  std::lock_guard lock(state_->mutex);
  state_->message_script.push_back(refusal(code, msg, std::move(log_id)));
}

void FeishuStub::reply_next_message_raw(int status, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->message_script.push_back({status, std::move(body), ""});
}

void FeishuStub::hold_messages(std::shared_future<void> release, std::promise<void>* arrived) {
  std::lock_guard lock(state_->mutex);
  state_->hold = std::move(release);
  state_->arrived = arrived;
}

std::vector<FeishuStub::Request> FeishuStub::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<FeishuStub::Request> FeishuStub::token_requests() const {
  std::vector<Request> found;
  for (Request& request : requests()) {
    if (request.path == kTokenPath) found.push_back(std::move(request));
  }
  return found;
}

std::vector<FeishuStub::Request> FeishuStub::message_requests() const {
  std::vector<Request> found;
  for (Request& request : requests()) {
    if (request.path == kMessagePath) found.push_back(std::move(request));
  }
  return found;
}

std::vector<std::string> FeishuStub::issued_tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->tokens;
}

namespace {

class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto level = spdlog::level::to_string_view(msg.level);
    lines_.push_back(std::string(level.data(), level.size()) + ": " +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

}  // namespace

FeishuLogCapture::FeishuLogCapture() : sink_(std::make_shared<LineSink>()) {
  velmora::detail::set_feishu_log_sink(sink_);
}

FeishuLogCapture::~FeishuLogCapture() {
  velmora::detail::set_feishu_log_sink(nullptr);
}

std::vector<std::string> FeishuLogCapture::lines() const {
  return static_cast<LineSink&>(*sink_).lines();
}

}  // namespace velmora::testing
